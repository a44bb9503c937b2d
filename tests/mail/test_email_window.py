"""The "E-mail archive" window as a user drives it: Kestrum runs under Wine
from a folder of the test's own, the window mails the current page's
archive to a real SMTP server (aiosmtpd on 127.0.0.1), also the Kestrum
file that the Kestrum Compress page's job wrote (through 7za.exe), names
every recipient the server refused, and the SMTP Options dialog writes the
section "Email" of Kestrum.ini and reads it back."""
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
JOB_DRIVER = os.path.join(BINARY_DIR, "tests", "kqdrive.exe")
SOURCE_DIR = os.environ.get("KQ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SEVEN_ZA = os.path.join(SOURCE_DIR, "tools", "node_modules", "7zip-bin", "win", "x64", "7za.exe")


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

    def small_archive(self):
        archive = os.path.join(self.folder, "backup.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("readme.txt", "hello\n")
        return archive

    def test_refused_recipients_are_named_and_the_end_says_whether_the_mail_went(self):
        require_aiosmtpd(self)
        archive = self.small_archive()
        refusal = RealServer.REFUSAL
        cases = [
            # One of two refused: the mail goes to the other, and the end says so.
            ("you@example.org", "nobody@example.org", ["RCPT you@example.org", "RCPT nobody@example.org", "DATA"],
             [["you@example.org"]],
             "Recipients Refused | The mail server refused nobody@example.org (%s).  The message was sent to the "
             "other recipients." % refusal,
             "Sent to the other recipients; refused: nobody@example.org"),
            # The only one refused: no DATA, and no word of the SMTP port.
            ("nobody@example.org", "", ["RCPT nobody@example.org"], [],
             "Recipients Refused Error | The mail server refused every recipient, so the message was not sent: "
             "nobody@example.org (%s)." % refusal,
             "Recipients Refused Error: the message was not sent; refused: nobody@example.org"),
        ]
        for to, cc, commands, recipients, box, status in cases:
            with self.subTest(to=to, cc=cc):
                with RealServer(refuse={"nobody@example.org"}) as server:
                    self.write_ini("[Email]\nSMTPServer=127.0.0.1\nPort=%d\nSendFrom=me@example.org\n" % server.port)
                    self.start("E", "C:\\in\\backup.zip.kq", windows_path(archive))
                    code, lines = self.drive("send", "90", to, cc, b"x".hex(), b"y".hex())
                    self.process.wait(timeout=20)
                self.assertEqual(code, 0, lines)
                self.assertEqual(server.commands, commands)
                self.assertEqual([r for _, r, _ in server.envelopes], recipients)
                self.assertEqual([line for line in lines if line.startswith("BOX:")], ["BOX: " + box], lines)
                statuses = [line for line in lines if line.startswith("STATUS:")]
                self.assertEqual(statuses[-1], "STATUS: " + status, lines)
                self.assertIn("SEND ENABLED: 1", lines)

    def test_refusal_shows_the_servers_reason_and_the_status_says_so(self):
        archive = self.small_archive()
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

    def run_job_and_keep_the_window(self):
        """Presses Start on the page the command line chose, confirms the
        archiver options and answers the job's closing box; the window stays."""
        output = os.path.join(self.folder, "kqdrive.out")
        with open(output, "wb") as out:
            # Through a file: a Wine service started on demand would keep a pipe open.
            subprocess.run([EMULATOR, JOB_DRIVER, "run-job", "150", "keep"], stdout=out, stderr=subprocess.STDOUT,
                           timeout=240)
        with open(output, "rb") as f:
            return f.read().decode(errors="replace").splitlines()

    def test_kestrum_compress_page_mails_the_kestrum_file_its_job_wrote(self):
        require_aiosmtpd(self)
        if not (os.path.exists(SEVEN_ZA) and os.path.exists(JOB_DRIVER)):
            if os.environ.get("CI") == "true":
                self.fail("7za.exe in tools or kqdrive is missing (required in CI)")
            self.skipTest("needs 7za.exe in tools and kqdrive")
        for name in ("jrkq.exe", "precomp.exe"):
            shutil.copy(os.path.join(BINARY_DIR, "bin", name), self.folder)
        source = os.path.join(self.folder, "bundle.zip")
        with zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("notes.txt", "Plain text stays as it is.\r\n" * 200)
            z.writestr("data.bin", os.urandom(50000))
        # The Where box names the user's own photos.zip; the job writes photos.zip.kq.
        out = os.path.join(self.folder, "out")
        os.mkdir(out)
        users_photos = os.path.join(out, "photos.zip")
        with zipfile.ZipFile(users_photos, "w") as z:
            z.writestr("holiday.jpg", b"\xff\xd8 the user's own, never to be sent")
        with open(users_photos, "rb") as f:
            users_bytes = f.read()
        kestrum_file = os.path.join(out, "photos.zip.kq")
        with RealServer() as server:
            self.write_ini("[ZIP]\nProgramName=7-Zip (7z.exe, 7za.exe)\nFullFileName=%s\n"
                           "[Email]\nSMTPServer=127.0.0.1\nPort=%d\nSendFrom=me@example.org\n"
                           % (windows_path(SEVEN_ZA), server.port))
            self.start("C", windows_path(source), windows_path(users_photos))
            said = self.run_job_and_keep_the_window()
            self.assertIn("BOX: Compression complete.", said)
            code, lines = self.drive("send", "90", "you@example.org", "", b"kq".hex(), b"".hex())
        self.assertEqual(code, 0, lines)
        self.assertIn("ATTACH: " + windows_path(kestrum_file), lines)
        self.assertFalse([line for line in lines if line.startswith("BOX:")], lines)
        with open(kestrum_file, "rb") as f:
            job_bytes = f.read()
        self.assertIsNone(zipfile.ZipFile(io.BytesIO(job_bytes)).testzip())
        self.assertEqual(len(server.envelopes), 1)
        message = BytesParser(policy=email.policy.default).parsebytes(server.envelopes[0][2])
        self.assertEqual([d for part in message.walk() for d in part.defects], [])
        attachments = [part for part in message.walk() if part.get_filename()]
        self.assertEqual([a.get_filename() for a in attachments], ["photos.zip.kq"])
        self.assertEqual(attachments[0].get_payload(decode=True), job_bytes)
        with open(users_photos, "rb") as f:
            self.assertEqual(f.read(), users_bytes)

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
