#!/usr/bin/env python3
"""Where a viewer's CPU goes in one end-to-end run.

Runs bench/e2e/run.sh for one scenario, encoding and viewer, samples the whole machine with
perf (cpu-clock, call graphs) for a window in the middle of the run, and splits the viewer
process's samples: the codec libraries (libjpeg-turbo, zlib, ISA-L, zstd...; linked into
KEBviewer.exe, shared libraries for TigerVNC's viewer), the viewer's own code (for ours,
with the memcpy and memset it calls in Wine's msvcrt.dll apart), the layers under it (for
ours: Wine's other DLLs and Unix libraries, with the C library and Xlib they call;
for TigerVNC's: the C library, Xlib and pixman), and the kernel by cause (TCP receive,
the request and reply pipes of the wineserver, futexes...). Each share is given in ms per
Mpixel of what the server sent in the window, and each viewer thread's busy fraction.

    bench/e2e/profile.py pictures hextile keb [--seconds 30] [--window 10]

The viewer's own code is told apart from the libraries linked into KEBviewer.exe by the
executable's symbol table (build/mingw/KEBviewer.exe, which run.sh runs).
"""
import argparse
import bisect
import collections
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
EXE = ROOT / "build/mingw/KEBviewer.exe"
IMAGE_BASE = 0x140000000

# The codec libraries linked into KEBviewer.exe: their symbols (local labels of ISA-L's
# assembly included) tell their code apart from ours.
CODEC_ARCHIVES = [ROOT / "build/deps-mingw/lib" / n for n in ("libjpeg.a", "libisal.a", "libzstd.a", "liblzma.a",
                                                              "liblzo2.a")] + [Path("/usr/x86_64-w64-mingw32/lib/libz.a")]
KERNEL_CAUSES = (
    ("anon_pipe_write", "kernel: request pipe to the wineserver"),
    ("anon_pipe_read", "kernel: reply pipe from the wineserver"),
    ("tcp_recvmsg", "kernel: TCP receive (copy into the process)"),
    ("tcp_sendmsg", "kernel: TCP send"),
    ("futex", "kernel: futex (threads waking threads)"),
    ("unix_stream", "kernel: unix sockets (X server, wineserver file descriptors)"),
    ("exc_page_fault", "kernel: page faults"),
    ("do_sys_poll", "kernel: poll"),
    ("writev", "kernel: writev (X server or wineserver)"),
)


def codec_symbols():
    nm = shutil.which("x86_64-w64-mingw32-nm")
    names = set()
    for archive in CODEC_ARCHIVES:
        out = subprocess.run([nm, "--defined-only", str(archive)], capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "tT":
                names.add(parts[2])
    return names


def exe_symbols():
    nm = shutil.which("x86_64-w64-mingw32-nm")
    out = subprocess.run([nm, "--defined-only", str(EXE)], capture_output=True, text=True, check=True).stdout
    syms = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tT":
            syms.append((int(parts[0], 16), parts[2]))
    syms.sort()
    return [a for a, _ in syms], [s for _, s in syms]


def viewer_pattern(viewer):
    return "KEBviewer.exe" if viewer.startswith("keb") else "vncviewer"


def symbol_at(ip, addrs, names):
    """The symbol of KEBviewer.exe that holds ip (perf gives it from the image base or whole)."""
    a = int(ip, 16)
    a = a + IMAGE_BASE if a < IMAGE_BASE else a
    i = bisect.bisect_right(addrs, a) - 1
    return names[i] if i >= 0 else ""


def classify(chain, ours, codec):
    """chain: [(ip, symbol, dso)], innermost first; KEBviewer.exe's symbols already resolved."""
    _, sym, dso = chain[0]
    if "kernel.kallsyms" in dso:
        joined = " ".join(s for _, s, _ in chain)
        for marker, cause in KERNEL_CAUSES:
            if marker in joined:
                return cause
        return "kernel: other"
    if ours:
        if "KEBviewer.exe" in dso:
            if sym in codec:
                return "codec libraries"
            if sym.startswith(("pthread_", "__", "_pthread", "mingw")):
                return "runtime (winpthreads, CRT)"
            return "viewer's own code"
        if "msvcrt.dll" in dso:
            # The C runtime that KEBviewer.exe calls (memcpy, memset...): our copies, in Wine's DLL.
            return "msvcrt.dll (memcpy and the like, called by our code)"
        return "Wine (DLLs, Unix side, and the C library and Xlib under it)"
    for lib in ("libjpeg", "libz.so", "libisal", "libzstd", "liblzma"):
        if lib in dso:
            return "codec libraries"
    if "vncviewer" in dso or "libfltk" in dso or "libstdc++" in dso:
        return "viewer's own code (with FLTK and the C++ library)"
    return "C library, Xlib, pixman and the rest"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("scenario")
    ap.add_argument("encoding")
    ap.add_argument("viewer", help="keb, keb-pre or tiger")
    ap.add_argument("--seconds", type=int, default=30, help="length of the run")
    ap.add_argument("--window", type=int, default=10, help="seconds sampled, in the middle of the run")
    ap.add_argument("--details", action="store_true", help="the top symbols of each share")
    args = ap.parse_args()
    if args.window + 8 > args.seconds:
        ap.error("the run must be at least 8 s longer than the window")
    if not shutil.which("perf"):
        sys.exit("perf is needed (Debian: linux-perf)")

    data = Path("/tmp/keb-profile-%s-%s-%s.data" % (args.scenario, args.encoding, args.viewer))
    run = subprocess.Popen([str(ROOT / "bench/e2e/run.sh"), "--seconds", str(args.seconds), "--reps", "1",
                            "--scenarios", args.scenario, "--encodings", args.encoding, "--viewers", args.viewer],
                           cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    pattern = viewer_pattern(args.viewer)
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline and run.poll() is None:
        if subprocess.run(["pgrep", "-f", pattern], capture_output=True).returncode == 0:
            break
        time.sleep(0.2)
    else:
        sys.exit("the viewer did not start:\n" + (run.communicate()[0] or "")[-3000:])
    # The run measures from its own start; the window begins once the viewer has settled.
    time.sleep(min(5, (args.seconds - args.window) / 2))
    subprocess.run(["perf", "record", "-a", "-g", "-e", "cpu-clock", "-F", "999", "-o", str(data), "sleep",
                    str(args.window)], capture_output=True, check=True)
    out = run.communicate()[0]
    if run.returncode != 0:
        sys.exit(out[-3000:])
    line = next((l for l in out.splitlines() if l.startswith("run ")), None)
    m = re.search(r"([\d.]+) Mpx/s", line or "")
    if not m:
        sys.exit(out[-3000:])
    print(line)
    mpx = float(m.group(1)) * args.window

    ours = args.viewer.startswith("keb")
    addrs, names = exe_symbols() if ours else ([], [])
    codec = codec_symbols() if ours else set()
    script = subprocess.run(["perf", "script", "-i", str(data), "-F", "comm,tid,ip,sym,dso"], capture_output=True,
                            text=True).stdout
    shares = collections.Counter()
    details = collections.defaultdict(collections.Counter)
    threads = collections.Counter()
    others = collections.Counter()
    viewer_total = 0
    comm, tid, chain = None, None, []

    def flush():
        nonlocal viewer_total
        if not chain:
            return
        if pattern.startswith(comm[:15]) or comm.startswith(pattern[:15]):
            viewer_total += 1
            threads[tid] += 1
            ip, sym, dso = chain[0]
            if ours and "KEBviewer.exe" in dso:
                sym = symbol_at(ip, addrs, names)
                chain[0] = (ip, sym, dso)
            share = classify(chain, ours, codec)
            shares[share] += 1
            details[share][Path(dso.strip("()")).name + " " + sym[:70]] += 1
        else:
            others[comm] += 1

    for raw in script.splitlines():
        if not raw.strip():
            flush()
            comm, tid, chain = None, None, []
        elif not raw[0].isspace():
            parts = raw.split()
            comm, tid, chain = parts[0], parts[1], []
        else:
            parts = raw.split()
            if len(parts) >= 3:
                chain.append((parts[0], " ".join(parts[1:-1]), parts[-1]))
    flush()

    samples_per_s = 999.0
    print("viewer %s: %d samples in %d s, %.0f Mpixels sent; %.2f ms per Mpixel sampled"
          % (args.viewer, viewer_total, args.window, mpx, viewer_total / mpx))
    for share, n in shares.most_common():
        print("  %6.2f ms/Mpx  %5.1f%%  %s" % (n / mpx, 100.0 * n / viewer_total, share))
        if args.details:
            for d, k in details[share].most_common(5):
                print("                         %6d  %s" % (k, d))
    print("threads (busy share of one CPU):",
          ", ".join("%s %.0f%%" % (t, 100.0 * n / (samples_per_s * args.window)) for t, n in threads.most_common(6)))
    print("others (busy share of one CPU):",
          ", ".join("%s %.0f%%" % (c, 100.0 * n / (samples_per_s * args.window))
                    for c, n in others.most_common(8) if not c.startswith("swapper")))


if __name__ == "__main__":
    main()
