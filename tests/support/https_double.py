# Loopback HTTPS double of the SAT certificate repository for the download
# tests: the standard library's file server behind a test certificate.
# Usage: https_double.py <folder> <cert.pem> <key.pem> <request log>
# Prints the port it listens on, then serves <folder> until it is ended;
# every request path is appended to <request log>.
import functools
import http.server
import ssl
import sys

folder, cert, key, log = sys.argv[1:5]


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_request(self, code="-", size="-"):
        with open(log, "a") as out:
            out.write(f"{self.path} {code}\n")

    def log_message(self, format, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
