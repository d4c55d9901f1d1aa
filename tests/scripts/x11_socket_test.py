"""The socket files of the shared-sockets case (tools/x11_socket.py): the lowest
display number that a socket folder, a lock folder and the machine's abstract sockets leave
free, the stale socket made on it, and the first exchange that tells a live server's socket
file from one that nothing, or something else, answers on. Its servers are stand-ins in a
folder of the test's own."""

import os
import socket
import stat
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # no cache beside the sources

import x11_socket

HEADER = "Num       RefCount Protocol Flags    Type St Inode Path\n"


def unix_table(*paths):
    """The text of /proc/net/unix with a listening socket for each of PATHS, and one
    unnamed socket."""
    lines = [f"0000000000000000: 00000002 00000000 00010000 0001 01 {100 + i} {path}"
             for i, path in enumerate(paths)]
    lines.append("0000000000000000: 00000003 00000000 00000000 0001 03 99")
    return HEADER + "\n".join(lines) + "\n"


class FreeNumber(unittest.TestCase):
    # name, files in the socket folder (a name that ends in "@" a symbolic link to nowhere),
    # lock files, abstract sockets, whether the lock folder is given, the number expected
    CASES = [
        ("an empty folder", [], [], [], True, 0),
        ("socket files on the lowest", ["X0", "X1"], [], [], True, 2),
        ("a gap among the socket files", ["X0", "X2"], [], [], True, 1),
        ("a lock file without a socket", ["X0"], [".X1-lock"], [], True, 2),
        ("lock files not looked at", ["X0"], [".X1-lock"], [], False, 1),
        ("an abstract socket without a file", [], [], ["@/tmp/.X11-unix/X0"], True, 1),
        ("all three in turn", ["X0"], [".X1-lock"], ["@/tmp/.X11-unix/X2"], True, 3),
        ("a socket file that is a dangling link", ["X0@"], [], [], True, 1),
        ("another program's abstract socket", [], [], ["@/tmp/.ICE-unix/0", "@X0"], True, 0),
        ("a socket file of another number's name", ["X10", "X00"], [], [], True, 0),
    ]

    def test_cases(self):
        for name, files, locks, abstract, look_at_locks, expected in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                folder = os.path.join(work, "x11-unix")
                os.mkdir(folder)
                for file in files:
                    if file.endswith("@"):
                        os.symlink(os.path.join(work, "nowhere"), os.path.join(folder, file[:-1]))
                    else:
                        Path(folder, file).touch()
                for lock in locks:
                    Path(work, lock).touch()
                number = x11_socket.free_number(folder, work if look_at_locks else None,
                                                unix_table(*abstract))
                self.assertEqual(number, expected)


class MakeStale(unittest.TestCase):
    def test_a_closed_socket_of_its_owner_on_the_free_number(self):
        owner = 65534 if os.getuid() == 0 else os.getuid()
        with tempfile.TemporaryDirectory() as folder:
            Path(folder, "X0").touch()
            number = x11_socket.make_stale(folder, None, unix_table("@/tmp/.X11-unix/X1"),
                                           owner)
            self.assertEqual(number, 2)
            made = os.lstat(os.path.join(folder, "X2"))
            self.assertTrue(stat.S_ISSOCK(made.st_mode))
            self.assertEqual((made.st_uid, made.st_gid), (owner, owner))
            # Nothing listens on it any more: a client is refused.
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
                with self.assertRaises(ConnectionRefusedError):
                    client.connect(os.path.join(folder, "X2"))


class Answers(unittest.TestCase):
    # name, what the stand-in server sends back to the first exchange (None: it closes the
    # connection without a word), whether the file answers as a live X server's
    CASES = [
        ("a server that accepts", b"\1\0\x0b\0", True),
        ("a server that refuses the client", b"\0\x10\x0b\0", False),
        ("a server that asks for authentication", b"\2\0\0\0", False),
        ("a server that closes at once", None, False),
    ]

    def serve(self, path, reply, heard):
        """A stand-in server on PATH for one client: keeps what the client sent, then
        replies."""
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        server.listen(1)
        # Only a client that never comes reaches it.
        server.settimeout(300)

        def answer():
            with server, server.accept()[0] as connection:
                heard.append(connection.recv(12))
                if reply is not None:
                    connection.sendall(reply)

        thread = threading.Thread(target=answer)
        thread.start()
        return thread

    def test_cases(self):
        for name, reply, expected in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "X0")
                heard = []
                thread = self.serve(path, reply, heard)
                self.assertEqual(x11_socket.answers(path), expected)
                thread.join()
                # Byte order "l" (little-endian), protocol 11.0, no authorisation.
                self.assertEqual(heard, [b"l\0\x0b\0\0\0\0\0\0\0\0\0"])

    def test_a_file_that_nothing_listens_on(self):
        with tempfile.TemporaryDirectory() as folder:
            self.assertFalse(x11_socket.answers(os.path.join(folder, "X0")))
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as stale:
                stale.bind(os.path.join(folder, "X1"))
            self.assertFalse(x11_socket.answers(os.path.join(folder, "X1")))


class CommandLine(unittest.TestCase):
    CASES = [
        ("no command", ["x11_socket.py"]),
        ("an unknown command", ["x11_socket.py", "bogus", "/tmp"]),
        ("answers without a path", ["x11_socket.py", "answers"]),
        ("stale with too many folders", ["x11_socket.py", "stale", "/a", "/b", "/c"]),
    ]

    def test_usage_errors(self):
        for name, argv in self.CASES:
            with self.subTest(name):
                with open(os.devnull, "w", encoding="utf-8") as quiet:
                    stderr, sys.stderr = sys.stderr, quiet
                    try:
                        self.assertEqual(x11_socket.main(argv), 2)
                    finally:
                        sys.stderr = stderr


if __name__ == "__main__":
    unittest.main()
