"""Hostile answers to the viewer's downloads and listings, through the viewer's own
file-transfer protocol over a real loopback session (keb_ftpeer, natively or under Wine)
against the scripted server, which here answers from a table instead of its folder: a
file header naming another file than the one asked for, a folder's archive of another
name, a listed name holding a backslash, files shorter or longer than they were declared
or with no data at all, a folder's archive beside a local file of the archive's own name,
listings and drive lists never asked for and a listing path of NULs alone. For each: the
local folder afterwards, file by file with its bytes, and the status lines."""
import io
import os
import struct
import zipfile

import pytest

from test_ft_peer import UNDER_WINE, run_peer, statuses
from rfboracle.filetransfer import FileTransferServer, find_data, message

OLD = {
    "a.txt": b"the user's own a.txt",
    "keep.zip": b"the user's own keep.zip",
    "report.txt": b"the user's own report",
    "tree/t.txt": b"the user's tree",
    "other/o.txt": b"the user's other folder",
    "!ZELKDIR-tree.zip": b"the user's own file of a folder archive's name",
}


def archive(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return out.getvalue()


HOSTILE = b"written by a hostile server"


class ScriptedReplies(FileTransferServer):
    """Answers a download request found in `replies` with the header and packets given
    there: (name sent, declared size, packets); an end of file follows the packets.
    `unasked` is sent ahead of every download's header, `drives_prelude` ahead of the drive
    list, `interlude` inside every folder listing, right after its path."""
    replies = {}
    unasked = b""
    drives_prelude = b""
    interlude = b""

    def send(self, content_type, param=0, size=0, body=b"", tail=b""):
        super().send(content_type, param, size, body, tail)
        if content_type == 2 and param == 1 and self.interlude:
            self.s.send_raw(self.interlude, "a message inside a listing")

    def handle(self, m):
        if m["content_type"] == 1 and m["param"] == 2 and self.drives_prelude:
            self.s.send_raw(self.drives_prelude, "a listing before the drive list")
        super().handle(m)

    def download(self, remote, wants_compression):
        if self.unasked:
            self.s.send_raw(self.unasked, "a listing not asked for")
        if remote not in self.replies:
            return super().download(remote, wants_compression)
        self.events.append(("download-request", remote, wants_compression))
        name, declared, packets = self.replies[remote]
        self.send(4, 0, declared & 0xFFFFFFFF, name + ",12/01/2026 10:00", struct.pack(">I", declared >> 32))
        if self.answer_to_header(remote) is None:
            return
        for p in packets:
            self.send(5, 0, 0, p)
        self.send(6)
        self.events.append(("download-sent", remote))


def local_files(folder):
    found = {}
    for dirpath, _, filenames in os.walk(folder):
        for f in filenames:
            full = os.path.join(dirpath, f)
            found[os.path.relpath(full, folder).replace(os.sep, "/")] = open(full, "rb").read()
    return found


RECEIVED_A = " File < a.txt > successfully RECEIVED..."
FAILED_A = " ERROR: Transfer of File < a.txt > failed on Remote Machine. Canceled."
NOT_GIVEN_A = " ERROR: File < C:\\a.txt > is not accessible on Remote Machine"
INVALID = " ERROR: File < Invalid remote file name > is not accessible on Remote Machine"
DONE = "Transfer completed"

# entry asked for, (name sent, declared size, packets), local files changed or added,
# the status lines of the download. Packets "archive" (or "archive cut short") send a
# folder's archive whole (or its first half, declared whole); an "archive" value in the
# local files is that archive's bytes (or its first half).
CASES = {
    "file answered as another zip": (
        "a.txt", ("C:\\keep.zip", len(HOSTILE), [HOSTILE]), {}, [NOT_GIVEN_A, DONE]),
    "file answered as a folder archive": (
        "a.txt", ("C:\\!ZELKDIR-tree.zip", 0, "archive"), {}, [NOT_GIVEN_A, DONE]),
    "file answered as another file": (
        "a.txt", ("C:\\b.txt", len(HOSTILE), [HOSTILE]), {}, [NOT_GIVEN_A, DONE]),
    "folder answered with another folder's archive": (
        "[ tree ]", ("C:\\!ZELKDIR-other.zip", 0, "archive"), {},
        [" ERROR: File < C:\\[ tree ] > is not accessible on Remote Machine", DONE]),
    "folder answered with its own archive": (
        "[ tree ]", ("C:\\!ZELKDIR-tree.zip", 0, "archive"), {"tree/t.txt": HOSTILE},
        [" Receiving File < ./!ZELKDIR-tree.zip > (%d bytes) <<<",
         " File < !ZELKDIR-tree.zip > successfully RECEIVED...",
         " Decompressing Folder < tree > after reception. Please Wait...",
         " Remote Folder < tree > successfully RECEIVED...", DONE]),
    "folder archive cut short": (
        "[ tree ]", ("C:\\!ZELKDIR-tree.zip", 0, "archive cut short"), {"!ZELKPFT-!ZELKDIR-tree.zip": "archive"},
        [" Receiving File < ./!ZELKDIR-tree.zip > (%d bytes) <<<",
         " ERROR: Transfer of File < !ZELKDIR-tree.zip > failed on Remote Machine. Canceled.", DONE]),
    "file named like a folder archive stays a file": (
        "!ZELKDIR-tree.zip", ("C:\\!ZELKDIR-tree.zip", 0, "archive"), {"!ZELKDIR-tree.zip": "archive"},
        [" Receiving File < ./!ZELKDIR-tree.zip > (%d bytes) <<<",
         " File < !ZELKDIR-tree.zip > successfully RECEIVED...", DONE]),
    "listed name with a backslash": (
        "sub\\report.txt", ("C:\\sub\\report.txt", len(HOSTILE), [HOSTILE]), {}, [INVALID, DONE]),
    "short file": (
        "a.txt", ("C:\\a.txt", 1000, [HOSTILE]), {"!ZELKPFT-a.txt": HOSTILE},
        [" Receiving File < ./a.txt > (1000 bytes) <<<", FAILED_A, DONE]),
    "long file": (
        "a.txt", ("C:\\a.txt", 10, [HOSTILE[:10], HOSTILE[10:]]), {"!ZELKPFT-a.txt": HOSTILE[:10]},
        [" Receiving File < ./a.txt > (10 bytes) <<<", FAILED_A, DONE]),
    "no data at all": (
        "a.txt", ("C:\\a.txt", 1000, []), {"!ZELKPFT-a.txt": b""},
        [" Receiving File < ./a.txt > (1000 bytes) <<<", FAILED_A, DONE]),
    "whole file": (
        "a.txt", ("C:\\a.txt", len(HOSTILE), [HOSTILE[:7], HOSTILE[7:]]), {"a.txt": HOSTILE},
        [" Receiving File < ./a.txt > (%d bytes) <<<" % len(HOSTILE), RECEIVED_A, DONE]),
    "empty file": (
        "a.txt", ("C:\\a.txt", 0, []), {"a.txt": b""},
        [" Receiving File < ./a.txt > (0 bytes) <<<", RECEIVED_A, DONE]),
}


@pytest.mark.parametrize("case", list(CASES))
def test_hostile_download_replies(tmp_path, case):
    entry, (name, declared, packets), changed, expected = CASES[case]
    if isinstance(packets, str):
        # An archive of one file "t.txt" (or "o.txt" for the other folder), declared whole.
        data = archive({"o.txt" if "other" in name else "t.txt": HOSTILE})
        sent = data if packets == "archive" else data[:len(data) // 2]
        declared, packets = len(data), [sent]
        expected = [s.replace("%d", str(len(data))) for s in expected]
        changed = {k: sent if v == "archive" else v for k, v in changed.items()}
    local = tmp_path / "local"
    for rel, data in OLD.items():
        (local / rel).parent.mkdir(parents=True, exist_ok=True)
        (local / rel).write_bytes(data)

    class Server(ScriptedReplies):
        replies = {"C:\\" + entry: (name, declared, packets)}

    rc, out, events, code, srv = run_peer(tmp_path, ["access", "list", "C:\\", "get", entry], server=Server)
    assert code == 0, srv.report()
    assert rc == 0, "\n".join(out)
    want = dict(OLD)
    want.update(changed)
    assert local_files(local) == want
    get = next(i for i, l in enumerate(out) if l.startswith("COMMAND get"))
    local_folder = ".\\" if UNDER_WINE else "./"
    assert statuses(out[get:]) == [s.replace("./", local_folder) for s in expected], "\n".join(out)


def listing(path):
    return message(2, 1, 0, path) + message(2, 2, 0, find_data("planted.txt", False, 5, 0)) + message(2, 0, 0)


# Where a listing nobody asked for arrives: ahead of a download's file header, or, with a
# path of NULs alone, ahead of the drive list asked for; and a drive list (of drive D:)
# ahead of a download's file header or inside a listing.
UNASKED = {
    "during a download": dict(unasked=listing(b"C:\\elsewhere\\\0")),
    "of NULs alone for the drive list": dict(drives_prelude=listing(b"\0\0\0\0")),
    "a drive list during a download": dict(unasked=message(2, 3, 0, b"D:l\0")),
    "a drive list inside a listing": dict(interlude=message(2, 3, 0, b"D:l\0")),
}


@pytest.mark.parametrize("case", list(UNASKED))
def test_listings_not_asked_for_are_not_opened(tmp_path, case):
    remote = tmp_path / "remote"
    remote.mkdir()
    (remote / "a.txt").write_bytes(b"remote a")
    (remote / "x.txt").write_bytes(b"remote x")
    Server = type("Server", (ScriptedReplies,), UNASKED[case])

    rc, out, events, code, srv = run_peer(
        tmp_path, ["access", "list", "C:\\", "get", "a.txt", "get", "x.txt"], server=Server)
    assert code == 0, srv.report()
    assert rc == 0, "\n".join(out)
    assert not any("planted.txt" in l for l in out), "\n".join(out)
    assert [l for l in out if l.startswith("FOLDER ")] == ["FOLDER ", "FOLDER C:\\"], "\n".join(out)
    assert statuses(out).count("> Browsing The Remote Directory. Please Wait...") == 1
    assert "DRIVE C:" in out and "DRIVE D:" not in out
    assert (tmp_path / "local" / "a.txt").read_bytes() == b"remote a"
    assert (tmp_path / "local" / "x.txt").read_bytes() == b"remote x"
    # Both requests went to the folder the user listed.
    assert [e[1] for e in events if e[0] == "download-request"] == ["C:\\a.txt", "C:\\x.txt"]


def test_a_listing_path_of_nuls_alone_stays_in_the_folder_asked_for(tmp_path):
    class Server(ScriptedReplies):
        def list_folder(self, remote):
            self.events.append(("list", remote))
            self.s.send_raw(message(2, 1, 0, b"\0" * 8) + message(2, 2, 0, find_data("n.txt", False, 3, 0))
                            + message(2, 0, 0), "a listing whose path is NULs")

    rc, out, events, code, srv = run_peer(tmp_path, ["access", "list", "C:\\"], server=Server)
    assert code == 0, srv.report()
    assert rc == 0, "\n".join(out)
    assert "ENTRY n.txt 3 0" in out
    assert [l for l in out if l.startswith("FOLDER ")][-1] == "FOLDER C:\\"
