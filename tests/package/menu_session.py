#!/usr/bin/env python3
"""Starts Lumadel from its menu entry as a desktop does, with `gio launch`, on the X display
in DISPLAY, and acts as the user in front of it. Writes what it saw, one line for each
thing in the order it happened (the terminal's title among them), to OUT/events.txt, and
what the terminal showed to OUT/terminal.txt; the package test judges them.

  menu_session.py failing ENTRY OUT   the program is expected to fail (the caller takes
                                      GLSL away): wait for the terminal to show the prompt,
                                      see it still open, press Enter, see it close
  menu_session.py closing ENTRY OUT   the program runs: wait for its window to draw, save
                                      its picture as OUT/picture.ppm, close the window as a
                                      window manager does, see the terminal close with it

Every wait ends at an event (a window mapped or gone, a line in the terminal, frames drawn)
or at a limit only a hang reaches. xterm is the terminal (as xterm or uxterm, whichever GLib
picks); X resources for its instance name, through XENVIRONMENT, have it log everything it
shows. Whatever is still open at the end is disconnected from the X
server, which ends it.

When a wait fails, the events also say which server the display's clients reach, through
the abstract socket that libxcb (the terminal, the program) tries first and through the
socket file that python-xlib (this script) takes, and whether that server is still there at
the end: the Xvfb whose process id is in LUMADEL_XVFB_PID, or another that holds the number.
"""
import os
import re
import select
import socket
import struct
import subprocess
import sys
import time

from Xlib import X, XK, Xatom, display, error
from Xlib.ext import damage, xtest
from Xlib.protocol import event as xevent

HANG = 300.0  # seconds; far beyond any normal start, also under emulation on a busy machine

# What sets the title (OSC 0, 1 or 2, ended by BEL or ST): not shown, so not in what the
# terminal showed.
TITLE_SEQUENCE = re.compile(rb"\x1b\][012];[^\x07\x1b]*(?:\x07|\x1b\\)")


def shown_text(raw):
    return TITLE_SEQUENCE.sub(b"", raw)


class Session:
    def __init__(self, out):
        self.out = os.path.abspath(out)  # xterm runs in the folder the entry names
        self.events = open(os.path.join(self.out, "events.txt"), "w")
        self.display = display.Display()
        self.root = self.display.screen().root
        # Sent and taken before anything is launched: requests wait in the client until a
        # flush, and a terminal that maps its window first is never seen.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.windows = {}  # mapped top-level windows: id -> (window, instance, name)
        self.frames = 0
        self.damage = None
        self.log = os.path.join(self.out, "terminal.log")
        self.shown = b""
        self.tail = None
        self.xvfb = int(os.environ.get("LUMADEL_XVFB_PID", "0"))
        self.reached = None  # kind of socket -> process id, once a wait has failed

    def note(self, line):
        self.events.write(line + "\n")
        self.events.flush()

    def note_servers(self):
        """Notes the server behind each of the display's two sockets, once, and keeps them
        to say at the end whether they are still there."""
        if self.reached is not None:
            return
        self.reached = {}
        number = os.environ["DISPLAY"].lstrip(":").split(".")[0]
        for kind, address in (("abstract socket", "\0/tmp/.X11-unix/X" + number),
                              ("socket file", "/tmp/.X11-unix/X" + number)):
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                client.connect(address)
                pid = struct.unpack("3i", client.getsockopt(
                    socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))[0]
            except OSError as failure:
                self.note("server: :%s's %s: %s" % (number, kind, failure.strerror))
                continue
            finally:
                client.close()
            self.reached[kind] = pid
            self.note("server: :%s's %s reaches %s" % (number, kind, self.described(pid)))

    def described(self, pid):
        if pid == self.xvfb:
            return "its Xvfb (process %d)" % pid
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            command = "gone"
        return "process %d, not its Xvfb: %s" % (pid, command)

    def launch(self, entry):
        resources = os.path.join(self.out, "xterm-resources")
        with open(resources, "w") as f:
            f.write("xterm*logging: true\nxterm*logFile: %s\n" % self.log)
        # xterm makes the log itself: it writes none to a file that is there already.
        # tail waits for it and follows it through inotify: each new piece wakes the wait.
        self.tail = subprocess.Popen(["tail", "-F", "-n", "+1", self.log],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        environment = dict(os.environ, XENVIRONMENT=resources)
        # Nothing to read but what the terminal gives: a program started without one finds
        # its input at an end.
        status = subprocess.run(["gio", "launch", entry], env=environment,
                                stdin=subprocess.DEVNULL).returncode
        self.note("gio launch ended with status %d" % status)

    def handle(self, event):
        if event.type == X.MapNotify:
            window = event.window
            try:
                # Its title changes are reported from now on, before it is read.
                window.change_attributes(event_mask=X.PropertyChangeMask)
                wm_class = window.get_wm_class() or ("", "")
                name = window.get_wm_name() or ""
            except error.BadWindow:
                return
            self.windows[window.id] = (window, wm_class[0], name)
        elif event.type == X.PropertyNotify and event.window.id in self.windows:
            if event.atom == Xatom.WM_NAME:
                window, instance, _ = self.windows[event.window.id]
                try:
                    name = window.get_wm_name() or ""
                except error.BadWindow:
                    return
                self.windows[window.id] = (window, instance, name)
        elif event.type in (X.UnmapNotify, X.DestroyNotify):
            self.windows.pop(event.window.id, None)
        elif self.damage is not None and event.type == self.damage_event:
            # One report for each time the window's contents change after the last one
            # was taken back: about one a frame.
            self.frames += 1
            self.display.damage_subtract(self.damage)

    def find(self, instance=None, name=None, other_than=None):
        for window, wm_instance, title in self.windows.values():
            if ((instance is None or wm_instance == instance) and
                    (name is None or title == name) and wm_instance != other_than):
                return window
        return None

    def title(self, window):
        entry = self.windows.get(window.id)
        return entry[2] if entry else None

    def wait(self, done, limit=HANG):
        """Handles X events and the terminal's output until done() holds; False when the
        limit passes first, with the servers that the display's clients reach noted."""
        deadline = time.monotonic() + limit
        while True:
            while self.display.pending_events():
                self.handle(self.display.next_event())
            if done():
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                self.note_servers()
                return False
            sources = [self.display] + ([self.tail.stdout] if self.tail else [])
            ready, _, _ = select.select(sources, [], [], left)
            if self.tail and self.tail.stdout in ready:
                self.shown += os.read(self.tail.stdout.fileno(), 65536)

    def terminal(self):
        # By its instance name: Debian's x-terminal-emulator may be uxterm, xterm under the
        # class UXTerm.
        return self.find(instance="xterm")

    def note_title(self):
        """Waits for the terminal to take the title that from-menu gives it, and notes the
        title it has."""
        terminal = self.terminal()
        self.wait(lambda: self.terminal() is None or
                  self.title(terminal) == "Lumadel (terminal)")
        if self.terminal() is None:
            self.note("terminal closed before its title was seen")
        else:
            self.note("terminal titled %s" % self.title(terminal))

    def save_shown(self):
        with open(os.path.join(self.out, "terminal.txt"), "wb") as f:
            f.write(shown_text(self.shown))

    def save_log(self):
        # Once the terminal has gone, its log is complete.
        with open(self.log, "rb") as log, open(os.path.join(self.out, "terminal.txt"), "wb") as f:
            f.write(shown_text(log.read()))

    def press_enter(self, window):
        # Keys go to the focused window; XTest makes them as a keyboard does (xterm ignores
        # events sent by other clients).
        window.set_input_focus(X.RevertToPointerRoot, X.CurrentTime)
        keycode = self.display.keysym_to_keycode(XK.string_to_keysym("Return"))
        xtest.fake_input(self.display, X.KeyPress, keycode)
        xtest.fake_input(self.display, X.KeyRelease, keycode)
        self.display.flush()

    def request_close(self, window):
        # What a window manager sends when the user clicks the close button.
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        message = xevent.ClientMessage(window=window, client_type=protocols,
                                       data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.display.flush()

    def count_frames(self, window):
        info = self.display.query_extension("DAMAGE")
        self.damage_event = info.first_event + damage.DamageNotifyCode
        self.display.damage_query_version()
        self.damage = window.damage_create(damage.DamageReportNonEmpty)

    def stop_counting(self):
        # Before the window goes, which would take its damage object with it.
        self.display.damage_destroy(self.damage)
        self.damage = None

    def end(self):
        # Whatever is still open goes: its client is disconnected, by its window.
        for window, _, _ in list(self.windows.values()):
            try:
                window.kill_client()
            except error.XError:
                pass
        self.display.sync()
        self.display.close()
        for kind, pid in (self.reached or {}).items():
            state = "still there" if os.path.exists("/proc/%d" % pid) else "gone"
            self.note("server: at the end, the one behind the %s is %s" % (kind, state))
        if self.tail is not None:
            self.tail.terminate()
            self.tail.wait()
        self.events.close()


def failing(session):
    if not session.wait(lambda: session.terminal() is not None):
        session.note("no terminal opened")
        return
    session.note("terminal opened")
    session.note_title()
    prompt = b"Press Enter"
    gone = lambda: session.terminal() is None
    prompted = session.wait(
        lambda: prompt in session.shown and session.shown.endswith(b"\n") or gone())
    terminal = session.terminal()
    if terminal is None:
        session.note("terminal closed by itself")
        session.save_log()
        return
    session.save_shown()
    if not prompted:
        session.note("terminal open, but no prompt")
        return
    session.note("terminal open, showing the prompt")
    session.press_enter(terminal)
    session.note("Enter pressed")
    if session.wait(gone):
        session.note("terminal closed")
    else:
        session.note("terminal still open")


def closing(session):
    if not session.wait(lambda: session.terminal() is not None):
        session.note("no terminal opened")
        return
    session.note("terminal opened")
    session.note_title()
    # The program's window, titled apart from its terminal.
    lumadel = lambda: session.find(name="Lumadel", other_than="xterm")
    if not session.wait(lambda: lumadel() is not None or session.terminal() is None):
        session.note("no program window")
        return
    window = lumadel()
    if window is None:
        session.note("terminal closed before the program's window opened")
        return
    session.note("program window opened")
    session.count_frames(window)
    if not session.wait(lambda: session.frames >= 3 or lumadel() is None):
        session.note("program window drew nothing")
        return
    if lumadel() is None:
        session.note("program window closed by itself")
        return
    picture = os.path.join(session.out, "picture.ppm")
    subprocess.run("xwd -silent -id %d | xwdtopnm 2>/dev/null > %s" % (window.id, picture),
                   shell=True, check=True)
    session.note("program window drawn")
    session.stop_counting()
    session.request_close(window)
    session.note("close requested")
    if session.wait(lambda: session.terminal() is None):
        session.note("terminal closed")
    else:
        session.note("terminal still open")
    session.save_log()


def main():
    case, entry, out = sys.argv[1:4]
    session = Session(out)
    try:
        session.launch(entry)
        {"failing": failing, "closing": closing}[case](session)
    finally:
        session.end()


if __name__ == "__main__":
    main()
