"""The file-transfer window of KEBviewer.exe under Wine against a real server's file
transfer: x11vnc -ultrafilexfer (libvncserver), whose "My Documents" is a folder of its
home. The server refuses an upload it cannot write (a folder of that name stands at the
target): the batch ends, the window answers, and the next upload arrives whole."""
import kebwine
from displaytest import X11vnc, frame
from test_ft_window import (CLOSE, FILE_TRANSFER_COMMAND, LOCAL_LIST, REMOTE_COUNT, REMOTE_DRIVES, REMOTE_PATH,
                            REMOTE_ROOT, SEND, STATUS, TITLE, WM_SYSCOMMAND, folders, history, list_documents, noise,
                            text, upload_another, wait_history, wait_text)


def test_an_upload_x11vnc_refuses_leaves_the_window_working(viewer, session, tmp_path, monkeypatch):
    remote_home = tmp_path / "home"
    documents = remote_home / "My Documents"
    (documents / "refused.bin").mkdir(parents=True)     # the server cannot open it for writing
    monkeypatch.setenv("HOME", str(remote_home))
    _, local = folders(session, tmp_path)
    (local / "refused.bin").write_bytes(noise(6000, 10))
    with X11vnc(160, 100, 24, extra=["-ultrafilexfer"]) as server:
        program = viewer("127.0.0.1::%d" % server.port)
        frame(program).post(WM_SYSCOMMAND, wparam=FILE_TRANSFER_COMMAND)
        window = program.window(title=TITLE, timeout=30)
        wait_text(window, STATUS, "Connected...")
        window.choose(item="[ My Documents ]", id=REMOTE_DRIVES)
        window.click(id=REMOTE_ROOT)
        wait_text(window, REMOTE_COUNT, " > 2 File(s)/Folder(s)")   # the folder and ".."
        list_documents(window, local)

        window.keys(chars="refused", id=LOCAL_LIST)
        window.click(id=SEND)
        wait_history(window, "Transfer completed", timeout=30)
        assert any("ERROR: File < " in line and "refused.bin > cannot be created on Remote Machine" in line
                   for line in history(window)), history(window)
        assert (documents / "refused.bin").is_dir()
        kebwine.wait_until(lambda: window.refresh().control(id=SEND)["visible"], 30, what="Send shown again")

        assert text(window, REMOTE_PATH) == "My Documents\\"
        upload_another(window, local, documents, batches_before=1)
        window.click(id=CLOSE)
        window.wait_gone(timeout=20)
        assert program.close() == 0
