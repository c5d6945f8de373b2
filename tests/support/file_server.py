"""A static file server on 127.0.0.1 for the browser tests: python's own,
which can also be told to drop requests for some files, as a failing
network does: the connection closes with no answer. It never answers
"not modified".

    file_server.py DIRECTORY PORT REFUSED

PORT 0 picks a free one. REFUSED names a file (it need not exist) that
lists, one a line, the paths (without the leading /) to drop, read anew
for each request. The first line printed is http.server's own "Serving
HTTP on 127.0.0.1 port N (...) ...".
"""
import functools
import http.server
import sys

directory, port, refused = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        try:
            with open(refused, encoding="utf-8") as listing:
                dropped = listing.read().split()
        except FileNotFoundError:
            dropped = []
        if self.path.split("?")[0].lstrip("/") in dropped:
            self.close_connection = True
            return
        # Always the file as it is: http.server would answer "not modified"
        # by the modification time's second alone, and a file rewritten in
        # the same second (a test's second build) would look unchanged.
        del self.headers["If-Modified-Since"]
        super().do_GET()


server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", port), functools.partial(Handler, directory=directory))
host, port = server.server_address[:2]
print(f"Serving HTTP on {host} port {port} (http://{host}:{port}/) ...", flush=True)
server.serve_forever()
