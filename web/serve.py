"""Serves a built site on 127.0.0.1, as a web host serves one: python's own
file server, with text (the page, the scripts, the WebAssembly, the shaders,
the manifest) sent gzip-compressed to a browser that takes it (and said to
vary by what it takes); each answer with a validator that changes whenever
the file is written (an ETag), and 304 for one that still matches, or for a
time at or after the file's, to the second (a Last-Modified sent back);
no Last-Modified for a file written within the current second, which the
ETag alone then validates; a path that is not text refused with 400; a port
in use or out of range said in one line rather than a traceback.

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
import time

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

    # The validator of the answer being made, which end_headers adds; and
    # whether its file's time is too new to be sent as its Last-Modified.
    etag = None
    too_new = False

    def send_head(self):
        self.etag = None
        self.too_new = False
        path = self.translate_path(self.path)
        if "\0" in path:
            # (No file's name holds one; open() would raise, not fail.)
            self.send_error(400, "A NUL in the path")
            return None
        try:
            os.fsencode(path)
        except UnicodeEncodeError:
            # An encoded lone surrogate (%ED%A0%80): no file's name either.
            self.send_error(400, "A path that is not text")
            return None
        if os.path.isdir(path) and self.path.split("?")[0].endswith("/"):
            path = os.path.join(path, "index.html")
        if not os.path.isfile(path):
            return super().send_head()
        state = os.stat(path)
        # Written within the current second (or later, by its clock), a file
        # may be written again within that second and keep the same
        # Last-Modified: a client revalidating by it would be told 304 for a
        # file it has not seen. It gets none; its ETag validates it.
        self.too_new = int(state.st_mtime) >= int(time.time())
        compressible = os.path.splitext(path)[1] in COMPRESSED
        compressed = compressible and self.takes_gzip()
        self.etag = '"%x-%x%s"' % (state.st_mtime_ns, state.st_size, "-gzip" if compressed else "")
        if self.unchanged(state.st_mtime):
            self.send_response(304)
            if compressible:
                self.send_header("Vary", "Accept-Encoding")
            self.send_header("Last-Modified", self.date_time_string(state.st_mtime))
            self.end_headers()
            return None
        if not compressed:
            # Answered whole: the base class's own check of the time, by the
            # second the file was written in, is not asked.
            for condition in ("If-Modified-Since", "If-None-Match"):
                del self.headers[condition]
            return super().send_head()
        body = self.compressed_body(path, state)
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Last-Modified", self.date_time_string(state.st_mtime))
        self.end_headers()
        return io.BytesIO(body)

    def send_header(self, keyword, value):
        # (The base class's answer for a whole file sends one too.)
        if keyword.lower() == "last-modified" and self.too_new:
            return
        super().send_header(keyword, value)

    def end_headers(self):
        if self.etag is not None:
            self.send_header("ETag", self.etag)
        super().end_headers()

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

    def unchanged(self, mtime):
        """Whether the request's copy is the file as it is: its If-None-Match
        names the answer's ETag (or *); without one, its If-Modified-Since
        names the whole second the file was written in, or a later one, as
        the standard has it. (A file written again within the second it was
        sent in had no Last-Modified sent: see send_head.)"""
        if "If-None-Match" in self.headers:
            tags = [tag.strip() for tag in self.headers["If-None-Match"].split(",")]
            return "*" in tags or self.etag in tags or "W/" + self.etag in tags
        if "If-Modified-Since" not in self.headers:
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
    if not 0 <= port <= 65535:
        sys.exit(f"{name}: {port} is no port number (0 to 65535; 0 picks a free one)")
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
    if len(sys.argv) != 3 or not (sys.argv[1].isascii() and sys.argv[1].isdigit()):
        sys.exit("usage: serve.py PORT SITE (PORT a number, 0 for a free one)")
    serve(SiteHandler, int(sys.argv[1]), sys.argv[2], "web.sh")
