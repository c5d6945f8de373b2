"""Serves a built site on 127.0.0.1, as a web host serves one: python's own
file server, with text (the page, the scripts, the WebAssembly, the shaders,
the manifest) sent gzip-compressed to a browser that takes it (and said to
vary by what it takes, and answered 304 when unchanged since the time it
names), and a port in use said in one line rather than a traceback.

    serve.py PORT SITE

PORT 0 picks a free one. The first line printed is "Serving HTTP on
127.0.0.1 port N", once it listens; Ctrl-C ends it quietly.
"""
import email.utils
import functools
import gzip
import http.server
import io
import os
import sys
import threading

COMPRESSED = {".html", ".js", ".wasm", ".vert", ".frag", ".webmanifest", ".json", ".txt", ".css"}


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".webmanifest": "application/manifest+json",
        ".vert": "text/plain",
        ".frag": "text/plain",
    }
    # Each file's compressed form, kept for as long as the file is unchanged:
    # path -> ((mtime, size), body), one version a file.
    compressed = {}
    compressed_lock = threading.Lock()

    def send_head(self):
        path = self.translate_path(self.path)
        if "\0" in path:
            # (No file's name holds one; open() would raise, not fail.)
            self.send_error(400, "A NUL in the path")
            return None
        if os.path.isdir(path) and self.path.split("?")[0].endswith("/"):
            path = os.path.join(path, "index.html")
        if (os.path.splitext(path)[1] not in COMPRESSED or not self.takes_gzip()
                or not os.path.isfile(path)):
            return super().send_head()
        state = os.stat(path)
        if self.not_modified_since(state.st_mtime):
            self.send_response(304)
            self.send_header("Vary", "Accept-Encoding")
            self.send_header("Last-Modified", self.date_time_string(state.st_mtime))
            self.end_headers()
            return None
        body = self.compressed_body(path, state)
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Last-Modified", self.date_time_string(state.st_mtime))
        self.end_headers()
        return io.BytesIO(body)

    def takes_gzip(self):
        """Whether the request's Accept-Encoding takes gzip: named, or as *,
        with a q above 0."""
        weights = {}
        for part in self.headers.get("Accept-Encoding", "").split(","):
            coding, _, parameters = part.strip().partition(";")
            weight = 1.0
            for parameter in parameters.split(";"):
                name, _, value = parameter.strip().partition("=")
                if name.strip().lower() == "q":
                    try:
                        weight = float(value)
                    except ValueError:
                        weight = 0.0
            if coding:
                weights[coding.strip().lower()] = weight
        return weights.get("gzip", weights.get("*", 0.0)) > 0

    def not_modified_since(self, mtime):
        """Whether If-Modified-Since (without If-None-Match, which would come
        first) names the file's time or a later one."""
        if "If-Modified-Since" not in self.headers or "If-None-Match" in self.headers:
            return False
        try:
            since = email.utils.parsedate_to_datetime(self.headers["If-Modified-Since"])
        except (TypeError, ValueError, IndexError, OverflowError):
            return False
        return since.tzinfo is not None and int(mtime) <= since.timestamp()

    def compressed_body(self, path, state):
        version = (state.st_mtime_ns, state.st_size)
        with self.compressed_lock:
            kept = self.compressed.get(path)
        if kept is not None and kept[0] == version:
            return kept[1]
        with open(path, "rb") as file:
            body = gzip.compress(file.read(), compresslevel=9, mtime=0)
        with self.compressed_lock:
            self.compressed[path] = (version, body)
        return body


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
