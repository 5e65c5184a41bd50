#!/usr/bin/python3
"""Fixtures of the update tests: an update service on 127.0.0.1 and what it publishes.

  update_fixture.py certs DIR           a test CA (DIR/ca.pem) and a "localhost" certificate
                                        (DIR/localhost.pem, DIR/localhost.key) signed by it
  update_fixture.py sign DIR            signs DIR/update.qnt into DIR/update.qnt.sig (base64 and a
                                        line feed) with DIR/signing.pem (made once); prints the
                                        public key as 44 characters of base64
  update_fixture.py zip OUT JSON        a package: JSON is a list of [name, content], content a
                                        text (deflated) or a byte count (stored, bytes i % 251)
  update_fixture.py serve ROOT CERT KEY https over ROOT on 127.0.0.1; prints the port, serves
                                        until stdin closes
"""
import base64
import functools
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import zipfile


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def certs(folder):
    os.chdir(folder)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=dunmorvale update test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "localhost.key", "-out", "localhost.csr",
        "-subj", "/CN=localhost")
    with open("localhost.ext", "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", "localhost.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "localhost.pem", "-days", "2", "-extfile", "localhost.ext")


def sign(folder):
    os.chdir(folder)
    if not os.path.exists("signing.pem"):
        run("openssl", "genpkey", "-algorithm", "ed25519", "-out", "signing.pem")
    run("openssl", "pkeyutl", "-sign", "-inkey", "signing.pem", "-rawin", "-in", "update.qnt",
        "-out", "update.sig.bin")
    with open("update.sig.bin", "rb") as f:
        signature = f.read()
    os.remove("update.sig.bin")
    with open("update.qnt.sig", "w") as f:
        f.write(base64.b64encode(signature).decode() + "\n")
    der = subprocess.run(["openssl", "pkey", "-in", "signing.pem", "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    print(base64.b64encode(der[-32:]).decode())


PATTERN = bytes(i % 251 for i in range(251))


def pattern(n):
    whole = PATTERN * (n // 251 + 1)
    return whole[:n]


def make_zip(out, listing):
    with zipfile.ZipFile(out, "w") as z:
        for name, content in json.loads(listing):
            info = zipfile.ZipInfo(name)
            if isinstance(content, int):
                info.compress_type = zipfile.ZIP_STORED
                z.writestr(info, pattern(content))
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, content.encode())


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(root, cert, key):
    handler = functools.partial(Quiet, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "certs":
        certs(sys.argv[2])
    elif command == "sign":
        sign(sys.argv[2])
    elif command == "zip":
        make_zip(sys.argv[2], sys.argv[3])
    elif command == "serve":
        serve(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown command " + command)
