"""Time-stamping services on 127.0.0.1 for the signing tests and the time
stamp benchmark: an RFC 3161 responder that answers, one that takes the
connection and never answers, and a port where nothing listens."""

import http.server
import os
import socket
import threading

import package_fixtures as fx

TSA_CONF = """[tsa]
default_tsa = local
[local]
serial = %s/serial
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class Responder:
    """An RFC 3161 time-stamping service on 127.0.0.1: each request is
    answered by `openssl ts -reply` with the throw-away time-stamp key of the
    folder `pki` (scripts/make-test-pki.sh). It serves from a thread of this
    process and shuts itself down after a few minutes whatever happens to the
    caller."""

    def __init__(self, scratch, pki):
        folder = os.path.join(scratch, "responder")
        os.mkdir(folder)
        config = os.path.join(folder, "tsa.cnf")
        with open(config, "w") as handle:
            handle.write(TSA_CONF % folder)
        self.requests = 0
        responder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                responder.requests += 1
                query = os.path.join(folder, "query.tsq")
                reply = os.path.join(folder, "reply.tsr")
                fx.write(query, self.rfile.read(int(self.headers["Content-Length"])))
                result = fx.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query,
                                 "-signer", os.path.join(pki, "tsa.crt"), "-inkey", os.path.join(pki, "tsa.key"),
                                 "-chain", os.path.join(pki, "root-ca.crt"), "-out", reply])
                body = b""
                if result.returncode == 0:
                    with open(reply, "rb") as handle:
                        body = handle.read()
                self.send_response(200 if body else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.deadline = threading.Timer(300, self.server.shutdown)
        self.deadline.daemon = True
        self.deadline.start()

    def stop(self):
        self.deadline.cancel()
        self.server.shutdown()
        self.server.server_close()


class SilentService:
    """A service that takes every connection and never answers: a listening
    socket that is never read, so the system completes each connection and
    the request waits in its queue for ever."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.url = "http://127.0.0.1:%d/" % self.socket.getsockname()[1]

    def stop(self):
        self.socket.close()


def closed_port_url():
    """A URL on 127.0.0.1 where nothing listens: a port just bound and let go."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/" % probe.getsockname()[1]
