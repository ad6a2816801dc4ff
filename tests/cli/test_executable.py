"""What every start of the executable does before main: what it loads and constructs."""

import subprocess
import unittest

import harness


def needed_libraries():
    out = subprocess.run(["readelf", "-d", harness.KIV], capture_output=True, text=True,
                         check=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


@unittest.skipIf(any("asan" in lib for lib in needed_libraries()),
                 "sanitizer builds load the shared libraries the sanitizer runtime interposes")
class StartupTest(unittest.TestCase):
    def test_loads_only_the_c_library(self):
        self.assertEqual(sorted(needed_libraries()), ["ld-linux-x86-64.so.2", "libc.so.6"])

    def test_holds_no_standard_stream(self):
        # Nothing here writes through the standard streams; linking one in would construct all
        # eight, and the locale with them, before every start.
        symbols = subprocess.run(["nm", harness.KIV], capture_output=True, text=True,
                                 check=True).stdout.split()
        streams = {"_ZSt3cin", "_ZSt4cout", "_ZSt4cerr", "_ZSt4clog",
                   "_ZSt4wcin", "_ZSt5wcout", "_ZSt5wcerr", "_ZSt5wclog"}
        self.assertEqual(streams.intersection(symbols), set())


if __name__ == "__main__":
    unittest.main()
