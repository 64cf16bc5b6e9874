"""A TLS 1.2 server that asks for a new handshake mid-session, under Wine's real SChannel:
keb_tlsreneg (OpenSSL; Python's ssl cannot renegotiate) takes over the scripted server's
TLS after the VeNCrypt negotiation, and once the viewer shows the picture it sends a
HelloRequest, either going on sending (the records that follow come in the same read) or
waiting for the ClientHello as servers usually do. The viewer refuses at once: the
channel's text "Renegotiation request not implemented" in its log, the connection and
the program ended with it, no ClientHello sent."""
import os
import signal
import subprocess

import pytest

import kebwine
from displaytest import exact, frame, one_to_one, picture_server, server_view, wait_picture, window_thread_caught_up
from rfboracle import vencrypt

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT = "Renegotiation request not implemented"


@pytest.fixture(scope="module")
def tlsreneg(tmp_path_factory):
    exe = tmp_path_factory.mktemp("tlsreneg") / "keb_tlsreneg"
    r = subprocess.run(["cc", "-O1", "-Wall", "-o", str(exe), os.path.join(HERE, "keb_tlsreneg.c"), "-lssl", "-lcrypto"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        pytest.fail("building keb_tlsreneg failed (libssl-dev is needed):\n" + r.stderr)
    return exe


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cert")
    cert, key = folder / "cert.pem", folder / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=keb-test-server"],
                   check=True, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


@pytest.mark.parametrize("mode", ["keep", "wait"], ids=["the server keeps sending", "the server waits for the hello"])
def test_a_renegotiation_request_ends_the_session_at_once(viewer, program_dir, tmp_path, tlsreneg, certificate, mode):
    cert, key = certificate
    record = {}
    srv = picture_server(vencrypt.s_server_auth(cert, key, subtypes=(260,), record=record, program=tlsreneg,
                                                server_args=("-mode", mode)), [19])
    one_to_one(program_dir)
    log = tmp_path / "viewer.log"
    program = viewer("127.0.0.1::%d" % srv.port, "-nocursorshape", "-reconnectcounter", "0",
                     "-loglevel", "1", "-logfile", kebwine.win_path(log))
    box = program.box(heading="^Invalid server certificate$", timeout=30)
    box.click(text="^OK$", how="send")
    wait_picture(frame(program), lambda: server_view(srv), exact, save_to=tmp_path / mode)
    window_thread_caught_up(program)

    channel = record["channel"]
    os.kill(channel.proc.pid, signal.SIGUSR1)
    # The connection ends with the channel's text, well before any wait for the server
    # could run out, and the program with it (no reconnect attempts).
    assert program.wait(30) == 0
    assert channel.proc.wait(30) == 0
    said = channel.proc.stderr.read().decode(errors="replace")
    assert "hello-request sent" in said, said
    assert "renegotiated" not in said, said  # no ClientHello went out
    text = log.read_text(errors="replace")
    assert "TLSPlugin: %s" % TEXT in text, text
    assert "Connection ended: %s" % TEXT in text, text
    assert "InitializeSecurityContext failed" not in text, text
