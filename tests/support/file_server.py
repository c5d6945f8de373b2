"""The browser tests' file server on 127.0.0.1: the site's own server
(web/serve.py, which compresses text as a web host does), which can also be
told to fail for some files, as a failing network or server does. It never
answers "not modified".

    file_server.py DIRECTORY PORT FAILURES

PORT 0 picks a free one. FAILURES names a file (it need not exist), read
anew for each request, with a line per path (without the leading /; * for
every path): "PATH" drops the request (the connection closes with no
answer); "silent PATH" keeps the connection and never answers (for a
minute, or until the client goes); "STATUS PATH" answers with that HTTP
status and an error page of the server's own; "STATUS PATH TARGET", a
redirect, sends the client to TARGET. The first line printed is "Serving
HTTP on 127.0.0.1 port N".
"""
import fnmatch
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web"))
import serve  # noqa: E402  (the site's own server, beside the page)

directory, port, failures = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def failure_for(path):
    try:
        with open(failures, encoding="utf-8") as listing:
            lines = [line.split() for line in listing if line.strip()]
    except FileNotFoundError:
        return None
    for words in lines:
        if len(words) == 1:
            words = ["drop"] + words
        kind, pattern, target = words[0], words[1], (words[2] if len(words) > 2 else None)
        if fnmatch.fnmatchcase(path, pattern):
            return kind if kind in ("drop", "silent") else (int(kind), target)
    return None


class Handler(serve.SiteHandler):
    def do_GET(self):
        failure = failure_for(self.path.split("?")[0].lstrip("/"))
        if failure == "drop":
            self.close_connection = True
            return
        if failure == "silent":
            self.close_connection = True
            self.connection.settimeout(60)
            try:
                self.connection.recv(1)  # until the client goes, or a minute
            except OSError:
                pass
            return
        if failure is not None:
            status, target = failure
            if target is None:
                self.send_error(status)
                return
            self.send_response(status)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        # Always the file as it is: http.server would answer "not modified"
        # by the modification time's second alone, and a file rewritten in
        # the same second (a test's second build) would look unchanged.
        del self.headers["If-Modified-Since"]
        super().do_GET()


serve.serve(Handler, port, directory, "file_server.py")
