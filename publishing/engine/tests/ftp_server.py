#!/usr/bin/python3
# A local FTP server for the engine tests: one user, an owner-only root, plain or explicit
# TLS, optionally cutting every upload after N bytes. Prints "port N" once it listens.
#   ftp_server.py ROOT USER PASSWORD [--tls CERT KEY] [--drop-after N [--once]] [--no-list-options]
#                 [--stall-after N]
# --stall-after N: a data connection that has taken more than N bytes is read no further (the
#   server goes on with everything else), as a server on a link that has stopped moving.
# --no-list-options: "LIST -a" is taken for a name, and answered with an empty list.
# --dos-listing: folders are listed the way DOS and Windows servers do.
# --fold-case: names are found without regard to case, as on Windows servers: a name given
#   in another case finds the one there, a file replaced keeps the spelling it had, and a
#   rename that changes case only gives the new spelling.
import os
import stat
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password = sys.argv[1:4]
args = sys.argv[4:]
tls = None
drop_after = None
drop_once = False
no_list_options = False
dos_listing = False
fold_case = False
stall_after = None
dropped = False
while args:
    if args[0] == "--tls":
        tls = (args[1], args[2])
        args = args[3:]
    elif args[0] == "--drop-after":
        drop_after = int(args[1])
        args = args[2:]
    elif args[0] == "--once":
        drop_once = True
        args = args[1:]
    elif args[0] == "--no-list-options":
        no_list_options = True
        args = args[1:]
    elif args[0] == "--stall-after":
        stall_after = int(args[1])
        args = args[2:]
    elif args[0] == "--dos-listing":
        dos_listing = True
        args = args[1:]
    elif args[0] == "--fold-case":
        fold_case = True
        args = args[1:]
    else:
        sys.exit("unknown argument " + args[0])

os.makedirs(root, mode=0o700, exist_ok=True)
os.chmod(root, 0o700)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")

if tls:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    control, data = TLS_FTPHandler, TLS_DTPHandler
else:
    control, data = FTPHandler, DTPHandler


class DataHandler(data):
    stalled = False

    # curl starts the data channel's TLS handshake before the command that uses it; the
    # stock handler takes that early hello for a hang-up.
    def readable(self):
        if getattr(self, "_ssl_accepting", False):
            return True
        return super().readable()

    def handle_read_event(self):
        global dropped
        super().handle_read_event()
        if drop_after is not None and self.tot_bytes_received > drop_after and not (drop_once and dropped):
            dropped = True
            cmd = self.cmd_channel
            self.close()
            cmd.close()
        elif stall_after is not None and self.tot_bytes_received > stall_after and not self.stalled:
            # Out of the event loop: nothing more is read, and the client's sends back up.
            self.stalled = True
            self.del_channel()


class Handler(control):
    def pre_process_command(self, line, cmd, arg):
        self.list_options = cmd == "LIST" and arg.startswith("-")
        self.raw_arg = arg
        return super().pre_process_command(line, cmd, arg)

    def ftp_RNTO(self, path):
        # Onto the file being renamed itself: a change of case, which takes the new spelling.
        if fold_case and self._rnfr and path == self._rnfr:
            path = os.path.join(os.path.dirname(path), os.path.basename(self.raw_arg))
        return super().ftp_RNTO(path)

    def ftp_LIST(self, path):
        if no_list_options and self.list_options:
            self.push_dtp_data(b"", isproducer=False, cmd="LIST")
            return path
        return super().ftp_LIST(path)


class DosFS(AbstractedFS):
    # "01-03-27  03:04AM       <DIR>          name", or the size in place of <DIR>.
    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            st = self.lstat(os.path.join(basedir, name))
            kind = "<DIR>" if stat.S_ISDIR(st.st_mode) else str(st.st_size)
            yield ("01-03-27  03:04AM %20s %s\r\n" % (kind, name)).encode("utf8", "surrogateescape")


class FoldFS(AbstractedFS):
    def ftp2fs(self, ftppath):
        path = super().ftp2fs(ftppath)
        rel = os.path.relpath(path, self.root)
        if rel == ".":
            return path
        out = self.root
        for part in rel.split(os.sep):
            if not os.path.lexists(os.path.join(out, part)) and os.path.isdir(out):
                part = next((n for n in os.listdir(out) if n.lower() == part.lower()), part)
            out = os.path.join(out, part)
        return out


Handler.authorizer = authorizer
if dos_listing:
    Handler.abstracted_fs = DosFS
if fold_case:
    Handler.abstracted_fs = FoldFS
Handler.dtp_handler = DataHandler
Handler.passive_ports = None
Handler.auth_failed_timeout = 0  # a refused login is answered at once
if tls:
    Handler.certfile, Handler.keyfile = tls
    Handler.tls_control_required = True
    Handler.tls_data_required = True

server = FTPServer(("127.0.0.1", 0), Handler)
print("port", server.address[1], flush=True)
server.serve_forever()
