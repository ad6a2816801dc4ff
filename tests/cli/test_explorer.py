"""The interactive explorer on a real terminal (tmux), against the mock."""

import os
import signal
import time
import unittest

import harness

M1 = {"id": "m1", "type": "model", "display_name": "Model One",
      "capabilities": {"vision": True, "tools": ["bash", "read"]},
      "notes": "line one\nline two"}


def page(items, has_more=False):
    return {"data": items, "has_more": has_more,
            "first_id": items[0]["id"] if items else None,
            "last_id": items[-1]["id"] if items else None}


def models(first, last):
    return [{"id": "m%d" % i, "type": "model"} for i in range(first, last + 1)]


class ExploreRetrieveTest(harness.KivTest):
    def open(self, *args):
        self.mock.reply("GET", "/v1/models/m1", body=M1)
        screen = harness.TmuxScreen(self, "models", "retrieve", "m1", *args)
        screen.wait_for("q/enter quit")
        return screen

    def test_shows_the_object_and_quits_leaving_the_terminal_as_it_was(self):
        screen = self.open()
        lines = screen.screen()
        self.assertEqual(lines[0], "  models retrieve")
        self.assertIn("│ Object", lines[2])
        self.assertIn(">id            m1", lines[4])  # the cursor's row, without colours
        self.assertIn(" capabilities  {vision:true, tools:[…]}", screen.text())
        self.assertIn(" notes         line one\\nline two", screen.text())
        screen.keys("q")
        self.assertEqual(screen.wait_exit(), 0)
        self.assertEqual(screen.stty_after, screen.stty_before)
        # Nothing is printed after the last screen.
        self.assertTrue(screen.text().endswith("toggle raw JSON"), screen.text())

    def test_every_quit_key_ends_it_at_any_depth(self):
        for key in ["q", "Escape", "C-c", "Enter"]:
            with self.subTest(key=key):
                screen = self.open()
                screen.keys("j", "j", "j", "Right")
                screen.wait_for("models retrieve → [\"capabilities\"]")
                screen.keys(key)
                self.assertEqual(screen.wait_exit(), 0)
                self.assertEqual(screen.stty_after, screen.stty_before)

    def test_walks_in_and_out_and_toggles_raw(self):
        screen = self.open()
        screen.keys("j", "j", "j", "l")
        text = screen.wait_for("models retrieve → [\"capabilities\"]")
        self.assertIn(">vision  true", text)
        screen.keys("j", "Right")
        text = screen.wait_for("models retrieve → [\"capabilities\"][\"tools\"]")
        self.assertIn(" Items", text)
        self.assertIn(" read", text)
        screen.keys("r")
        text = screen.wait_for("[\"tools\"] (JSON)")
        self.assertIn('>"bash"', text)
        screen.keys("BSpace", "h", "Left")  # the last one finds the root: nothing happens
        text = screen.wait_for("  models retrieve (JSON)")
        self.assertIn('"m1"', text)
        screen.keys("q")
        self.assertEqual(screen.wait_exit(), 0)

    def test_a_multi_line_string_opens_as_text(self):
        screen = self.open()
        screen.keys("G", "Right")
        text = screen.wait_for("models retrieve → [\"notes\"]")
        self.assertIn("│line one", text)
        self.assertIn("│line two", text)
        screen.keys("p")
        self.assertEqual(screen.wait_exit(), 0)
        # A text view prints its string as JSON, after the screen and a blank line.
        self.assertTrue(screen.text().endswith('toggle raw JSON\n\n"line one\\nline two"'),
                        screen.text())

    def test_print_writes_the_selected_value_after_the_screen(self):
        screen = self.open()
        screen.keys("j", "j", "p")
        self.assertEqual(screen.wait_exit(), 0)
        self.assertTrue(screen.text().endswith("toggle raw JSON\n\nModel One"), screen.text())

    def test_a_termination_signal_restores_the_terminal(self):
        for signo in (signal.SIGTERM, signal.SIGQUIT):
            with self.subTest(signal=signo):
                screen = self.open()
                os.kill(screen.pid(), signo)
                self.assertEqual(screen.wait_exit(), 128 + signo)
                self.assertEqual(screen.stty_after, screen.stty_before)

    def test_a_value_that_is_no_table_is_an_error_before_the_screen(self):
        self.mock.reply("GET", "/v1/models/m1", body=42)
        screen = harness.TmuxScreen(self, "models", "retrieve", "m1")
        self.assertEqual(screen.wait_exit(), 1)
        self.assertIn("invalid table JSON", screen.text())
        self.assertNotIn("q/enter quit", screen.text())


class ExploreListTest(harness.KivTest):
    def test_loads_further_items_only_at_the_last_row(self):
        # 30 rows on the screen: the first page fills the preload exactly.
        self.mock.reply("GET", "/v1/models", body=page(models(1, 30), has_more=True), once=True)
        self.mock.reply("GET", "/v1/models", body=page(models(31, 32)))
        screen = harness.TmuxScreen(self, "models", "list", height=30)
        text = screen.wait_for("q/enter quit")
        self.assertIn("  models list", text)
        self.assertEqual(len(self.mock.requests), 1)
        screen.keys("G")
        deadline = time.time() + 10
        while len(self.mock.requests) < 2 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.mock.requests[1].target, "/v1/models?after_id=m30")
        # The cursor stays; the loaded row comes into sight as it moves down onto it.
        screen.keys("j")
        screen.wait_for(">m31")
        screen.keys("j")
        screen.wait_for(">m32")
        screen.keys("j", "j")  # the end: nothing more to show
        self.assertEqual(len(self.mock.requests), 2)
        screen.keys("p")
        self.assertEqual(screen.wait_exit(), 0)
        self.assertTrue(screen.text().endswith('\n\n{"id": "m32", "type": "model"}'),
                        screen.text())

    def test_a_short_list_is_read_whole_and_an_empty_one_opens_empty(self):
        self.mock.reply("GET", "/v1/models", body=page([]))
        screen = harness.TmuxScreen(self, "models", "list")
        text = screen.wait_for("q/enter quit")
        self.assertIn(" Items", text)
        screen.keys("Right", "p")
        self.assertEqual(screen.wait_exit(), 0)
        self.assertTrue(screen.text().endswith("toggle raw JSON"), screen.text())

    def test_an_error_of_the_first_page_is_reported_without_a_screen(self):
        self.mock.reply("GET", "/v1/models", status=500,
                        body={"type": "error", "error": {"type": "api_error", "message": "boom"}})
        screen = harness.TmuxScreen(self, "models", "list", env={"QUORVELID_MAX_RETRIES": "0"})
        self.assertNotEqual(screen.wait_exit(timeout=30), 0)
        self.assertNotIn("q/enter quit", screen.text())


if __name__ == "__main__":
    unittest.main()
