"""The site's server (web/serve.py), its handler serving a small site of the
test's own on 127.0.0.1 in this process, asked over HTTP as a browser or a
shared cache asks:
  - a compressed answer says it varies by Accept-Encoding;
  - its ETag in If-None-Match gives 304, compressed or not, and no longer
    once the file is written again within the same second; If-Modified-Since
    alone gives 304 for the Last-Modified it was given (the file's own
    second, as curl -z and wget -N send it back) or a later one, 200 for an
    earlier one; a file written within the current second gets no
    Last-Modified, so that a write again within it cannot be taken for the
    file already seen;
  - gzip refused (q=0), or not named, is never sent;
  - a NUL or an encoded lone surrogate in the path is refused with 400, and
    the server answers on;
  - a file rewritten again and again keeps one compressed version;
  - a port out of range, or no number (or one in other than ASCII digits),
    is said in one line.
"""
import email.utils
import functools
import gzip
import http.client
import http.server
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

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

        # At a whole second, then written again half a second later, as a
        # deploy may write a file twice: the second named stays the same.
        written = 1_000_000 * 10**9  # ns
        os.utime(script, ns=(written, written))
        for encoding in ("gzip", ""):
            answer, _ = ask(port, "/page.js", **{"Accept-Encoding": encoding})
            tag, modified = answer.getheader("ETag"), answer.getheader("Last-Modified")
            check(tag is not None, f"an ETag, Accept-Encoding '{encoding}'")
            tag = tag or '"none"'
            answer, body = ask(port, "/page.js", **{"Accept-Encoding": encoding,
                                                    "If-None-Match": tag,
                                                    "If-Modified-Since": modified})
            check(answer.status == 304 and body == b"",
                  f"If-None-Match its own ETag, Accept-Encoding '{encoding}': {answer.status}")
            # Its own date and the second after are not newer; the second
            # before is.
            for since, status, what in (
                    (modified, 304, "its own Last-Modified"),
                    (email.utils.formatdate(999_999, usegmt=True), 200, "the second before"),
                    (email.utils.formatdate(1_000_001, usegmt=True), 304, "the second after")):
                answer, _ = ask(port, "/page.js", **{"Accept-Encoding": encoding,
                                                     "If-Modified-Since": since})
                check(answer.status == status,
                      f"If-Modified-Since {what}, Accept-Encoding '{encoding}': {answer.status}")
            script.write_text(script.read_text())
            os.utime(script, ns=(written + 500_000_000, written + 500_000_000))
            answer, body = ask(port, "/page.js", **{"Accept-Encoding": encoding,
                                                    "If-None-Match": tag,
                                                    "If-Modified-Since": modified})
            check(answer.status == 200 and answer.getheader("Last-Modified") == modified
                  and answer.getheader("ETag") != tag,
                  f"written again within the second, Accept-Encoding '{encoding}': "
                  f"{answer.status}")
            os.utime(script, ns=(written, written))

            # Written now: while the server's clock is within the file's
            # second, the answer carries its ETag and no Last-Modified.
            for _ in range(5):
                now = time.time_ns()
                os.utime(script, ns=(now, now))
                answer, _ = ask(port, "/page.js", **{"Accept-Encoding": encoding})
                date = email.utils.parsedate_to_datetime(answer.getheader("Date"))
                if int(date.timestamp()) == now // 10**9:
                    break
            check(answer.getheader("Last-Modified") is None and answer.getheader("ETag"),
                  f"written within the current second, Accept-Encoding '{encoding}': "
                  f"Last-Modified {answer.getheader('Last-Modified')}")
            os.utime(script, ns=(written, written))

        for encoding in ("gzip;q=0, identity", "identity", "", "*;q=0", "GZIP;q=0.0"):
            answer, body = ask(port, "/page.js", **{"Accept-Encoding": encoding})
            check(answer.status == 200 and answer.getheader("Content-Encoding") is None
                  and body == script.read_bytes(),
                  f"Accept-Encoding '{encoding}': {answer.getheader('Content-Encoding')}")
        for encoding in ("*", "br;q=1, gzip;q=0.5"):
            answer, _ = ask(port, "/page.js", **{"Accept-Encoding": encoding})
            check(answer.getheader("Content-Encoding") == "gzip",
                  f"Accept-Encoding '{encoding}' takes gzip")

        for path in ("/page%00.js", "/%ed%a0%80.js", "/page%ED%A0%80"):
            answer, _ = ask(port, path)
            check(answer.status == 400, f"{path}: {answer.status}")
            answer, _ = ask(port, "/page.js")
            check(answer.status == 200, f"the server answers after {path}")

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

serve_py = pathlib.Path(__file__).resolve().parent.parent / "web" / "serve.py"
with tempfile.TemporaryDirectory() as site:
    for port_given in ("70000", "-1", "http", "²", "８０００"):
        done = subprocess.run([sys.executable, str(serve_py), port_given, site],
                              capture_output=True, text=True, timeout=20)
        check(done.returncode != 0 and done.stdout == "" and len(done.stderr.splitlines()) == 1
              and "Traceback" not in done.stderr,
              f"port {port_given}: status {done.returncode}, said {done.stderr!r}")

if failures:
    sys.exit("serve.py:\n  " + "\n  ".join(failures))
print("serve.py: Vary on gzip, 304 by its ETag or by its own Last-Modified or a later one,"
      " none sent for a file of the current second, gzip only when taken, a NUL or a lone"
      " surrogate refused, one compressed version a file, a bad port in one line")
