"""Serves a built site on 127.0.0.1, as a web host serves one: python's own
file server, with text (the page, the scripts, the WebAssembly, the shaders,
the manifest) sent gzip-compressed to a browser that takes it, and a port
in use said in one line rather than a traceback.

    serve.py PORT SITE

PORT 0 picks a free one. The first line printed is "Serving HTTP on
127.0.0.1 port N", once it listens; Ctrl-C ends it quietly.
"""
import functools
import gzip
import http.server
import io
import os
import sys

COMPRESSED = {".html", ".js", ".wasm", ".vert", ".frag", ".webmanifest", ".json", ".txt", ".css"}


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".webmanifest": "application/manifest+json",
        ".vert": "text/plain",
        ".frag": "text/plain",
    }
    # Each file's compressed form, made once for as long as it is unchanged.
    compressed = {}

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path) and self.path.split("?")[0].endswith("/"):
            path = os.path.join(path, "index.html")
        accepted = self.headers.get("Accept-Encoding", "")
        if (os.path.splitext(path)[1] not in COMPRESSED or "gzip" not in accepted
                or not os.path.isfile(path)):
            return super().send_head()
        state = os.stat(path)
        key = (path, state.st_mtime_ns, state.st_size)
        body = self.compressed.get(key)
        if body is None:
            with open(path, "rb") as file:
                body = gzip.compress(file.read(), compresslevel=9, mtime=0)
            self.compressed[key] = body
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Last-Modified", self.date_time_string(state.st_mtime))
        self.end_headers()
        return io.BytesIO(body)


def serve(handler, port, site, name):
    try:
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", port), functools.partial(handler, directory=site))
    except OSError as error:
        sys.exit(f"{name}: could not serve on 127.0.0.1 port {port}: {error.strerror}"
                 " (choose another with --port)")
    print(f"Serving HTTP on 127.0.0.1 port {server.server_port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    serve(SiteHandler, int(sys.argv[1]), sys.argv[2], "web.sh")
