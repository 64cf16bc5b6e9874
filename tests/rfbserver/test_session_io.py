"""The session's own socket use while its reader thread reads the same socket."""

import socket
import threading
import time

from rfboracle.session import Session


class QuietServer:
    def __init__(self, seconds):
        self.deadline = time.monotonic() + seconds

    def emit(self, line):
        pass


class ReaderWinsTimeouts:
    """The session's socket as it is when the reader thread sets its quarter-second time-out
    after every time-out set for a send: any longer time-out asked for is cut to that."""

    def __init__(self, sock):
        self._sock = sock

    def settimeout(self, seconds):
        self._sock.settimeout(None if seconds is None else min(seconds, 0.25))

    def __getattr__(self, name):
        return getattr(self._sock, name)


def test_a_send_that_takes_longer_than_the_readers_timeout_completes_whole():
    """A large message to a viewer that reads it slowly (well over a quarter of a second
    in all) arrives whole, and the reader thread running meanwhile changes nothing."""
    ours, theirs = socket.socketpair()
    session = Session(QuietServer(60), ReaderWinsTimeouts(ours), 0)
    session.start_reader()
    data = bytes(range(256)) * (32 << 10)   # 8 MiB
    got = bytearray()

    def slow_viewer():
        theirs.settimeout(60)
        while len(got) < len(data):
            chunk = theirs.recv(64 << 10)
            if not chunk:
                return
            got.extend(chunk)
            time.sleep(0.005)   # 128 reads of 64 KiB: at least 0.64 s in all

    viewer = threading.Thread(target=slow_viewer)
    viewer.start()
    try:
        session.send_raw(data, "a long message")
        viewer.join(60)
        assert not viewer.is_alive(), "the viewer did not get the whole message"
        assert bytes(got) == data
        assert session.tx_bytes == len(data)
    finally:
        session.close()
        theirs.close()
