#!/usr/bin/env python3
"""web/serve.py DIR [PORT] [--log]: serves the built page in DIR on 127.0.0.1.

Takes PORT (default 8000) or, when it is in use, the next free one of the
twenty after it, and says where to open the page in one line.  Only this
machine can reach it.  Ctrl-C stops it.  With PORT 0 the system picks one;
the line names it (the browser test reads it from there).  With --log each
request is a line on standard output: "request METHOD PATH STATUS ENCODING".

The page, its program and its data go out gzipped to a browser that takes
gzip (about 2.7 MB in place of 4.4 MB), each compressed once per version of
the file.  Every answer may be kept, but only after asking again: a rebuilt
file has a new tag (ETag: its modification time and size), an unchanged one
comes back as 304 with no body.
"""
import functools
import gzip
import http.server
import io
import os
import sys
import threading

COMPRESSED_TYPES = {"text/html", "text/javascript", "application/wasm", "application/octet-stream",
                    "image/svg+xml"}


def takes_gzip(accept_encoding):
    """True when an Accept-Encoding header accepts gzip (not with q=0)."""
    for part in accept_encoding.split(","):
        name, *params = [p.strip() for p in part.split(";")]
        if name.lower() in ("gzip", "*"):
            for p in params:
                if p.lower().startswith("q="):
                    try:
                        return float(p[2:]) > 0
                    except ValueError:
                        return False
            return True
    return False


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".data": "application/octet-stream",
        ".js": "text/javascript",
        ".svg": "image/svg+xml",
    }
    log_requests = False
    compressed = {}                 # path: (tag, gzipped bytes), the last version asked for
    compressed_lock = threading.Lock()

    def gzipped(self, path, tag):
        with self.compressed_lock:
            kept = self.compressed.get(path)
        if kept and kept[0] == tag:
            return kept[1]
        with open(path, "rb") as f:
            body = gzip.compress(f.read(), 6, mtime=0)
        with self.compressed_lock:
            self.compressed[path] = (tag, body)
        return body

    def send_head(self):
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            return super().send_head()     # folders, and the 404 for what is not there
        try:
            st = os.stat(path)
        except OSError:
            return super().send_head()
        ctype = self.guess_type(path)
        gz = ctype in COMPRESSED_TYPES and takes_gzip(self.headers.get("Accept-Encoding", ""))
        tag = '"%x-%x%s"' % (st.st_mtime_ns, st.st_size, "-gz" if gz else "")
        self.encoding = "gzip" if gz else "identity"
        asked = [t.strip() for t in self.headers.get("If-None-Match", "").split(",")]
        if tag in asked or "*" in asked:
            self.send_response(304)
            self.send_common(tag)
            self.end_headers()
            return None
        try:
            body = self.gzipped(path, tag) if gz else None
            f = None if gz else open(path, "rb")
        except OSError:
            self.send_error(404, "File not found")
            return None
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if gz else st.st_size))
        self.send_header("Last-Modified", self.date_time_string(st.st_mtime))
        if gz:
            self.send_header("Content-Encoding", "gzip")
        self.send_common(tag)
        self.end_headers()
        return io.BytesIO(body) if gz else f

    def copyfile(self, source, outputfile):
        try:
            super().copyfile(source, outputfile)
        except (BrokenPipeError, ConnectionResetError):
            pass   # the browser went away (a closed tab, a reload): nothing to report

    def send_common(self, tag):
        self.send_header("ETag", tag)
        # Kept, but asked about again each time: a rebuilt page is fetched anew.
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Vary", "Accept-Encoding")

    def log_request(self, code="-", size="-"):
        if self.log_requests:
            code = getattr(code, "value", code)
            path = self.path.split("?", 1)[0]
            print("request %s %s %s %s" % (self.command, path, code, getattr(self, "encoding", "identity")),
                  flush=True)

    def log_message(self, format, *args):
        pass


def main():
    args = [a for a in sys.argv[1:] if a != "--log"]
    if len(args) not in (1, 2):
        sys.exit("usage: web/serve.py DIR [PORT] [--log]")
    root = args[0]
    if not os.path.isdir(root):
        sys.exit(f"web/serve.py: {root} is not a folder (build the page with ./molvern.sh web)")
    try:
        first = int(args[1]) if len(args) == 2 else 8000
    except ValueError:
        sys.exit(f"web/serve.py: the port must be a number, not '{args[1]}'")
    Handler.log_requests = "--log" in sys.argv[1:]
    handler = functools.partial(Handler, directory=root)
    server = None
    for port in [0] if first == 0 else range(first, first + 21):
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
            break
        except OSError:
            continue
    if server is None:
        sys.exit(f"web/serve.py: ports {first} to {first + 20} on 127.0.0.1 are all in use")
    port = server.server_address[1]
    print(f"molvern: the demo is at http://127.0.0.1:{port}/molvern.html (Ctrl-C stops the server)",
          flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
