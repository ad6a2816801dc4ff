#!/usr/bin/env python3
"""The time the web viewer's page spends on one live frame, with a session of 1,000 and of
20,000 events. The built kiv serves the page (connect --web against the mock service);
Debian's headless chromium loads it and is driven through its DevTools protocol. The session's
history is handed to the page as one snapshot frame, then frames arrive as while an agent
streams: previews of a message that grows, and complete events. A frame's time is the work of
the page's frame handler, the drawing it schedules and the layout that follows, measured in
the page; the median and the 95th percentile are printed.

  bench/viewer_frames.py [EVENTS...]      (default: 1000 20000; KIV names the kiv to run)
"""

import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cli"))

import devtools  # noqa: E402
import harness  # noqa: E402
from test_connect_web import SESSION, SESSION_PATH, EVENTS_PATH, STREAM_PATH, WebViewer, page  # noqa: E402,E501

# Runs before the page's own script: keeps the page's event source and adds up the time spent
# in its frame handlers and in the drawing callbacks they schedule.
INSTRUMENT = r"""
(() => {
  const stats = window.kivBench = { work: 0 };
  const timed = (fn) => function (...args) {
    const t = performance.now();
    try { return fn.apply(this, args); } finally { stats.work += performance.now() - t; }
  };
  const Base = window.EventSource;
  window.EventSource = class extends Base {
    constructor(...args) { super(...args); stats.source = this; }
    addEventListener(name, fn, options) { return super.addEventListener(name, timed(fn), options); }
  };
  const raf = window.requestAnimationFrame.bind(window);
  stats.raf = raf;
  window.requestAnimationFrame = (fn) => raf(timed(fn));
})();
"""

# One frame: dispatched to the page, then, after the page's drawing of the next paint, a
# layout is forced so its cost counts too.
FRAME = r"""
(async (name, data) => {
  const s = window.kivBench;
  s.work = 0;
  s.source.dispatchEvent(new MessageEvent(name, { data }));
  await new Promise((done) => s.raf(() => {
    const t = performance.now();
    void document.body.offsetHeight;
    s.work += performance.now() - t;
    done();
  }));
  return s.work;
})
"""

AT = "2024-01-01T%02d:%02d:%02d.%03dZ"


def stamp(i):
    s, ms = divmod(i * 37, 1000)
    return AT % (s // 3600 % 24, s // 60 % 60, s % 60, ms)


def history(n):
    """A session's events: turns of a user message, thinking, messages and tool calls."""
    out = []
    for i in range(n):
        kind = i % 10
        e = {"id": "e%d" % i, "processed_at": stamp(i)}
        if kind == 0:
            e.update(type="user.message", content=[{"type": "text", "text": "Request %d: tidy "
                                                   "the module and explain each change" % i}])
        elif kind == 1:
            e.update(type="agent.thinking", thinking="Looking at the files of step %d" % i)
        elif kind in (2, 6):
            e.update(type="agent.message", content=[{"type": "text", "text": (
                "Step %d. " % i) + "The function reads its input twice; once is enough. " * 4}])
        elif kind in (3, 7):
            e.update(type="agent.tool_use", name="bash", input={"command": "grep -n x f%d" % i},
                     evaluated_permission="allow")
        elif kind in (4, 8):
            e.update(type="agent.tool_result", tool_use_id="e%d" % (i - 1),
                     content=[{"type": "text", "text": "f:%d: x = read()\n" % i * 3}])
        elif kind == 5:
            e.update(type="span.model_request_end", is_error=False, model_request_start_id="s",
                     model_usage={"input_tokens": 1000 + i, "output_tokens": 50,
                                  "cache_read_input_tokens": 0, "cache_creation_input_tokens": 0})
        else:
            e.update(type="session.status_running")
        out.append(e)
    return out


def live_frames(n, count=120):
    """What a stream brings: a message's previews growing word by word, then the message."""
    frames = []
    i = n
    while len(frames) < count:
        mid = "e%d" % i
        words = ""
        for w in range(11):
            words += "word%d " % w
            frames.append({"thread_id": None, "event": {
                "id": mid, "type": "agent.message", "content": [{"type": "text", "text": words}]}})
        frames.append({"thread_id": None, "event": {
            "id": mid, "type": "agent.message", "processed_at": stamp(i),
            "content": [{"type": "text", "text": words}]}})
        i += 1
    return frames[:count]


class Bench(harness.KivTest):
    def runTest(self):
        pass


def measure(n):
    bench = Bench()
    bench.setUp()
    try:
        bench.mock.reply("GET", SESSION_PATH, body=SESSION)
        bench.mock.reply("GET", EVENTS_PATH, body=page())
        bench.mock.reply("GET", STREAM_PATH, events=[], linger=600)
        viewer = WebViewer(bench, "beta:sessions", "connect", "sesn_1", "--web", "--no-browser")
        browser = devtools.Browser()
        try:
            browser.before_load(INSTRUMENT)
            browser.navigate(viewer.address)
            browser.wait("window.kivBench && window.kivBench.source && "
                         "document.getElementById('conn-state') && "
                         "document.getElementById('conn-state').textContent === 'Live'")
            frame = lambda name, data: browser.evaluate(  # noqa: E731
                "%s(%s, %s)" % (FRAME, json.dumps(name), json.dumps(json.dumps(data))), timeout=120)
            snapshot = {"lanes": [{"thread_id": None, "events": history(n)}],
                        "session": {"agent": {"name": "Bot"}, "id": "sesn_1", "status": "running",
                                    "title": "Bench"}, "threads": []}
            first = frame("snapshot", snapshot)
            times = sorted(frame("upsert", f) for f in live_frames(n))
            drawn = browser.evaluate("document.querySelectorAll('#transcript .msg, #transcript .tool, #transcript .note, #transcript details').length")
        finally:
            browser.close()
        viewer.kill()
    finally:
        bench.doCleanups()
    median = times[len(times) // 2]
    p95 = times[int(len(times) * 0.95)]
    print("%6d events: snapshot %7.1f ms; live frame median %6.2f ms, p95 %6.2f ms, max %6.2f ms"
          " (%d frames, %d transcript nodes)" % (n, first, median, p95, times[-1], len(times), drawn))


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [1000, 20000]
    print("kiv: %s" % harness.KIV)
    for n in sizes:
        measure(n)


if __name__ == "__main__":
    main()
