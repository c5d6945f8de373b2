"""The browser tests' file server on 127.0.0.1: the site's own server
(web/serve.py, which compresses text as a web host does), which can also be
told to fail for some files, as a failing network or server does. It never
answers "not modified".

    file_server.py DIRECTORY PORT FAILURES

PORT 0 picks a free one. FAILURES names a file (it need not exist), read
anew for each request, with a line per path (without the leading /; * for
every path): "PATH" drops the request (the connection closes with no
answer); "STATUS PATH" answers with that HTTP status and an error page of
the server's own. The first line printed is "Serving HTTP on 127.0.0.1
port N".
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
        pattern = words[-1]
        if fnmatch.fnmatchcase(path, pattern):
            return int(words[0]) if len(words) == 2 else "drop"
    return None


class Handler(serve.SiteHandler):
    def do_GET(self):
        failure = failure_for(self.path.split("?")[0].lstrip("/"))
        if failure == "drop":
            self.close_connection = True
            return
        if failure is not None:
            self.send_error(failure)
            return
        # Always the file as it is: http.server would answer "not modified"
        # by the modification time's second alone, and a file rewritten in
        # the same second (a test's second build) would look unchanged.
        del self.headers["If-Modified-Since"]
        super().do_GET()


serve.serve(Handler, port, directory, "file_server.py")
