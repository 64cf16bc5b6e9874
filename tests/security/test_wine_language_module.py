"""A language module made for an older version beside the program: it has none of the
handshake's texts and holds the identity prompt's text as a format that takes another
argument. Every prompt and error box of the handshake still says all it has to say, in
the built-in texts; a text the module translates faithfully (the error number of the
information dialog) is shown as the module has it."""
import shutil
import subprocess

import pytest

import kebwine
import rfbserver
from rfboracle import rsaaes

WARNING_TITLE = "Quillmar Remote - Warning"
FAILURE_TITLE = "Quillmar Remote - Information"


@pytest.fixture
def older_module(program_dir):
    dll = kebwine.built(kebwine.older_lang_dll(), "the older test language module")
    shutil.copy2(str(dll), str(program_dir / "keblang.dll"))


def scripted(**handshake):
    return rfbserver.Server(lambda s: s.handshake(**handshake), timeout=60, quiet=True).start()


def test_identity_prompt_shows_the_fingerprint_in_the_built_in_text(older_module, viewer):
    record = {}
    srv = scripted(sectypes=[5], auth=rsaaes.rsa_aes_auth(subtype=1, record=record))
    program = viewer("127.0.0.1::%d" % srv.port)
    kebwine.wait_until(lambda: "fingerprint" in record or None, 30, what="the server's key")
    box = program.box(heading="^Identity confirmation$", timeout=30)
    assert box.title == WARNING_TITLE
    assert box.body.rstrip() == ("The server has provided the following identifying information:\n\n"
                                 "Fingerprint: %s\n\nDo you want to continue?" % record["fingerprint"]), box.body
    assert "Don't ask anymore" in box.buttons and "OK" in box.buttons, box.buttons
    box.click(text="^Cancel$", how="send")
    assert program.wait(20) == 0
    srv.stop()


def test_certificate_prompt_gives_its_reason_and_its_buttons(older_module, session, viewer, tmp_path):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=keb-test-server"],
                   check=True, timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = session.xvnc(320, 200, extra=["-SecurityTypes", "X509None", "-X509Cert", str(cert), "-X509Key", str(key)])
    program = viewer("127.0.0.1::%d" % server.port)
    box = program.box(heading="^Invalid server certificate$", timeout=30)
    assert box.title == WARNING_TITLE
    reason, _, question = box.body.rstrip().rpartition("\n\n")
    assert reason.strip() and question == "Do you want to continue?", box.body
    assert {"View Certificate", "Don't ask anymore", "OK", "Cancel"} <= set(box.buttons), box.buttons
    box.click(text="^Cancel$", how="send")
    assert program.wait(20) == 0


def test_handshake_failure_is_told_in_full(older_module, viewer):
    srv = scripted(sectypes=[99], stall_at="sectypes")
    program = viewer("127.0.0.1::%d" % srv.port)
    box = program.window(title=FAILURE_TITLE, timeout=30)
    assert "No supported authentication methods!" in box.statics, box.statics
    # The module's own text where it has one that takes the same arguments.
    assert any(s.startswith("Error number (language module): ") and s[-1].isdigit() for s in box.statics), box.statics
    box.click(text="^Close$", how="send")
    assert program.wait(20) == 0
    srv.stop()
