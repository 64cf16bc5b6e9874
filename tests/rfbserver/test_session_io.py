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
    after every time-out set for a send: any longer time-out asked for is cut to that. It
    also tells when a send has waited that long for a viewer that does not read."""

    def __init__(self, sock):
        self._sock = sock
        self.send_waited = threading.Event()

    def settimeout(self, seconds):
        self._sock.settimeout(None if seconds is None else min(seconds, 0.25))

    def send(self, data):
        try:
            return self._sock.send(data)
        except socket.timeout:
            self.send_waited.set()
            raise

    def __getattr__(self, name):
        return getattr(self._sock, name)


def test_a_send_that_waits_longer_than_the_readers_timeout_completes_whole():
    """A large message to a viewer that reads nothing until the send has waited out a whole
    quarter-second time-out arrives whole, and the reader thread running meanwhile changes
    nothing."""
    ours, theirs = socket.socketpair()
    sock = ReaderWinsTimeouts(ours)
    session = Session(QuietServer(60), sock, 0)
    session.start_reader()
    data = bytes(range(256)) * (32 << 10)   # 8 MiB: far more than the socket holds
    got = bytearray()

    def late_viewer():
        if not sock.send_waited.wait(30):
            return
        theirs.settimeout(60)
        while len(got) < len(data):
            chunk = theirs.recv(1 << 20)
            if not chunk:
                return
            got.extend(chunk)

    viewer = threading.Thread(target=late_viewer, daemon=True)
    viewer.start()
    try:
        session.send_raw(data, "a long message")
        viewer.join(60)
        assert not viewer.is_alive(), "the viewer did not get the whole message"
        assert sock.send_waited.is_set()
        assert bytes(got) == data
        assert session.tx_bytes == len(data)
    finally:
        session.close()
        theirs.close()
