#!/usr/bin/env python3
"""What menu_session.py sees of the display in DISPLAY, a private Xvfb whose process id is
in LUMADEL_XVFB_PID: a window that another client maps before the session's first wait, as
the terminal that gio launch starts may, and the server behind each of the display's sockets
when a wait fails."""
import os
import tempfile
import unittest

from Xlib import X, display
import menu_session  # noqa: E402


class SessionTest(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.TemporaryDirectory()
        self.session = menu_session.Session(self.out.name)

    def tearDown(self):
        self.session.end()
        self.out.cleanup()

    def events(self):
        with open(os.path.join(self.out.name, "events.txt")) as f:
            return f.read().splitlines()

    def test_sees_a_window_mapped_before_its_first_wait(self):
        other = display.Display()
        window = other.screen().root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
        window.set_wm_class("xterm", "XTerm")
        window.map()
        other.sync()
        self.assertTrue(self.session.wait(lambda: self.session.terminal() is not None))
        other.close()
        self.assertTrue(self.session.wait(lambda: self.session.terminal() is None))

    def test_a_failed_wait_names_the_server_behind_each_socket(self):
        xvfb = int(os.environ["LUMADEL_XVFB_PID"])
        number = os.environ["DISPLAY"].lstrip(":")
        with open("/proc/%d/cmdline" % xvfb, "rb") as f:
            command = f.read().replace(b"\0", b" ").decode().strip()
        cases = [(xvfb, "its Xvfb (process %d)" % xvfb),
                 (xvfb + 1, "process %d, not its Xvfb: %s" % (xvfb, command))]
        for ours, reached in cases:
            with self.subTest(ours=ours):
                self.session.xvfb, self.session.reached = ours, None
                before = len(self.events())
                self.assertFalse(self.session.wait(lambda: False, limit=0))
                self.assertEqual(self.events()[before:], [
                    "server: :%s's abstract socket reaches %s" % (number, reached),
                    "server: :%s's socket file reaches %s" % (number, reached)])


if __name__ == "__main__":
    unittest.main()
