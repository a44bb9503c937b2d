"""SendMail against SMTP servers on 127.0.0.1: a real one (aiosmtpd), whose
messages Python's email parser must read without defects and with
byte-exact parts, and a scripted one for refusals, closes, silence and odd
replies.  Natively the driver runs over the POSIX socket; in the Windows
build it runs under Wine over Winsock (WSOCK32.DLL bound by ordinal)."""
import email.policy
import os
import random
import shutil
import sys
import tempfile
import time
import unittest
from email.parser import BytesParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smtp_support import (MAILSEND, UNDER_WINE, RealServer, ScriptedServer, free_port, host_path,  # noqa: E402
                          require_aiosmtpd, run_mailsend)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kq_script_support import needs  # noqa: E402

# Info and error values of the component.
SERVER_CONNECTED, TRACE_IN, TRACE_OUT, SERVER_DISCONNECTED, MESSAGE_ACCEPTED = 0, 1, 2, 3, 4
ATTACHMENT_BYTES, BAD_ADDRESS, RECIPIENT, SENDING_MESSAGE, BAD_ATTACHMENT = 7, 8, 9, 11, 12
ADDRESS_RESOLVED, RESOLVING_ADDRESS = 14, 15
CONNECT_TIMEOUT, CONNECTION_REFUSED, PROTOCOL_ERROR, PREMATURE_DISCONNECT, DESTINATION_ERROR = 8, 12, 13, 17, 18
RECIPIENTS_REFUSED = 20


def parse(content):
    return BytesParser(policy=email.policy.default).parsebytes(content)


def all_defects(message):
    return [(part.get_content_type(), d) for part in message.walk() for d in part.defects]


@needs(os.path.exists(MAILSEND), "needs the mailsend driver")
class RealServerTest(unittest.TestCase):
    def setUp(self):
        require_aiosmtpd(self)
        self.folder = tempfile.mkdtemp(prefix="mail-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def file(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_message_with_attachments_arrives_whole(self):
        rng = random.Random(15)
        sizes = [0, 57, 58, 2280, 2281, 3 * 1024 * 1024 + 17]
        files = {"a%d.bin" % size: bytes(rng.getrandbits(8) for _ in range(min(size, 4096))) *
                 (size // 4096 + 1) for size in sizes}
        files = {name: data[:size] for (name, data), size in zip(files.items(), sizes)}
        paths = [self.file(name, data) for name, data in files.items()]
        body = ("Gr\xfc\xdfe aus K\xf6ln\r\n.x\r\n..two dots\r\nplain line\r\n" + "y" * 120 + "\r\n").encode("latin-1")
        body_file = self.file("body.txt", body)
        subject = "Archiv f\xfcr M\xfcller: " + "long words " * 12
        with RealServer() as server:
            result = run_mailsend("--server", "127.0.0.1", "--port", str(server.port), "--from", "me@example.org",
                                  "--main", "you@example.org", "--to", "second@example.org|Second, Person",
                                  "--cc", "copy@example.org|J\xf6rg",
                                  "--bcc", "hidden@example.org", "--subject-hex", subject.encode("latin-1").hex(),
                                  "--body-file", host_path(body_file), *[a for p in paths for a in ("--attach",
                                                                                                   host_path(p))])
        self.assertEqual(result.code, 0, result.lines[-20:])
        self.assertEqual(result.errors(), [])
        self.assertEqual(result.done_count(), 1)
        self.assertEqual(len(result.infos(MESSAGE_ACCEPTED)), 1)
        self.assertEqual(result.last(ATTACHMENT_BYTES), str(sizes[-1]))
        self.assertEqual(result.last(SENDING_MESSAGE), str(len(body)))
        self.assertEqual(len(server.envelopes), 1)
        sender, recipients, content = server.envelopes[0]
        self.assertEqual(sender, "me@example.org")
        self.assertEqual(recipients, ["you@example.org", "second@example.org", "copy@example.org",
                                      "hidden@example.org"])
        self.assertTrue(all(len(line) <= 998 for line in content.split(b"\r\n")))

        message = parse(content)
        self.assertEqual(all_defects(message), [])
        self.assertIsNone(message["Bcc"])
        self.assertNotIn(b"hidden@example.org", content)
        self.assertEqual(str(message["Subject"]), subject)
        self.assertEqual([a.addr_spec for a in message["To"].addresses], ["you@example.org", "second@example.org"])
        self.assertEqual(message["To"].addresses[1].display_name, "Second, Person")
        # Arguments reach the driver in the ANSI code page under Wine, as
        # UTF-8 bytes natively; either way the name comes back as sent.
        self.assertEqual(message["Cc"].addresses[0].display_name,
                         "J\xf6rg" if UNDER_WINE else "J\xf6rg".encode("utf-8").decode("latin-1"))
        self.assertEqual(message["From"].addresses[0].addr_spec, "me@example.org")

        parts = list(message.iter_parts())
        self.assertEqual(parts[0].get_content_type(), "text/plain")
        self.assertEqual(parts[0].get_content_charset(), "iso-8859-1")
        self.assertEqual(parts[0].get_payload(decode=True), body)
        attachments = parts[1:]
        self.assertEqual([p.get_filename() for p in attachments], list(files))
        for part, (name, data) in zip(attachments, files.items()):
            self.assertEqual(part.get_payload(decode=True), data, name)
            self.assertEqual(part.get_content_disposition(), "attachment")

    def test_plain_message_and_a_kept_connection(self):
        body = b"Hello,\r\n.\r\n.x\r\nend\r\n"
        body_file = self.file("body.txt", body)
        with RealServer() as server:
            result = run_mailsend("--server", "localhost", "--port", str(server.port), "--from", "me@example.org",
                                  "--to", "you@example.org", "--subject-hex", b"Plain".hex(),
                                  "--body-file", host_path(body_file), "--twice")
        self.assertEqual(result.code, 0, result.lines)
        self.assertEqual(result.infos(RESOLVING_ADDRESS), ["localhost"])
        self.assertEqual(result.infos(ADDRESS_RESOLVED), ["127.0.0.1"])
        commands = result.infos(TRACE_OUT)
        self.assertEqual(sum(c.startswith("HELO ") for c in commands), 1)
        self.assertEqual(sum(c.startswith("MAIL FROM:") for c in commands), 2)
        self.assertEqual(len(server.envelopes), 2)
        for _, recipients, content in server.envelopes:
            self.assertEqual(recipients, ["you@example.org"])
            message = parse(content)
            self.assertEqual(all_defects(message), [])
            self.assertEqual(message.get_content_type(), "text/plain")
            self.assertEqual(message.get_content_charset(), "us-ascii")
            self.assertIsNone(message["Content-Transfer-Encoding"])
            self.assertEqual(message.get_payload(decode=True), body)

    def test_non_ascii_file_name_and_header_injection(self):
        name = "r\xe9sum\xe9 (1).zip"
        data = os.urandom(1000)
        path = self.file(name, data)
        evil_subject = "Hi\r\nBcc: evil@example.org"
        with RealServer() as server:
            result = run_mailsend("--server", "127.0.0.1", "--port", str(server.port), "--from", "me@example.org",
                                  "--to", "you@example.org|Eve\r\nBcc: evil@example.org",
                                  "--subject-hex", evil_subject.encode("latin-1").hex(), "--attach", host_path(path))
        self.assertEqual(result.code, 0, result.lines)
        _, recipients, content = server.envelopes[0]
        self.assertEqual(recipients, ["you@example.org"])
        message = parse(content)
        self.assertEqual(all_defects(message), [])
        self.assertIsNone(message["Bcc"])
        self.assertEqual(str(message["Subject"]), "Hi  Bcc: evil@example.org")
        part = list(message.iter_parts())[0]
        # Under Wine the name is ANSI (Latin-1 here); natively it is the
        # file system's UTF-8 bytes, sent as they are.
        expected = name if UNDER_WINE else name.encode("utf-8").decode("latin-1")
        self.assertEqual(part.get_filename(), expected)
        self.assertEqual(part.get_payload(decode=True), data)

    def test_unreadable_attachment_ends_the_transfer_without_the_message(self):
        missing = os.path.join(self.folder, "gone.zip")
        with RealServer() as server:
            result = run_mailsend("--server", "127.0.0.1", "--port", str(server.port), "--from", "me@example.org",
                                  "--to", "you@example.org", "--attach", host_path(missing))
            time.sleep(0.5)
        self.assertEqual(result.infos(BAD_ATTACHMENT), [host_path(missing).replace("\\", "\\x5C")])
        self.assertEqual(result.infos(MESSAGE_ACCEPTED), [])
        self.assertEqual(result.done_count(), 1)
        self.assertEqual(server.envelopes, [])


@needs(os.path.exists(MAILSEND), "needs the mailsend driver")
class ScriptedServerTest(unittest.TestCase):
    GREETING = [("reply", b"220 test ready\r\n"), ("expect", b"HELO "), ("reply", b"250 hello\r\n")]

    def send(self, server, *extra):
        return run_mailsend("--server", "127.0.0.1", "--port", str(server.port), "--from", "me@example.org",
                            "--to", "a@example.org", *extra)

    def test_refused_recipient_is_reported_and_skipped(self):
        steps = self.GREETING + [
            ("expect", b"MAIL FROM:<me@example.org>"), ("reply", b"250 ok\r\n"),
            ("expect", b"RCPT TO:<a@example.org>"), ("reply", b"250 ok\r\n"),
            ("expect", b"RCPT TO:<b@example.org>"), ("reply", b"550-no such\r\n550 user here\r\n"),
            ("expect", b"RCPT TO:<c@example.org>"), ("reply", b"250 ok\n"),  # a bare LF ends the reply too
            ("expect", b"DATA"), ("reply", b"354 go\r\n"), ("data",), ("reply", b"250 queued\r\n"),
            ("expect", b"QUIT"), ("reply", b"221 bye\r\n"), ("close",)]
        with ScriptedServer(steps) as server:
            result = self.send(server, "--cc", "b@example.org", "--bcc", "c@example.org")
        self.assertEqual(server.failures, [])
        self.assertEqual(result.infos(BAD_ADDRESS), ["b@example.org", "b@example.org"])
        self.assertEqual(result.infos(RECIPIENT), ["a@example.org", "b@example.org", "c@example.org"])
        self.assertEqual(len(result.infos(MESSAGE_ACCEPTED)), 1)
        self.assertEqual(result.errors(), [])
        self.assertEqual(result.done_count(), 1)

    def test_refusing_every_recipient_sends_no_data_and_names_them(self):
        # Two lines of refusal for the first, one for the second: each is
        # named once, with the server's words, and nothing follows the walk.
        steps = self.GREETING + [
            ("expect", b"MAIL FROM:<me@example.org>"), ("reply", b"250 ok\r\n"),
            ("expect", b"RCPT TO:<a@example.org>"), ("reply", b"550-no such\r\n550 user here\r\n"),
            ("expect", b"RCPT TO:<b@example.org>"), ("reply", b"553 relaying denied\r\n")]
        with ScriptedServer(steps) as server:
            result = self.send(server, "--cc", "b@example.org")
        self.assertEqual(server.failures, [])
        self.assertNotIn(b"DATA", server.received)
        self.assertEqual(server.received[-1], b"RCPT TO:<b@example.org>")  # nothing after the walk
        self.assertEqual(result.infos(BAD_ADDRESS), ["a@example.org", "a@example.org", "b@example.org"])
        self.assertEqual([e.split(" BUSY")[0] for e in result.errors()],
                         ["%d Every recipient was refused: a@example.org (550-no such 550 user here), "
                          "b@example.org (553 relaying denied)" % RECIPIENTS_REFUSED])
        self.assertEqual(result.infos(MESSAGE_ACCEPTED), [])
        self.assertEqual(result.done_count(), 1)

    def test_multi_line_replies_are_answered_once(self):
        steps = [("reply", b"220-first\r\n220-second\r\n"), ("reply", b"220 third\r\n"), ("expect", b"HELO "),
                 ("reply", b"250-hello\r\n250 more\r\n"), ("expect", b"MAIL FROM:"),
                 ("reply", b"421-closing\r\n421 now\r\n"), ("close",)]
        with ScriptedServer(steps) as server:
            result = self.send(server)
        self.assertEqual(server.failures, [])
        self.assertEqual(sum(line.startswith(b"HELO") for line in server.received), 1)
        self.assertEqual(result.errors()[0].split(" BUSY")[0], "%d Unexpected response: 421-closing" % PROTOCOL_ERROR)
        self.assertEqual(len(result.errors()), 1)
        self.assertEqual(result.done_count(), 1)

    def test_reply_with_zero_byte_is_read_whole(self):
        steps = [("reply", b"220 hello\x00world\r\n"), ("expect", b"HELO "), ("reply", b"421 busy\r\n"), ("close",)]
        with ScriptedServer(steps) as server:
            result = self.send(server)
        self.assertEqual(server.failures, [])
        self.assertIn("220 hello\\x00world", result.infos(TRACE_IN))
        self.assertEqual(result.done_count(), 1)

    def test_silent_server_is_given_up_naming_the_step(self):
        cases = [([], "the server's greeting"),
                 (self.GREETING, "the reply to MAIL FROM"),
                 (self.GREETING + [("expect", b"MAIL"), ("reply", b"250 ok\r\n"), ("expect", b"RCPT"),
                                   ("reply", b"250 ok\r\n"), ("expect", b"DATA")], "the reply to DATA")]
        for steps, step in cases:
            with self.subTest(step=step), ScriptedServer(steps + [("silent",)]) as server:
                started = time.monotonic()
                result = self.send(server, "--reply-timeout", "2")
                elapsed = time.monotonic() - started
                self.assertEqual(server.failures, [])
                self.assertEqual([e.split(" BUSY")[0] for e in result.errors()],
                                 ["%d Timed out waiting for %s" % (CONNECT_TIMEOUT, step)])
                self.assertEqual(result.done_count(), 1)
                self.assertLess(elapsed, 60)

    def test_close_before_acceptance_ends_once(self):
        steps = self.GREETING + [("expect", b"MAIL"), ("reply", b"250 ok\r\n"), ("expect", b"RCPT"),
                                 ("reply", b"250 ok\r\n"), ("expect", b"DATA"), ("reply", b"354 go\r\n"),
                                 ("data",), ("close",)]
        with ScriptedServer(steps) as server:
            result = self.send(server)
        self.assertEqual(len(result.infos(SERVER_DISCONNECTED)), 1)
        errors = [e.split(" BUSY")[0] for e in result.errors()]
        self.assertEqual(errors, ["%d Prematurely Disconnected" % PREMATURE_DISCONNECT])
        # The transfer was over before the error event ran.
        self.assertTrue(result.errors()[0].endswith("ABORTED 1"))
        self.assertEqual(result.done_count(), 1)

    def test_overlong_reply_is_refused(self):
        steps = [("reply", b"220 " + b"x" * 9000)]
        with ScriptedServer(steps + [("silent",)]) as server:
            result = self.send(server, "--reply-timeout", "20")
        self.assertEqual(len(result.errors()), 1)
        self.assertTrue(result.errors()[0].startswith("%d Unexpected response: 220 xxx" % PROTOCOL_ERROR))
        self.assertEqual(result.done_count(), 1)

    def test_no_recipient_and_refused_connection(self):
        result = run_mailsend("--server", "127.0.0.1", "--port", str(free_port()), "--from", "me@example.org")
        self.assertEqual([e.split(" BUSY")[0] for e in result.errors()],
                         ["%d Mail Destination Error" % DESTINATION_ERROR])
        self.assertEqual(result.infos(SERVER_CONNECTED), [])
        self.assertEqual(result.done_count(), 1)

        result = run_mailsend("--server", "127.0.0.1", "--port", str(free_port()), "--from", "me@example.org",
                              "--to", "a@example.org")
        self.assertEqual([e.split(" BUSY")[0] for e in result.errors()],
                         ["%d Connection Refused" % CONNECTION_REFUSED])
        self.assertEqual(result.done_count(), 1)


if __name__ == "__main__":
    unittest.main()
