"""The file-transfer and chat windows as the frame window rules them, KEBviewer.exe under
Wine against the scripted server: neither opens for a server that does not announce its
extensions (a notice instead), only one of the two is open at a time, and closing the
viewer while one is open closes that window first."""
import re

import pytest

import kebwine
import rfbserver
from displaytest import frame, window_thread_caught_up
from rfboracle.filetransfer import FileTransferServer
from test_ft_window import (CLOSE, EXTENSIONS, FILE_TRANSFER_COMMAND, LOCAL_LIST, RECEIVE, REMOTE_LIST, REMOTE_PATH,
                            SEND, STATUS, STOP, TITLE, WM_SYSCOMMAND, connected, double_click_first_row, folders,
                            history, list_documents, noise, wait_history, wait_text)

CHAT_COMMAND = 50112
CHAT_TITLE = r"^Quillmar Remote - Chat with <"
NOTICE = "^Quillmar Remote info$"
CLOSE_WINDOW = {
    "file transfer": "File transfer is closing; close the viewer again after it.",
    "chat": "Chat is closing; close the viewer again after it.",
}


def serving(tmp_path, version=EXTENSIONS):
    """A server with a file-transfer side; every message the viewer sends is recorded."""
    holder = {}

    def scenario(s):
        s.handshake(width=64, height=48, name="side test", version=version)
        s.wait_for("FramebufferUpdateRequest")
        s.send_update([{"enc": "raw", "x": 0, "y": 0, "w": 64, "h": 48}])
        holder["ft"] = FileTransferServer(s, str(tmp_path), version=3)
        holder["ft"].serve(seconds=140)

    return rfbserver.Server(scenario, timeout=150, quiet=True).start(), holder


def chats(srv):
    return [m.get("chat", m.get("text")) for m in srv.session.messages_of("TextChat")] if srv.session else []


def open_side_window(program, which):
    """Opens the file-transfer or the chat window from the frame's system menu."""
    if which == "file transfer":
        frame(program).post(WM_SYSCOMMAND, wparam=FILE_TRANSFER_COMMAND)
        window = program.window(title=TITLE, timeout=30)
        wait_text(window, STATUS, "Connected...")
        return window
    frame(program).post(WM_SYSCOMMAND, wparam=CHAT_COMMAND)
    return program.window(title=CHAT_TITLE, timeout=30)


def shown(program, title):
    return [w for w in program.windows(children=False) if re.search(title, w.title)]


def closes_behind_the_notice(program, window, title, box):
    """The window ends as its own Close does: it disappears at once and is destroyed when
    the notice, which runs inside its modal loop, has been dismissed."""
    kebwine.wait_until(lambda: not shown(program, title), 20, what="the window %r hidden" % title)
    dismiss(box)
    window.wait_gone(20)


def dismiss(box):
    box.click(text="^OK$")
    box.wait_gone(10)


@pytest.mark.parametrize("command, title, text", [
    (FILE_TRANSFER_COMMAND, TITLE, "This server does not offer file transfer."),
    (CHAT_COMMAND, CHAT_TITLE, "This server does not offer text chat."),
])
def test_a_server_without_the_extensions_gets_a_notice(viewer, tmp_path, command, title, text):
    srv, holder = serving(tmp_path, version="RFB 003.008\n")
    program = viewer("127.0.0.1::%d" % srv.port)
    frame(program).post(WM_SYSCOMMAND, wparam=command)
    box = program.box(heading=NOTICE)
    assert box.body == text
    dismiss(box)
    window_thread_caught_up(program)
    assert not shown(program, CHAT_TITLE) and not shown(program, TITLE)
    assert program.close() == 0
    # Nothing of either extension went to the server.
    srv.wait(15)
    assert holder["ft"].events == [] and chats(srv) == []


@pytest.mark.parametrize("first, then, text", [
    ("file transfer", CHAT_COMMAND,
     "Chat and file transfer open one at a time: transfer is closing."),
    ("chat", FILE_TRANSFER_COMMAND,
     "Chat and file transfer open one at a time: the chat is closing."),
])
def test_only_one_of_chat_and_file_transfer_is_open(viewer, tmp_path, first, then, text):
    srv, holder = serving(tmp_path)
    program = viewer("127.0.0.1::%d" % srv.port)
    window = open_side_window(program, first)
    frame(program).post(WM_SYSCOMMAND, wparam=then)
    box = program.box(heading=NOTICE)
    assert box.body == text
    closes_behind_the_notice(program, window, TITLE if first == "file transfer" else CHAT_TITLE, box)
    # The window that was open closed as its own Close does; the other never opened.
    if first == "file transfer":
        kebwine.wait_until(lambda: ("session-end",) in holder["ft"].events, 20, what="the file-transfer session end")
        assert chats(srv) == []
    else:
        kebwine.wait_until(lambda: chats(srv) == ["open", "close"], 20, what="the chat's open and close")
        assert not [e for e in holder["ft"].events if e[0] == "access"]
    assert not shown(program, CHAT_TITLE) and not shown(program, TITLE)
    # Now the other one opens.
    open_side_window(program, "chat" if first == "file transfer" else "file transfer")
    assert program.close() == 0


@pytest.mark.parametrize("which", ["file transfer", "chat"])
def test_closing_the_viewer_closes_the_open_window_first(viewer, tmp_path, which):
    srv, holder = serving(tmp_path)
    program = viewer("127.0.0.1::%d" % srv.port)
    window = open_side_window(program, which)
    frame(program).close()
    box = program.box(heading=NOTICE)
    assert box.body == CLOSE_WINDOW[which]
    closes_behind_the_notice(program, window, TITLE if which == "file transfer" else CHAT_TITLE, box)
    # The viewer went on: its window thread answers, and the next close ends it.
    window_thread_caught_up(program)
    assert program.returncode is None
    frame(program).close()
    assert program.wait(30) == 0
    if which == "file transfer":
        assert ("session-end",) in holder["ft"].events
    else:
        assert chats(srv) == ["open", "close"]


def test_viewer_timers_wait_while_the_file_transfer_window_is_open(viewer, tmp_path):
    """A keep-alive interval of 1 s from the server: the viewer window's timer sends one
    each second, but not while the file-transfer window is open (whose own timer asks for
    one every 5 s); closing that window brings them back."""
    holder = {}

    def scenario(s):
        s.handshake(width=64, height=48, name="side test", version=EXTENSIONS)
        s.wait_for("FramebufferUpdateRequest")
        s.send_update([{"enc": "raw", "x": 0, "y": 0, "w": 64, "h": 48}])
        s.send_msg("keepalive")
        s.send_msg("serverstate", state=2, value=1)
        holder["ft"] = FileTransferServer(s, str(tmp_path), version=3)
        holder["ft"].serve(seconds=140)

    srv = rfbserver.Server(scenario, timeout=150, quiet=True).start()
    program = viewer("127.0.0.1::%d" % srv.port)

    def keepalives():
        return len(srv.session.messages_of("KeepAlive")) if srv.session else 0

    kebwine.wait_until(lambda: keepalives() >= 2, 15, what="the viewer's keep-alives")
    window = open_side_window(program, "file transfer")
    before = keepalives()
    # One a second would be five in this time; the file-transfer window's timer sends at
    # most two.
    kebwine.never(lambda: keepalives() - before > 2, 5.0, what="more than two keep-alives")
    window.click(id=2)  # Close
    window.wait_gone(20)
    after = keepalives()
    kebwine.wait_until(lambda: keepalives() - after >= 3, 15, what="keep-alives again after the window closed")
    assert program.close() == 0


@pytest.mark.parametrize("asked, text", [
    ("chat", "A file transfer is running: stop it or let it end, then open the chat."),
    ("close", "A file transfer is running: stop it or let it end, then close the viewer."),
])
def test_chat_or_close_during_a_transfer_says_the_transfer_runs(viewer, session, tmp_path, asked, text):
    """The file-transfer window does not close under a running transfer: asking for the
    chat, or closing the viewer, then says so and leaves the transfer going; once it has
    been stopped, the same request closes the window as usual."""
    remote, local = folders(session, tmp_path)
    (local / "big.bin").write_bytes(noise(8 * 1024 * 1024, 9))   # about 50 s while paced
    program, window, holder = connected(viewer, remote)
    ft = holder["ft"]
    double_click_first_row(window, REMOTE_LIST)
    wait_text(window, REMOTE_PATH, "C:\\")
    list_documents(window, local)
    window.keys(chars="big", id=LOCAL_LIST)
    window.post(WM_SYSCOMMAND, wparam=0xF020)      # SC_MINIMIZE: the upload yields between blocks
    window.click(id=SEND)
    kebwine.wait_until(lambda: [m for m in ft.s.messages_of("FileTransfer") if m["content_type"] == 5], 30,
                       what="the first block of the upload")

    def ask():
        if asked == "chat":
            frame(program).post(WM_SYSCOMMAND, wparam=CHAT_COMMAND)
        else:
            frame(program).close()

    ask()
    box = program.box(heading=NOTICE)
    assert box.body == text
    dismiss(box)
    # The window and the transfer go on; no chat opened, the viewer did not close.
    window_thread_caught_up(program)
    assert shown(program, TITLE) and not shown(program, CHAT_TITLE) and program.returncode is None
    assert not any(e[0] in ("upload-aborted", "upload-received") for e in ft.events)
    window.refresh().click(id=STOP)
    kebwine.wait_until(lambda: any(e[0] == "upload-aborted" for e in ft.events), 60, what="the abort at the server")
    wait_history(window, "Transfer interrupted by user")

    # Stopped: the same request closes the window as before.
    ask()
    box = program.box(heading=NOTICE)
    assert box.body == ("Chat and file transfer open one at a time: transfer is closing." if asked == "chat"
                        else CLOSE_WINDOW["file transfer"])
    closes_behind_the_notice(program, window, TITLE, box)
    if asked == "chat":
        open_side_window(program, "chat")
        assert program.close() == 0
    else:
        frame(program).close()
        assert program.wait(30) == 0


def test_a_file_header_short_of_its_size_holds_the_connection_not_the_windows(viewer, session, tmp_path):
    """A server refuses a download with a file header that lacks the size's high part (as
    x11vnc answers a folder request) and then sends nothing: the viewer waits for the rest
    of that message on its connection, never on a window's thread. The chat asked for
    meanwhile is answered (the transfer still runs); once the missing bytes come, the
    refusal is shown and the batch ends."""
    remote, local = folders(session, tmp_path)
    (remote / "held.bin").write_bytes(noise(100, 3))
    program, window, holder = connected(viewer, remote, short_refusals={"held.bin"})
    ft = holder["ft"]
    double_click_first_row(window, REMOTE_LIST)
    wait_text(window, REMOTE_PATH, "C:\\")
    list_documents(window, local)
    window.keys(chars="held", id=REMOTE_LIST)
    window.click(id=RECEIVE)
    kebwine.wait_until(lambda: any(e[0] == "short-refusal" for e in ft.events), 30, what="the short refusal")

    frame(program).post(WM_SYSCOMMAND, wparam=CHAT_COMMAND)
    box = program.box(heading=NOTICE, timeout=60)
    assert box.body == "A file transfer is running: stop it or let it end, then open the chat."
    dismiss(box)
    assert not any("not accessible" in line for line in history(window))

    ft.release.set()
    wait_history(window, "ERROR: File < C:\\held.bin > is not accessible on Remote Machine")
    wait_history(window, "Transfer completed")
    assert ("download-declined", "C:\\held.bin") not in ft.events
    assert not (local / "held.bin").exists()
    window.click(id=CLOSE)
    window.wait_gone(timeout=20)
    assert program.close() == 0
