"""The shell's dialog helpers (task-dialog boxes, hyperlink statics, window-long calls):
their GoogleTest program needs windows, so it runs in the harness's Wine session."""
import os

import kebwine


def test_dialog_helpers(session):
    exe = kebwine.built(os.environ.get("KEB_SESSION_DIALOGS_EXE", ""), "session_dialogs.exe")
    program = session.start(exe)
    code = program.wait(180)
    assert code == 0, program.text_output()
