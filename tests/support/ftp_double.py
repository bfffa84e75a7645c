# Loopback FTP double of the SAT certificate repository for the download
# tests. Usage: ftp_double.py <folder> serve|refuse <request log>
# "serve" lets the anonymous user read <folder>; "refuse" knows no user, so
# every login fails. Prints the port it listens on, then serves until it is
# ended; every file sent is appended to <request log>.
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

folder, mode, log = sys.argv[1:4]
logging.basicConfig(level=logging.CRITICAL)

authorizer = DummyAuthorizer()
if mode == "serve":
    authorizer.add_anonymous(folder)


class Handler(FTPHandler):
    def on_file_sent(self, file):
        with open(log, "a") as out:
            out.write(file + "\n")


Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0  # answer a refused login at once
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
