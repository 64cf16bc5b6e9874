"""The authentication dialogs' GoogleTest program needs windows, so it runs in the
harness's Wine session."""
import os

import kebwine


def test_auth_dialogs(session):
    exe = kebwine.built(os.environ.get("KEB_SECURITY_DIALOGS_EXE", ""), "security_dialogs.exe")
    program = session.start(exe)
    code = program.wait(180)
    assert code == 0, program.text_output()
