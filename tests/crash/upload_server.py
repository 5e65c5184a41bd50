#!/usr/bin/python3
"""HTTPS stand-in of the upload service for the upload tests.

Usage: upload_server.py <work folder>
Makes a CA and a "localhost" certificate in the folder (ca.pem, localhost.pem, localhost.key),
listens on 127.0.0.1, prints its port on one line and serves until stdin closes.

Every request is appended to <folder>/requests.jsonl with its method, path, headers that
matter, whether the bearer token and the body digest were right, and the body's length; the
body itself is kept in <folder>/bodies/<n>.

Answers come from <folder>/script.json, read again whenever it changes:
  {"token": "<64 characters>",
   "rules": [{"method": "PUT", "path": "/v1/crashes/", "status": 503, "count": 1}, ...],
   "default": {"PUT": 201, "HEAD": 404, "POST": 200}}
A rule matches a method and a path prefix; "count" answers (default 1) use it up. The status
"close" closes the connection without an answer.
"""
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading

folder = sys.argv[1]
lock = threading.Lock()
state = {"mtime": None, "script": {}, "used": []}
counter = [0]


def make_certs():
    ca_key = os.path.join(folder, "ca.key")
    ca = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "localhost.key")
    cert = os.path.join(folder, "localhost.pem")
    if os.path.exists(cert):
        return cert, key
    run = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
        "-days", "2", "-subj", "/CN=upload test CA")
    csr = os.path.join(folder, "localhost.csr")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    ext = os.path.join(folder, "localhost.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return cert, key


def script():
    path = os.path.join(folder, "script.json")
    try:
        mtime = os.stat(path).st_mtime_ns
    except OSError:
        return state["script"]
    if mtime != state["mtime"]:
        with open(path) as f:
            state["script"] = json.load(f)
        state["mtime"] = mtime
        state["used"] = [0] * len(state["script"].get("rules", []))
    return state["script"]


def answer_for(method, path):
    s = script()
    for i, rule in enumerate(s.get("rules", [])):
        if rule.get("method", method) != method or not path.startswith(rule.get("path", "")):
            continue
        if state["used"][i] >= rule.get("count", 1):
            continue
        state["used"][i] += 1
        return rule["status"]
    defaults = {"PUT": 201, "HEAD": 404, "POST": 200}
    defaults.update(s.get("default", {}))
    return defaults.get(method, 200)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with lock:
            s = script()
            n = counter[0]
            counter[0] += 1
            os.makedirs(os.path.join(folder, "bodies"), exist_ok=True)
            with open(os.path.join(folder, "bodies", str(n)), "wb") as f:
                f.write(body)
            digest = self.headers.get("X-Content-SHA512")
            entry = {
                "n": n,
                "method": self.command,
                "path": self.path,
                "auth": self.headers.get("Authorization"),
                "auth_ok": self.headers.get("Authorization") == "Bearer " + s.get("token", ""),
                "digest": digest,
                "digest_ok": digest == hashlib.sha512(body).hexdigest(),
                "content_type": self.headers.get("Content-Type"),
                "symbol_kind": self.headers.get("X-Symbol-Kind"),
                "length": len(body),
            }
            with open(os.path.join(folder, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")
            status = answer_for(self.command, self.path)
        if status == "close":
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        self.send_response(int(status))
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_PUT = do_POST = do_HEAD = do_GET = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    cert, key = make_certs()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


main()
