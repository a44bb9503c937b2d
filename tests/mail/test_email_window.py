"""The "E-mail archive" window as a user drives it: Kestrum runs under Wine
from a folder of the test's own, the window mails the current page's
archive to a real SMTP server (aiosmtpd on 127.0.0.1), and the SMTP Options
dialog writes the section "Email" of Kestrum.ini and reads it back."""
import configparser
import email.policy
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from email.parser import BytesParser

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kq_script_support import needs  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smtp_support import BINARY_DIR, EMULATOR, RealServer, ScriptedServer, require_aiosmtpd  # noqa: E402

KESTRUM = os.path.join(BINARY_DIR, "bin", "Kestrum.exe")
DRIVER = os.path.join(BINARY_DIR, "tests", "maildrive.exe")


def windows_path(unix_path):
    return "Z:" + unix_path.replace("/", "\\")


@needs(EMULATOR and os.path.exists(KESTRUM) and os.path.exists(DRIVER), "needs the win64 build")
class EmailWindowTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestrum-mail-")
        self.program = os.path.join(self.folder, "Kestrum.exe")
        shutil.copy(KESTRUM, self.program)
        self.ini = os.path.join(self.folder, "Kestrum.ini")
        self.process = None

    def tearDown(self):
        if self.process:
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def write_ini(self, text):
        with open(self.ini, "w", newline="\r\n") as f:
            f.write(text)

    def start(self, *args):
        self.process = subprocess.Popen([EMULATOR, self.program, *args], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def drive(self, *args):
        result = subprocess.run([EMULATOR, DRIVER, *args], capture_output=True, timeout=180)
        return result.returncode, result.stdout.decode("latin-1").splitlines()

    def test_window_mails_the_current_pages_archive(self):
        require_aiosmtpd(self)
        archive = os.path.join(self.folder, "backup.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("readme.txt", "hello\n" * 100)
            z.writestr("data.bin", os.urandom(300000))
        with open(archive, "rb") as f:
            archive_bytes = f.read()
        subject = "Sicherung f\xfcr J\xf6rg"
        body = "Anbei das Archiv.\r\n.x\r\nGr\xfc\xdfe"
        with RealServer() as server:
            self.write_ini("[Email]\nSMTPServer=127.0.0.1\nPort=%d\nSendFrom=me@example.org\n" % server.port)
            # The Kestrum Expand page, whose target archive is the attachment.
            self.start("E", "C:\\in\\backup.zip.kq", windows_path(archive))
            code, lines = self.drive("send", "90", "you@example.org", "copy@example.org",
                                     subject.encode("latin-1").hex(), body.encode("latin-1").hex())
        self.assertEqual(code, 0, lines)
        self.assertIn("ATTACH: " + windows_path(archive), lines)
        self.assertFalse([line for line in lines if line.startswith("BOX:")], lines)
        self.assertIn("STATUS: Disconnected, you may close this window", lines)
        self.assertIn("SEND ENABLED: 1", lines)
        self.assertIn("HIDDEN: 1", lines)

        self.assertEqual(len(server.envelopes), 1)
        sender, recipients, content = server.envelopes[0]
        self.assertEqual(sender, "me@example.org")
        self.assertEqual(recipients, ["you@example.org", "copy@example.org"])
        message = BytesParser(policy=email.policy.default).parsebytes(content)
        self.assertEqual([d for part in message.walk() for d in part.defects], [])
        self.assertEqual(str(message["Subject"]), subject)
        text, attachment = list(message.iter_parts())
        self.assertEqual(text.get_payload(decode=True), (body + "\r\n").encode("latin-1"))
        self.assertEqual(attachment.get_filename(), "backup.zip")
        data = attachment.get_payload(decode=True)
        self.assertEqual(data, archive_bytes)
        self.assertIsNone(zipfile.ZipFile(io.BytesIO(data)).testzip())

    def test_refusal_shows_the_servers_reason_and_the_status_says_so(self):
        archive = os.path.join(self.folder, "backup.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("readme.txt", "hello\n")
        steps = [("reply", b"220 test ready\r\n"), ("expect", b"HELO "), ("reply", b"250 hello\r\n"),
                 ("expect", b"MAIL FROM:"), ("reply", b"554 5.7.1 Sender address rejected: not permitted\r\n"),
                 ("close",)]
        with ScriptedServer(steps) as server:
            self.write_ini("[Email]\nSMTPServer=127.0.0.1\nPort=%d\nSendFrom=me@example.org\n" % server.port)
            self.start("E", "C:\\in\\backup.zip.kq", windows_path(archive))
            code, lines = self.drive("send", "90", "you@example.org", "", b"x".hex(), b"y".hex())
        self.assertEqual(code, 0, lines)
        boxes = [line for line in lines if line.startswith("BOX:")]
        self.assertEqual(len(boxes), 1, lines)
        self.assertIn("Unexpected Response Error", boxes[0])
        self.assertIn("The server replied: 554 5.7.1 Sender address rejected: not permitted", boxes[0])
        statuses = [line for line in lines if line.startswith("STATUS:")]
        self.assertEqual(statuses[-1], "STATUS: Unexpected Response Error: the message was not sent", lines)
        self.assertIn("SEND ENABLED: 1", lines)

    def test_options_dialog_writes_and_rereads_the_email_section(self):
        self.write_ini("[ZIP]\nProgramName=Other\n[Email]\nSMTPServer=old.example.org\nPort=25\nSendFrom=old@x.org\n")
        self.start()
        code, lines = self.drive("options", "60", "smtp.example.org", "2525", "me@example.org")
        self.assertEqual(code, 0, lines)
        self.assertIn("BEFORE: old.example.org|25|old@x.org", lines)
        self.assertIn("AFTER: smtp.example.org|2525|me@example.org", lines)
        settings = configparser.ConfigParser()
        settings.optionxform = str
        settings.read(self.ini)
        self.assertEqual(dict(settings["Email"]),
                         {"SMTPServer": "smtp.example.org", "Port": "2525", "SendFrom": "me@example.org"})
        self.assertEqual(settings["ZIP"]["ProgramName"], "Other")

    def test_no_label_is_covered_by_its_edit(self):
        self.start()
        code, lines = self.drive("labels", "60")
        self.assertEqual(code, 0, lines)
        labels = {line.split(":")[0][len("LABEL "):] + ":": [int(v) for v in line.split(": ")[1].split()]
                  for line in lines if line.startswith("LABEL ")}
        edits = [[int(v) for v in line.split(": ")[1].split()] for line in lines if line.startswith("EDIT: ")]
        self.assertEqual(sorted(labels), sorted(["To:", "Subject:", "Cc:", "Attach:"]), lines)
        self.assertEqual(len(edits), 4, lines)
        for text, (left, top, right, bottom) in labels.items():
            for e_left, e_top, e_right, e_bottom in edits:
                overlaps = left < e_right and e_left < right and top < e_bottom and e_top < bottom
                self.assertFalse(overlaps, "%s %s is covered by an edit at %s" % (text, (left, top, right, bottom),
                                                                                   (e_left, e_top, e_right, e_bottom)))


if __name__ == "__main__":
    unittest.main()
