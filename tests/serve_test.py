"""The site's server (web/serve.py), its handler serving a small site of the
test's own on 127.0.0.1 in this process, asked over HTTP as a browser or a
shared cache asks:
  - a compressed answer says it varies by Accept-Encoding;
  - If-Modified-Since with the file's time gives 304, compressed or not;
  - gzip refused (q=0), or not named, is never sent;
  - a NUL in the path is refused with 400, and the server answers on;
  - a file rewritten again and again keeps one compressed version.
"""
import functools
import gzip
import http.client
import http.server
import os
import pathlib
import sys
import tempfile
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "web"))
import serve  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def ask(port, path, **headers):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", path, headers=headers)
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return answer, body


class QuietHandler(serve.SiteHandler):
    def log_message(self, *args):  # (the requests are the test's own)
        pass


with tempfile.TemporaryDirectory() as site:
    script = pathlib.Path(site, "page.js")
    script.write_text("console.log('version 0');\n" * 2000)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=site))
    port = server.server_port
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        answer, body = ask(port, "/page.js", **{"Accept-Encoding": "gzip, deflate"})
        check(answer.status == 200 and answer.getheader("Content-Encoding") == "gzip",
              f"gzip asked: {answer.status} {answer.getheader('Content-Encoding')}")
        check(gzip.decompress(body) == script.read_bytes(), "the compressed body is the file")
        check(answer.getheader("Vary") == "Accept-Encoding", "no Vary: Accept-Encoding")
        modified = answer.getheader("Last-Modified")

        for encoding in ("gzip", ""):
            answer, body = ask(port, "/page.js", **{"Accept-Encoding": encoding,
                                                    "If-Modified-Since": modified})
            check(answer.status == 304 and body == b"",
                  f"If-Modified-Since its own time, Accept-Encoding '{encoding}': {answer.status}")

        for encoding in ("gzip;q=0, identity", "identity", "", "*;q=0", "GZIP;q=0.0"):
            answer, body = ask(port, "/page.js", **{"Accept-Encoding": encoding})
            check(answer.status == 200 and answer.getheader("Content-Encoding") is None
                  and body == script.read_bytes(),
                  f"Accept-Encoding '{encoding}': {answer.getheader('Content-Encoding')}")
        for encoding in ("*", "br;q=1, gzip;q=0.5"):
            answer, _ = ask(port, "/page.js", **{"Accept-Encoding": encoding})
            check(answer.getheader("Content-Encoding") == "gzip",
                  f"Accept-Encoding '{encoding}' takes gzip")

        answer, _ = ask(port, "/page%00.js")
        check(answer.status == 400, f"a NUL in the path: {answer.status}")
        answer, _ = ask(port, "/page.js")
        check(answer.status == 200, "the server answers after a NUL in a path")

        for version in range(30):
            script.write_text(f"console.log('version {version + 1}');\n" * 2000)
            os.utime(script, ns=(version * 10**9, version * 10**9))
            answer, body = ask(port, "/page.js", **{"Accept-Encoding": "gzip"})
            check(gzip.decompress(body) == script.read_bytes(), f"version {version + 1} served")
        kept = [key for key in serve.SiteHandler.compressed if str(key).endswith("page.js")]
        check(len(kept) == 1, f"{len(serve.SiteHandler.compressed)} compressed versions kept")
    finally:
        server.shutdown()
        server.server_close()

if failures:
    sys.exit("serve.py:\n  " + "\n  ".join(failures))
print("serve.py: Vary on gzip, 304 for an unchanged file either way, gzip only when taken,"
      " a NUL refused, one compressed version a file")
