#!/usr/bin/env python3
"""X11 socket files for the shared-sockets case of scripts/test-hostile-machine.sh
(scripts/hostile/shared-sockets.sh).

  x11_socket.py stale FOLDER [LOCKS]  a stale socket file, as a server of another user that
                                      ended leaves it: bound, then closed, on the lowest
                                      display number free in FOLDER, owned by user 65534;
                                      prints the number
  x11_socket.py answers PATH          exit status 0 when the X server behind the socket file
                                      PATH accepts a client that goes by the file, as one
                                      in another network namespace must; 1 otherwise

A number is free when FOLDER holds no file of it, LOCKS (when given) no lock file .XN-lock,
and the machine no abstract socket of it, where a server outside a fresh system listens.
"""

import os
import socket
import struct
import sys

STALE_OWNER = 65534
# Only a hang reaches it.
ANSWER_TIMEOUT = 300


def socket_names(table):
    """The names of the sockets in TABLE, the text of /proc/net/unix; an abstract one's
    starts with "@"."""
    return {fields[7] for fields in map(str.split, table.splitlines()[1:]) if len(fields) == 8}


def free_number(folder, locks, table):
    """The lowest display number that FOLDER, LOCKS (or None) and the abstract sockets of
    TABLE (the text of /proc/net/unix) leave free."""
    taken = socket_names(table)
    number = 0
    while (os.path.lexists(os.path.join(folder, f"X{number}"))
           or (locks is not None and os.path.lexists(os.path.join(locks, f".X{number}-lock")))
           or f"@/tmp/.X11-unix/X{number}" in taken):
        number += 1
    return number


def make_stale(folder, locks, table, owner=STALE_OWNER):
    """Binds and closes a socket file on the lowest number that FOLDER, LOCKS and TABLE
    leave free (free_number), gives it to OWNER, and returns the number."""
    number = free_number(folder, locks, table)
    path = os.path.join(folder, f"X{number}")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as stale:
        stale.bind(path)
    os.chown(path, owner, owner)
    return number


def answers(path):
    """Whether the X server behind the socket file PATH accepts a client without
    authorisation: byte order "l", protocol 11.0, and the server's first byte 1."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(ANSWER_TIMEOUT)
        try:
            client.connect(path)
            client.sendall(b"l\0" + struct.pack("<HHHH", 11, 0, 0, 0) + b"\0\0")
            return client.recv(1) == b"\1"
        except OSError:
            return False


def main(argv):
    if len(argv) in (3, 4) and argv[1] == "stale":
        with open("/proc/net/unix", encoding="utf-8", errors="replace") as table:
            print(make_stale(argv[2], argv[3] if len(argv) == 4 else None, table.read()))
        return 0
    if len(argv) == 3 and argv[1] == "answers":
        return 0 if answers(argv[2]) else 1
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
