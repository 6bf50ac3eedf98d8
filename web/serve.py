#!/usr/bin/env python3
"""web/serve.py DIR [PORT]: serves the built page in DIR on 127.0.0.1.

Takes PORT (default 8000) or, when it is in use, the next free one of the
twenty after it, and says where to open the page in one line.  Only this
machine can reach it.  Ctrl-C stops it.  With PORT 0 the system picks one;
the line names it (the browser test reads it from there).
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".data": "application/octet-stream",
        ".js": "text/javascript",
    }

    def end_headers(self):
        # A rebuilt page is always fetched again.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: web/serve.py DIR [PORT]")
    root = sys.argv[1]
    first = int(sys.argv[2]) if len(sys.argv) == 3 else 8000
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
