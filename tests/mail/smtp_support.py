"""What the mail script tests share: running the mailsend driver (natively or
under Wine), a real SMTP server (aiosmtpd) on a free loopback port, and a
scripted server for the replies a real one does not give."""
import os
import socket
import subprocess
import threading

BINARY_DIR = os.environ.get("KQ_BINARY_DIR", "")
EMULATOR = os.environ.get("KQ_EMULATOR", "")
UNDER_WINE = bool(EMULATOR)
MAILSEND = os.path.join(BINARY_DIR, "tests", "mailsend.exe" if UNDER_WINE else "mailsend")


def require_aiosmtpd(test):
    try:
        import aiosmtpd  # noqa: F401
    except ImportError:
        if os.environ.get("CI") == "true":
            test.fail("python3-aiosmtpd is missing")
        test.skipTest("python3-aiosmtpd is missing")


def host_path(path):
    """A path as the driver sees it: under Wine the Unix tree is drive Z:."""
    return "Z:" + path.replace("/", "\\") if UNDER_WINE else path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Result:
    def __init__(self, code, out):
        self.code, self.lines = code, out.splitlines()

    def infos(self, kind):
        prefix = "INFO %d " % kind
        return [line[len(prefix):] for line in self.lines if line.startswith(prefix)]

    def errors(self):
        return [line[len("ERROR "):] for line in self.lines if line.startswith("ERROR ")]

    def last(self, kind):
        prefix = "LAST %d " % kind
        values = [line[len(prefix):] for line in self.lines if line.startswith(prefix)]
        return values[-1] if values else None

    def done_count(self):
        return self.lines.count("DONE")


def run_mailsend(*args, timeout=180):
    command = ([EMULATOR] if UNDER_WINE else []) + [MAILSEND, *args]
    result = subprocess.run(command, capture_output=True, timeout=timeout)
    return Result(result.returncode, result.stdout.decode("latin-1"))


class RealServer:
    """aiosmtpd on 127.0.0.1, keeping every envelope it accepts; the
    addresses in refuse are refused at RCPT (550), and every command it was
    given is kept in commands."""

    REFUSAL = "550 5.1.1 Recipient address rejected: no such user"

    def __init__(self, refuse=()):
        from aiosmtpd.controller import Controller

        self.envelopes = []
        self.commands = []
        outer = self

        class Handler:
            async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
                outer.commands.append("RCPT " + address)
                if address in refuse:
                    return outer.REFUSAL
                envelope.rcpt_tos.append(address)
                return "250 OK"

            async def handle_DATA(self, server, session, envelope):
                outer.commands.append("DATA")
                outer.envelopes.append((envelope.mail_from, list(envelope.rcpt_tos), bytes(envelope.content)))
                return "250 OK"

        self.port = free_port()
        self.controller = Controller(Handler(), hostname="127.0.0.1", port=self.port)

    def __enter__(self):
        self.controller.start()
        return self

    def __exit__(self, *exc):
        self.controller.stop()


class ScriptedServer:
    """Answers one connection by a script of steps:
    ("reply", bytes) sends, ("expect", prefix) reads one line that must begin
    with prefix, ("data",) reads up to the lone ".", ("close",) closes and
    ("silent",) waits without a word until the client goes."""

    def __init__(self, steps):
        self.steps = steps
        self.received = []
        self.failures = []
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(60)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.thread.join(timeout=30)
        self.listener.close()

    def serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError as e:
            self.failures.append("no connection: %s" % e)
            return
        conn.settimeout(60)
        buffer = b""

        def read_line():
            nonlocal buffer
            while b"\r\n" not in buffer:
                chunk = conn.recv(65536)
                if not chunk:
                    raise EOFError("client closed")
                buffer += chunk
            line, buffer = buffer.split(b"\r\n", 1)
            self.received.append(line)
            return line

        try:
            for step in self.steps:
                if step[0] == "reply":
                    conn.sendall(step[1])
                elif step[0] == "expect":
                    line = read_line()
                    if not line.startswith(step[1]):
                        self.failures.append("expected %r, got %r" % (step[1], line))
                        break
                elif step[0] == "data":
                    while read_line() != b".":
                        pass
                elif step[0] == "close":
                    break
                elif step[0] == "silent":
                    while conn.recv(65536):
                        pass
                    break
            # Nothing more may come before the client closes.
            if self.steps[-1][0] not in ("close", "silent"):
                conn.settimeout(5)
                rest = conn.recv(65536)
                while rest:
                    self.received.extend(rest.split(b"\r\n"))
                    rest = conn.recv(65536)
        except (EOFError, OSError) as e:
            self.failures.append(str(e))
        finally:
            conn.close()
