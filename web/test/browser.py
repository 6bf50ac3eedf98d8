#!/usr/bin/env python3
"""web/test/browser.py WEB NATIVE OUT: the page in headless Chromium against
the native renderer.

WEB is the built page (build-web), NATIVE the native build (build: its
molvern-render and data/, built here first if they are missing or out of
date), OUT a directory for the artefacts (the canvas's last frame as
canvas.png, the browser's console logs, the native build's output).

1. The deterministic run (?render), played twice in the page: it must
   reach the end mark; at frames sampled in every scene (its first frame
   and its middle one) and at the last, its hash must equal the hash of the
   native renderer's picture of that frame (molvern-render --png); the hash
   of its first ten seconds of sound must equal that of the native render's
   samples; it ends on the same frame as the native run; playing again
   gives every frame and the sound once more.
2. The live page (?start&capture), with the autoplay flag so that its sound
   starts without a click: it must reach the end mark, hand Web Audio the
   native render's first ten seconds of samples, and keep 35 frames a
   second (measured by the page and printed); a key pressed on the page
   ends a live run with the key's closing text, and "play again" starts a
   new one, in a 1024 x 768 frame where the picture is shown at twice its
   size.
3. The page's layout in windows of several sizes; its icon (nothing it
   asks for is missing); the server's gzip, caching and address; the data
   package without the data tree's strays.
4. Bad input: no data package, a cut one, and a browser without
   WebAssembly each give their message in the page.

Ends with "N passed, N failed".
"""
import base64
import concurrent.futures
import gzip
import http.client
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

FPS = 35
RATE = 44100


def fnv1a64(data, h=0xCBF29CE484222325):
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def png_pixels(path):
    """The 8-bit RGB or RGBA pixels of a PNG, rows unfiltered, as bytes."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path + ": not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    assert depth == 8 and colour in (2, 6), path + ": not 8-bit RGB"
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    out = bytearray(height * stride)
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                row[i] = (row[i] + row[i - bpp]) & 255
        elif kind == 2:
            row = bytearray((a + b) & 255 for a, b in zip(row, prev))
        elif kind == 3:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out[y * stride:(y + 1) * stride] = row
        prev = row
    return width, height, bpp, bytes(out)


def picture_hash(path):
    """FNV-1a-64 of the picture in the display's layout (blue, green, red)."""
    width, height, bpp, px = png_pixels(path)
    assert (width, height) == (512, 384), path + ": not 512 x 384"
    bgr = bytearray(width * height * 3)
    bgr[0::3] = px[2::bpp]
    bgr[1::3] = px[1::bpp]
    bgr[2::3] = px[0::bpp]
    return fnv1a64(bgr)


class Server:
    """web/serve.py on ROOT; requests holds its log of requests, one
    "request METHOD PATH STATUS ENCODING" line each."""

    def __init__(self, root):
        here = os.path.dirname(os.path.abspath(__file__))
        self.proc = subprocess.Popen([sys.executable, os.path.join(here, "..", "serve.py"), root, "0", "--log"],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"(http://127\.0\.0\.1:(\d+)/molvern\.html)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("the server did not say where it serves: " + line)
        self.url = m.group(1)
        self.port = int(m.group(2))
        self.requests = []
        self.reader = threading.Thread(target=lambda: self.requests.extend(self.proc.stdout), daemon=True)
        self.reader.start()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def chromium(url, log_path, timeout, profile, exits=1, size=None, until=None):
    """Runs headless Chromium on url (in a window of size, "W,H") until the
    page has printed "exit N" on its console exits times, or "error ...", or
    a line that matches until (or timeout); returns the console lines and
    the seconds taken."""
    args = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--autoplay-policy=no-user-gesture-required",
            "--enable-logging=stderr", "--v=0", url]
    if size:
        args.insert(1, "--window-size=" + size)
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    lines = []
    start = time.monotonic()
    with open(log_path, "w") as log:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, errors="replace",
                                start_new_session=True)
        console = re.compile(r':INFO:CONSOLE[^\]]*\] "(.*)", source: ')
        try:
            deadline = start + timeout
            for raw in proc.stderr:
                m = console.search(raw)
                if m:
                    line = m.group(1)
                    lines.append(line)
                    log.write((line if not line.startswith("shot ") else "shot (canvas.png)") + "\n")
                    exits -= line.startswith("exit ")
                    if exits == 0 or line.startswith("error ") or (until and re.match(until, line)):
                        break
                if time.monotonic() > deadline:
                    lines.append("timeout")
                    break
        finally:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
    return lines, time.monotonic() - start


def build_native(native, out):
    """Builds molvern-render and the data tree in the native build NATIVE
    (nothing when they are up to date); the output goes to OUT."""
    if not os.path.isfile(os.path.join(native, "CMakeCache.txt")):
        sys.exit("web/test/browser.py: %s is not a configured native build; make one with "
                 "cmake -S . -B %s (./molvern.sh web does)" % (native, native))
    log = os.path.join(out, "native-build.log")
    print("building molvern-render and the data tree in %s (output in %s)" % (native, log), flush=True)
    jobs = str(min(os.cpu_count() or 2, 8))
    with open(log, "w") as f:
        built = subprocess.run(["cmake", "--build", native, "-j", jobs, "--target", "molvern-render", "assets"],
                               stdout=f, stderr=subprocess.STDOUT)
    if built.returncode != 0:
        with open(log) as f:
            sys.stderr.write(f.read()[-4000:])
        sys.exit("web/test/browser.py: the native build failed; its output is above and in " + log)


def runs_of(lines):
    """The console lines of each run in the page, split after each "exit N"."""
    runs = [[]]
    for line in lines:
        runs[-1].append(line)
        if line.startswith("exit "):
            runs.append([])
    return runs


def framed_copy(web, tmp):
    """A copy of the page with frame.html, which shows the page at
    frame.html?W,H,QUERY in a frame of exactly W x H pixels (a browser
    window's size includes its own parts)."""
    d = tempfile.mkdtemp(dir=tmp)
    for f in ("molvern.html", "molvern.js", "molvern.wasm", "molvern.data"):
        shutil.copy(os.path.join(web, f), d)
    with open(os.path.join(d, "frame.html"), "w") as f:
        f.write('<!doctype html><body style="margin:0"><script>\n'
                'var a = location.search.slice(1).split(","), i = document.createElement("iframe");\n'
                'i.width = a[0]; i.height = a[1]; i.style.border = "0"; i.allow = "autoplay; fullscreen";\n'
                'i.src = "molvern.html?" + a.slice(2).join(","); document.body.appendChild(i);\n'
                '</script>\n')
    return d


def fetch(port, path, headers):
    """One GET on 127.0.0.1:port: status, headers (lower-case names), body."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        c.request("GET", path, headers=headers)
        r = c.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        c.close()


def native_frame(render, data, frame, tmp):
    """The native renderer's picture hash of one frame, and its report."""
    d = tempfile.mkdtemp(dir=tmp)
    out = subprocess.run([render, "--y4m", "--from", "%.6f" % (frame / FPS), "--to", "%.6f" % ((frame + 1) / FPS),
                          "--png", d, os.path.join(d, "video")], cwd=data, capture_output=True, text=True)
    png = os.path.join(d, "%05d.png" % frame)
    h = picture_hash(png) if out.returncode == 0 and os.path.exists(png) else None
    shutil.rmtree(d)
    return h, out.stdout + out.stderr


def native_audio(render, data, tmp):
    d = tempfile.mkdtemp(dir=tmp)
    subprocess.run([render, "--y4m", "--to", "10", os.path.join(d, "video")], cwd=data, check=True,
                   capture_output=True)
    with open(os.path.join(d, "video.wav"), "rb") as f:
        samples = f.read()[44:]
    shutil.rmtree(d)
    assert len(samples) == 10 * RATE * 4, "the native render's ten seconds are %d bytes" % len(samples)
    return fnv1a64(samples)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: web/test/browser.py WEB NATIVE OUT")
    web, native, out = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(out, exist_ok=True)
    build_native(native, out)
    render = os.path.join(native, "molvern-render")
    data = os.path.join(native, "data")
    results = []

    def check(name, ok, detail=""):
        ok = bool(ok)
        results.append(ok)
        print(("ok   " if ok else "FAIL ") + name + (": " + detail if detail else ""), flush=True)

    tmp = tempfile.mkdtemp(prefix="molvern-web-")
    server = Server(web)
    try:
        pool = concurrent.futures.ThreadPoolExecutor(4)
        audio_native = pool.submit(native_audio, render, data, tmp)

        # 1. The deterministic run, and the same once more with "play again".
        lines, took = chromium(server.url + "?render&replay", os.path.join(out, "render-console.txt"), 900,
                               os.path.join(tmp, "profile-render"), exits=2)
        played = []
        for run in runs_of(lines)[:2]:
            frames = {}
            audio = end = shot = None
            for line in run:
                m = re.fullmatch(r"frame (\d+) ([0-9a-f]{16})", line)
                if m:
                    frames[int(m.group(1))] = int(m.group(2), 16)
                elif line.startswith("audio "):
                    audio = line.split()[2]
                elif line.startswith("end "):
                    end = line
                elif line.startswith("shot data:image/png;base64,"):
                    shot = base64.b64decode(line[len("shot data:image/png;base64,"):])
            played.append((frames, audio, end, shot))
        frames, audio, end, shot = played[0]
        again = played[1] if len(played) > 1 else ({}, None, None, None)
        if shot:
            with open(os.path.join(out, "canvas.png"), "wb") as f:
                f.write(shot)
        errors = [line for line in lines if line.startswith(("error ", "stderr ", "timeout"))]
        check("deterministic run reaches the end mark", end == "end mark" and not errors,
              "%d frames in %.1f s%s" % (len(frames), took, "; " + "; ".join(errors) if errors else ""))
        count = len(frames)
        check("deterministic run numbers its frames from 0 without a gap", sorted(frames) == list(range(count)))
        check("the last frame is kept as canvas.png", shot is not None)

        # Where the native run puts each scene: from its report of a run
        # that writes only the web run's last frame.
        last_hash, report = native_frame(render, data, count - 1, tmp)
        scenes = {int(s): (int(a), int(b)) for s, a, b in
                  re.findall(r"scene +(\d+): frames +(\d+) to +(\d+)", report)}
        ended = re.search(r"ended by the end mark", report) is not None
        check("native run ends on the same frame by the end mark", ended and
              scenes.get(10, (0, -1))[1] == count - 1, "native scenes %s" % scenes)
        check("all ten scenes are drawn", sorted(scenes) == list(range(1, 11)))
        sample = sorted({f for a, b in scenes.values() for f in (a, (a + b) // 2)} | {0})
        jobs = {f: pool.submit(native_frame, render, data, f, tmp) for f in sample}
        native_hash = {f: j.result()[0] for f, j in jobs.items()}
        native_hash[count - 1] = last_hash
        wrong = ["frame %d: web %s native %s" % (f, "%016x" % frames[f] if f in frames else "none",
                                                  "%016x" % native_hash[f] if native_hash[f] is not None else "none")
                 for f in sorted(native_hash) if frames.get(f) != native_hash[f]]
        check("sampled frame hashes equal the native renderer's (%d frames over the ten scenes)" % len(native_hash),
              not wrong, "; ".join(wrong))
        want = "%016x" % audio_native.result()
        check("first ten seconds of sound equal the native render's samples", audio == want,
              "web %s native %s" % (audio, want))
        differ = [f for f in sorted(set(frames) | set(again[0])) if frames.get(f) != again[0].get(f)]
        check("playing again in the page gives every frame and the sound once more",
              frames and not differ and again[1:3] == (audio, end),
              "%d frames, then %d; first different frame %s; sound %s, then %s; %s, then %s" %
              (len(frames), len(again[0]), differ[0] if differ else "none", audio, again[1], end, again[2]))

        # 2. The live page, sound playing.
        lines, took = chromium(server.url + "?start&capture", os.path.join(out, "live-console.txt"), 600,
                               os.path.join(tmp, "profile-live"))
        errors = [line for line in lines if line.startswith(("error ", "stderr ", "timeout"))]
        total = next((line for line in lines if line.startswith("live total ")), "")
        m = re.search(r"live total (\d+) frames in ([\d.]+) s: ([\d.]+) fps; audio blocks (\d+), late (\d+)", total)
        check("live page plays to its end and exits with status 0", "exit 0" in lines and not errors and m,
              "; ".join(errors) or total)
        live_audio = next((line.split()[2] for line in lines if line.startswith("audio ")), None)
        check("live page hands Web Audio the native render's first ten seconds", live_audio == want,
              "web %s native %s" % (live_audio, want))
        if m:
            fps = float(m.group(3))
            # The pace is 35; a machine busy with other work may cost a few
            # frames, which is not what this check is after.
            check("live page keeps 35 frames a second", fps >= 33.0,
                  "%s frames in %s s, %.2f fps; %s audio blocks, %s late" % (m.group(1), m.group(2), fps,
                                                                            m.group(4), m.group(5)))

        # A key ends the live run as it does natively: after the frame it
        # came in, with the banner and the key's closing text.  Then "play
        # again" starts a new run, sound and all, in the same page; both in
        # a frame of 1024 x 768, where the picture must get twice its size.
        framed = framed_copy(web, tmp)
        framed_server = Server(framed)
        try:
            lines, _ = chromium(framed_server.url.replace("molvern.html", "frame.html") +
                                "?1024,768,start&keyafter=100&replay&layout",
                                os.path.join(out, "key-console.txt"), 120, os.path.join(tmp, "profile-key"),
                                exits=2, size="1200,1000")
        finally:
            framed_server.stop()
        key_runs = []
        for run in runs_of(lines)[:2]:
            said = [line[len("stdout "):] for line in run if line.startswith("stdout ")]
            m = re.search(r"live total (\d+) frames.*audio blocks (\d+)",
                          next((line for line in run if line.startswith("live total ")), ""))
            key_runs.append(("exit 0" in run and said[-1:] == ["You pushed dah fuckin' button..."] and m and
                             100 <= int(m.group(1)) <= 102 and int(m.group(2)) > 0,
                             "; ".join(said[-2:]) + ("; %s frames, %s audio blocks" % m.groups() if m else "")))
        key_runs += [(False, "no run")] * (2 - len(key_runs))
        check("a key on the page ends the live run with the closing text", *key_runs[0])
        check("play again starts a new live run in the page, with its sound", *key_runs[1])
        layouts = [line for line in lines if line.startswith("layout ")]
        check("at 1024 x 768 the demo is shown at 1024 x 768, the log beneath it",
              layouts and all(" canvas 1024 768 0 0 log beneath " in line for line in layouts),
              "; ".join(sorted(set(layouts))))

        # 3. The page's layout: the log beside the picture only where that
        # costs the picture nothing.
        framed_server = Server(framed)
        try:
            for w, h, want_canvas, want_log in [(1024, 768, "1024 768", "beneath"), (800, 600, "512 384", "beneath"),
                                                (1920, 1080, "1024 768", "beside"), (1366, 768, "1024 768", "beneath"),
                                                (400, 300, "400 300", "beneath")]:
                lines, _ = chromium(framed_server.url.replace("molvern.html", "frame.html") + "?%d,%d,layout" % (w, h),
                                    os.path.join(out, "layout-console.txt"), 30, os.path.join(tmp, "profile-layout"),
                                    size="2000,1300", until="layout ")
                got = next((line for line in lines if line.startswith("layout ")), "")
                m = re.fullmatch(r"layout window (\d+) (\d+) canvas (\d+ \d+) \d+ \d+ log (\w+) open", got)
                check("in a window of %d x %d the picture is %s, the log %s it" % (w, h, want_canvas, want_log),
                      m and m.groups() == (str(w), str(h), want_canvas, want_log), got)
        finally:
            framed_server.stop()

        with open(os.path.join(web, "molvern.html")) as f:
            icon = re.search(r'<link rel="icon"[^>]* href="data:image/svg\+xml,', f.read())
        missing = sorted({line.strip() for line in server.requests if line.split()[3:4] == ["404"]})
        check("the page has an icon and nothing it asks for is missing", icon and not missing,
              "; ".join(missing) or ("" if icon else "no icon"))

        # The server: gzip where the browser takes it, the bytes as they are
        # otherwise; each answer kept but asked about again (its tag, 304
        # when the file is unchanged); reachable at 127.0.0.1 only.
        plain = packed = 0
        wrong, uncached = [], []
        for f in ("molvern.html", "molvern.js", "molvern.wasm", "molvern.data"):
            with open(os.path.join(web, f), "rb") as g:
                body = g.read()
            status, head, got = fetch(server.port, "/" + f, {"Accept-Encoding": "gzip, deflate"})
            if status != 200 or head.get("content-encoding") != "gzip" or gzip.decompress(got) != body:
                wrong.append("%s gzipped: %d %s" % (f, status, head.get("content-encoding")))
            packed += len(got)
            status2, head2, got2 = fetch(server.port, "/" + f, {})
            if status2 != 200 or "content-encoding" in head2 or got2 != body:
                wrong.append("%s as it is: %d %s" % (f, status2, head2.get("content-encoding")))
            plain += len(got2)
            tag = head.get("etag", "")
            status3, _, got3 = fetch(server.port, "/" + f, {"Accept-Encoding": "gzip", "If-None-Match": tag})
            if not tag or head.get("cache-control") != "no-cache" or status3 != 304 or got3:
                uncached.append("%s: tag %s, %s, then %d with %d bytes" % (f, tag or "none",
                                                                           head.get("cache-control"), status3, len(got3)))
        check("the server sends gzip to a browser that takes it, the bytes as they are otherwise",
              not wrong and packed < plain, "; ".join(wrong) or "%d bytes gzipped, %d as they are" % (packed, plain))
        check("the server's answers are kept and asked about again (ETag, no-cache, 304)", not uncached,
              "; ".join(uncached))
        try:
            socket.create_connection(("127.0.0.2", server.port), timeout=5).close()
            elsewhere = "answered at 127.0.0.2"
        except OSError:
            elsewhere = ""
        check("the server answers at 127.0.0.1 only", not elsewhere, elsewhere)

        with open(os.path.join(web, "molvern.js")) as f:
            packed_files = set(re.findall(r'"filename":\s*"([^"]+)"', f.read()))
        strays = sorted(packed_files & {"/short.xm", "/short-last.xm", "/.stamp"} |
                        {n for n in packed_files if n.endswith(".png")})
        check("the data package holds the demo's files without the data tree's strays",
              "/molvern6.xm" in packed_files and not strays, "%d files; %s" % (len(packed_files), strays))

        # 4. Bad input, each from a copy of the page.
        cases = [
            ("no data package", None, (), r"error The data package molvern\.data could not be loaded \(HTTP 404"),
            ("a cut data package", 1000000, (), r"error The data package molvern\.data is damaged: it has 1000000 bytes"),
            ("a browser without WebAssembly", -1, "<script>delete window.WebAssembly;</script>",
             r"error This browser cannot run WebAssembly"),
            ("a browser without Web Audio", -1,
             "<script>delete window.AudioContext; delete window.webkitAudioContext;</script>",
             r"error This browser has no Web Audio"),
        ]
        for name, cut, without, want_line in cases:
            d = tempfile.mkdtemp(dir=tmp)
            for f in ("molvern.html", "molvern.js", "molvern.wasm"):
                shutil.copy(os.path.join(web, f), d)
            if cut is not None:
                with open(os.path.join(web, "molvern.data"), "rb") as f:
                    package = f.read()
                with open(os.path.join(d, "molvern.data"), "wb") as f:
                    f.write(package if cut < 0 else package[:cut])
            if without:
                # What the browser lacks is taken away before the page looks.
                with open(os.path.join(d, "molvern.html")) as f:
                    page = f.read()
                with open(os.path.join(d, "molvern.html"), "w") as f:
                    f.write(page.replace("<head>", "<head>" + without, 1))
            bad = Server(d)
            try:
                lines, _ = chromium(bad.url + "?start", os.path.join(out, "bad-console.txt"), 60,
                                    os.path.join(tmp, "profile-bad"))
            finally:
                bad.stop()
            check("%s is reported in the page" % name, any(re.match(want_line, line) for line in lines),
                  "; ".join(lines[-3:]))
    finally:
        server.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
