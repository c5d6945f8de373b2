"""An RFC 3161 time-stamping authority of a test's own, on 127.0.0.1, as a
code-signing tool asks one over HTTP: each POST of a time-stamp query
(application/timestamp-query) is answered with the reply openssl ts makes,
signed by a time-stamping certificate this server makes in FOLDER with a
certificate authority of its own (FOLDER/ca.pem, which a check of the stamp
trusts).

    time_stamp_server.py FOLDER

Prints "listening on PORT" once it listens; each stamp given adds a line to
FOLDER/stamps. A TERM ends it.
"""
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import threading

FOLDER = os.path.abspath(sys.argv[1])

CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = {folder}
serial = $dir/serial
signer_cert = $dir/tsa.pem
signer_key = $dir/tsa.key
certs = $dir/ca.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
[ tsa_certificate ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
"""


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=FOLDER, capture_output=True)


def make_the_authority():
    with open(os.path.join(FOLDER, "tsa.cnf"), "w", encoding="ascii") as config:
        config.write(CONFIG.format(folder=FOLDER))
    with open(os.path.join(FOLDER, "serial"), "w", encoding="ascii") as serial:
        serial.write("01\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-subj", "/CN=MarvolaSol test time-stamping root", "-days", "2")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
            "-subj", "/CN=MarvolaSol test time-stamping authority")
    openssl("x509", "-req", "-in", "tsa.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "tsa.pem", "-days", "2", "-extfile", "tsa.cnf",
            "-extensions", "tsa_certificate")


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    lock = threading.Lock()

    def do_POST(self):
        if self.headers.get("Content-Type") != "application/timestamp-query":
            self.send_error(415, "A time-stamp query only")
            return
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with self.lock, tempfile.TemporaryDirectory(dir=FOLDER) as work:
            with open(os.path.join(work, "query"), "wb") as file:
                file.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile",
                                   os.path.join(work, "query"), "-out", os.path.join(work, "reply")],
                                  cwd=FOLDER, capture_output=True, check=False)
            if made.returncode != 0:
                self.send_error(400, "openssl ts: " + made.stderr.decode(errors="replace")[-200:])
                return
            with open(os.path.join(work, "reply"), "rb") as file:
                reply = file.read()
            with open(os.path.join(FOLDER, "stamps"), "a", encoding="ascii") as stamps:
                stamps.write("stamped\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):  # (the requests are the test's own)
        pass


def main():
    make_the_authority()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TimeStampHandler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"listening on {server.server_port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
