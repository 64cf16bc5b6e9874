"""Hostile archives, built field by field with struct: names that try to leave the
extraction folder, names cut at the path limit, headers that disagree or lie, truncated
archives, a misplaced central directory, batches of 64 entries, an end record across the
8 KiB search blocks, and broken Huffman tables. Nothing may be written outside the
folder; result codes are checked against a table and, where both apply, against unzip."""
import os
import struct
import uuid
import zipfile

import pytest

from conftest import UNDER_WINE, Entry, all_paths, keb, make_zip, raw_deflate, run


@pytest.fixture
def sandbox(tmp_path):
    """work/ three levels down, so that "../" names have somewhere to go."""
    work = tmp_path / 'a' / 'b' / 'work'
    work.mkdir(parents=True)
    return tmp_path, work


def outside(root, work):
    """Every path under root other than the archives, our out*/ and unzip's ref*/."""
    found = set()
    for rel in all_paths(root):
        p = os.path.join(root, rel)
        inside = os.path.relpath(p, work)
        top = inside.split(os.sep)[0]
        if not inside.startswith('..') and (top.endswith('.zip') or top.startswith('out') or top.startswith('ref')):
            continue
        if os.path.isdir(p) and os.path.commonpath([p, str(work)]) == p:
            continue   # a parent of work/
        found.add(rel)
    return found


ABSOLUTE = '/tmp/keb-absolute-' + uuid.uuid4().hex

# (host system, stored name, pathMode option, expected path under out/ or None, code)
NAMES = [
    (3, '../evil1', [], 'evil1', 0),
    (3, '../../../../../../../../tmp/evil2', [], 'tmp/evil2', 0),
    (3, 'a/../../evil3', [], 'a/evil3', 0),
    (3, ABSOLUTE, [], ABSOLUTE.lstrip('/'), 1),
    (3, '//server/share/evil5', [], 'server/share/evil5', 1),
    (0, '..\\..\\evil6', [], 'evil6', 1),
    (0, '\\abs\\evil7', [], 'abs/evil7', 1),
    (0, 'C:\\evil8', [], 'C_/evil8', 1),
    (3, 'C:/evil9', [], 'C_/evil9', 0),
    (3, '.../evil10', [], 'evil10', 0),
    (3, '. ./evil11', [], 'evil11', 0),
    (3, 'a/.. /evil12', [], 'a/evil12', 0),
    (3, 'evil13/..', [], None, 2),
    (3, 'sub/./../../evil15', [], 'sub/evil15', 0),
    (3, '..\\evil16', [], '.._evil16', 0),
    (3, '../evil17', ['-:'], None, 1),
    (3, 'a/../../evil18', ['-:'], None, 1),
    (3, 'a/../evil19', ['-:'], 'evil19', 0),
    (3, 'CON/evil20', [], '_CON/evil20' if UNDER_WINE else 'CON/evil20', 0),
    (3, 'aux.txt', [], '_aux.txt' if UNDER_WINE else 'aux.txt', 0),
    # Windows takes the superscript digits (one byte each in the ANSI code page) as device
    # numbers too; stored raw, they reach the file functions as those bytes.
    (3, 'COM\xb9', [], '_COM\u00b9' if UNDER_WINE else os.fsdecode(b'COM\xb9'), 0),
    (3, 'sub/LPT\xb3.txt', [], 'sub/_LPT\u00b3.txt' if UNDER_WINE else os.fsdecode(b'sub/LPT\xb3.txt'), 0),
    (3, 'com1 .txt', [], '_com1 .txt' if UNDER_WINE else 'com1 .txt', 0),
    (3, 'COM\xb9x', [], 'COM\u00b9x' if UNDER_WINE else os.fsdecode(b'COM\xb9x'), 0),   # a plain name
]


@pytest.mark.parametrize('host,name,opts,expected,code', NAMES, ids=[n[1] for n in NAMES])
def test_names_never_leave_the_folder(sandbox, host, name, opts, expected, code):
    root, work = sandbox
    (work / 'a.zip').write_bytes(make_zip([Entry(name, b'payload', host=host)]))
    rc, out = keb(['-q', '2', *opts, '-d', 'out', 'a.zip'], work)
    assert outside(root, work) == set(), out
    assert not os.path.exists(ABSOLUTE)
    assert rc == code, out
    if expected is None:
        assert not any(os.path.isfile(os.path.join(work, 'out', p)) for p in all_paths(work / 'out')), out
    else:
        assert (work / 'out' / expected).read_bytes() == b'payload', out


def test_cut_names_do_not_merge(sandbox):
    root, work = sandbox
    base = 'd' * 100 + '/' + 'e' * 100 + '/' + 'f' * 80
    entries = [Entry(base + '-first-and-long', b'first'), Entry(base + '-second-and-long', b'second'),
               Entry('x' * 300, b'long single component')]
    (work / 'a.zip').write_bytes(make_zip(entries))
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    assert outside(root, work) == set()
    files = [p for p in all_paths(work / 'out') if os.path.isfile(work / 'out' / p)]
    contents = sorted((work / 'out' / p).read_bytes() for p in files)
    # The first cut name is written; the second, which would land on it, is skipped.
    # (Under Wine the whole path is beyond what the A functions take: nothing is written.)
    assert b'second' not in contents, out
    assert UNDER_WINE or b'first' in contents, out
    assert 'filename too long--truncating' in out
    assert rc in (1, 50), out   # a 259-character component may exceed the file system's limit


def test_headers_that_disagree(sandbox):
    root, work = sandbox
    entries = [
        Entry('ok.txt', b'central name wins', local_name=b'../../evil-local'),
        Entry('method.txt', b'x' * 1000, method=8, local_method=0),   # the local method counts
        Entry('after.txt', b'still extracted'),
    ]
    (work / 'a.zip').write_bytes(make_zip(entries))
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    ref_rc, _ = run(['unzip', '-q', '-d', 'ref', 'a.zip'], work)
    assert outside(root, work) == set()
    assert run(['diff', '-r', 'out', 'ref'], work)[0] == 0
    assert (work / 'out' / 'ok.txt').read_bytes() == b'central name wins'
    assert 'mismatching "local" filename' in out
    assert 'ucsize 1000 <> csize 11 for STORED entry' in out
    assert rc == ref_rc == 2, out


def test_sizes_that_lie(sandbox):
    root, work = sandbox
    data = bytes(range(256)) * 40
    entries = [
        Entry('huge-claim.bin', data, usize=0x7FFFFFF0),                 # deflated: ends by itself
        Entry('stored-overrun.bin', b'stored', method=0, csize=0xFFFFFFF0, usize=0xFFFFFFF0),
        Entry('after.txt', b'fine'),
    ]
    (work / 'a.zip').write_bytes(make_zip(entries))
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    assert outside(root, work) == set()
    # No file is left at a size the archive merely claims.
    assert (work / 'out' / 'huge-claim.bin').read_bytes() == data
    assert os.path.getsize(work / 'out' / 'stored-overrun.bin') < 100000
    assert rc == 2, out


def test_zip64_entry_is_skipped(sandbox):
    root, work = sandbox
    entries = [Entry('big.bin', b'not really big', method=0, version=45, csize=0xFFFFFFFF, usize=0xFFFFFFFF),
               Entry('small.txt', b'small')]
    (work / 'a.zip').write_bytes(make_zip(entries))
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    assert rc == 81, out
    assert 'need PK compat. v4.5' in out
    assert (work / 'out' / 'small.txt').read_bytes() == b'small'


def good_archive():
    return make_zip([Entry('e%02d.txt' % i, (b'entry %d ' % i) * (i + 1)) for i in range(5)])


@pytest.mark.parametrize('keep', [10, 40, 100, 150, -30, -10])
def test_truncated_archives(sandbox, keep):
    root, work = sandbox
    data = good_archive()
    (work / 'a.zip').write_bytes(data[:keep])
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    ref_rc, _ = run(['unzip', '-q', '-d', 'ref', 'a.zip'], work)
    assert rc == ref_rc == 9, out
    assert outside(root, work) == set()


def test_bad_central_directory_offset(sandbox):
    root, work = sandbox
    # The offset is wrong: the end record's position still tells where the directory is.
    # (Debian's unzip gives up here: its overlap check runs out of memory.)
    (work / 'a.zip').write_bytes(make_zip([Entry('a.txt', b'alpha'), Entry('b.txt', b'beta')], cd_offset=7))
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    assert rc == 2, out
    assert 'attempting to re-compensate' in out
    assert (work / 'out' / 'a.txt').read_bytes() == b'alpha'
    assert (work / 'out' / 'b.txt').read_bytes() == b'beta'
    # Nothing at all where the record points, and no way to compensate.
    data = bytearray(make_zip([Entry('a.txt', b'alpha')]))
    cd = struct.unpack_from('<I', data, len(data) - 6)[0]
    data[cd:cd + 4] = b'XXXX'
    (work / 'b.zip').write_bytes(bytes(data))
    rc, out = keb(['-d', 'out2', 'b.zip'], work)
    ref_rc, _ = run(['unzip', '-q', '-d', 'ref2', 'b.zip'], work)
    assert rc == ref_rc == 3, out


@pytest.mark.parametrize('count', [64, 65])
def test_batches_of_64(sandbox, count):
    root, work = sandbox
    (work / 'a.zip').write_bytes(make_zip([Entry('f%03d' % i, b'%d' % (i * i)) for i in range(count)]))
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    ref_rc, _ = run(['unzip', '-q', '-d', 'ref', 'a.zip'], work)
    assert rc == ref_rc == 0, out
    assert run(['diff', '-r', 'out', 'ref'], work)[0] == 0


def seventy_behind_a_prefix(offsets):
    """70 entries after 100 bytes of something else. 'relative': the archive was simply
    put behind the prefix; 'absolute': its entries' offsets count the prefix while the end
    record's does not, so the extractor re-compensates at the first local header.
    'missing': no prefix, but the end record puts the central directory 100 bytes later
    than it is, so the extra count is negative until the first local header, which would
    lie before the file's start, makes the extractor re-compensate."""
    entries = [Entry('f%03d.txt' % i, b'%d' % (i * i), method=0) for i in range(70)]
    if offsets == 'missing':
        plain = make_zip(entries)
        central = struct.unpack('<I', plain[-6:-2])[0]
        return entries, make_zip(entries, cd_offset=central + 100)
    if offsets == 'absolute':
        at = 100
        for e in entries:
            e.offset = at
            at += 30 + len(e.name) + len(e.data)
    return entries, make_zip(entries, prefix=b'#' * 100)


@pytest.mark.parametrize('offsets,code', [('relative', 1), ('absolute', 2), ('missing', 2)])
def test_seventy_entries_behind_a_prefix(sandbox, offsets, code):
    root, work = sandbox
    entries, data = seventy_behind_a_prefix(offsets)
    (work / 'a.zip').write_bytes(data)
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    # Every entry is written, past the first batch of 64 too.
    assert sorted(os.listdir(work / 'out')) == [e.name.decode() for e in entries], out
    for e in entries:
        assert (work / 'out' / e.name.decode()).read_bytes() == e.data
    assert rc == code, out
    assert 'expected central file header signature not found' not in out
    if offsets == 'relative':
        # The peers read the same archive to the same files. (With absolute offsets
        # Debian's unzip stops in its overlap check and Python's zipfile at the first
        # local header: there the entries themselves are the reference.)
        ref_rc, _ = run(['unzip', '-q', '-d', 'ref', 'a.zip'], work)
        assert ref_rc == code
        assert run(['diff', '-r', 'out', 'ref'], work)[0] == 0
        with zipfile.ZipFile(work / 'a.zip') as z:
            assert {i.filename: z.read(i) for i in z.infolist()} == {e.name.decode(): e.data for e in entries}
    else:
        assert 'attempting to re-compensate' in out
        if offsets == 'missing':
            assert 'missing 100 bytes in zipfile' in out


@pytest.mark.parametrize('shift', range(-24, 4))
def test_end_record_across_the_search_blocks(sandbox, shift):
    root, work = sandbox
    entries = [Entry('pad.txt', b'padding')]
    plain = make_zip(entries)
    end_at = len(plain) - 22
    prefix = b'#' * (8192 + shift - end_at)
    data = make_zip(entries, prefix=prefix, comment=b'c' * 40)
    assert data.rfind(b'PK\x05\x06') == 8192 + shift
    (work / 'a.zip').write_bytes(data)
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    ref_rc, _ = run(['unzip', '-q', '-d', 'ref', 'a.zip'], work)
    assert rc == ref_rc == 1, out       # the prefix is warned about
    assert (work / 'out' / 'pad.txt').read_bytes() == b'padding'


def bits(fields):
    """Packs (value, bit count) pairs LSB first."""
    acc = n = 0
    out = bytearray()
    for value, count in fields:
        for i in range(count):
            acc |= ((value >> i) & 1) << n
            n += 1
            if n == 8:
                out.append(acc)
                acc = n = 0
    if n:
        out.append(acc)
    return bytes(out) + b'\0' * 8


def fixed_code(sym):
    """A fixed-Huffman literal/length code as (value, length), first bit first."""
    if sym < 144:
        code, n = 0x30 + sym, 8
    elif sym < 256:
        code, n = 0x190 + sym - 144, 9
    elif sym < 280:
        code, n = sym - 256, 7
    else:
        code, n = 0xC0 + sym - 280, 8
    return [((code >> (n - 1 - i)) & 1, 1) for i in range(n)]


BROKEN = {
    'over-subscribed': bits([(1, 1), (2, 2), (0, 5), (0, 5), (15, 4)] + [(1, 3)] * 19),
    'hlit-287': bits([(1, 1), (2, 2), (30, 5), (0, 5), (15, 4)] + [(4, 3)] * 19),
    'block-type-3': bits([(1, 1), (3, 2)]),
    'distance-too-far': bits([(1, 1), (1, 2)] + fixed_code(ord('a')) + fixed_code(257) +
                             [(0, 1), (0, 1), (0, 1), (1, 1), (1, 1)] + fixed_code(256)),
    'distance-code-30': bits([(1, 1), (1, 2)] + fixed_code(ord('a')) * 4 + fixed_code(257) +
                             [(1, 1), (1, 1), (1, 1), (1, 1), (0, 1), (0, 14)] + fixed_code(256)),
    'stored-nlen': bytes([1, 5, 0, 5, 0]) + b'hello',
    'no-end-code': bits([(1, 1), (2, 2), (0, 5), (0, 5), (15, 4)] +
                                    [(0, 3)] * 3 + [(1, 3)] + [(0, 3)] * 15 +
                                    [(0, 1)] * 257 + [(0, 1)]),
}


@pytest.mark.parametrize('kind', sorted(BROKEN))
def test_broken_huffman_tables(sandbox, kind):
    root, work = sandbox
    entries = [Entry('broken.bin', b'anything at all', payload=BROKEN[kind]), Entry('after.txt', b'still here')]
    (work / 'a.zip').write_bytes(make_zip(entries))
    rc, out = keb(['-d', 'out', 'a.zip'], work)
    ref_rc, _ = run(['unzip', '-q', '-d', 'ref', 'a.zip'], work)
    assert rc == ref_rc == 2, out
    assert 'invalid compressed data to inflate' in out or 'bad CRC' in out
    assert (work / 'out' / 'after.txt').read_bytes() == b'still here'
    assert outside(root, work) == set()
