// Test helper: sends one message with SendMail and prints its events, for
// the script tests that run it against a real or a scripted SMTP server.
//
//     mailsend --server HOST --port N --from ADDR [--to ADDR[|NAME]]...
//              [--main ADDR] [--cc ADDR]... [--bcc ADDR]... [--subject-hex HEX]
//              [--body-file PATH] [--attach PATH]... [--reply-timeout S]
//              [--timeout-connect S] [--library NAME] [--twice] [--cancel-after-connect]
//
// Prints "INFO n text", "ERROR n text" and "DONE" lines (non-printable
// bytes as \xHH).  --twice sends the message again after the first OnDone,
// with the connection kept open.  Exit code 0 when OnDone came.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "mail/Inetmail.h"

namespace {

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    kq::SendMail mail;
    int rounds = 1;
    bool cancelAfterConnect = false;
    std::string library;
    for (int i = 1; i + 1 < argc || (i < argc && std::string(argv[i]) == "--twice") ||
                    (i < argc && std::string(argv[i]) == "--cancel-after-connect");
         ++i) {
        const std::string opt = argv[i];
        if (opt == "--twice") {
            rounds = 2;
            mail.KeepConnectionOpen = true;
            continue;
        }
        if (opt == "--cancel-after-connect") {
            cancelAfterConnect = true;
            continue;
        }
        const std::string value = argv[++i];
        if (opt == "--server") mail.SetSMTP_Server(value);
        else if (opt == "--port") mail.SMTP_Port = static_cast<uint16_t>(std::atoi(value.c_str()));
        else if (opt == "--from") mail.FROM_Address = value;
        else if (opt == "--main") mail.TO_Address = value;
        else if (opt == "--to") mail.ListTo.push_back(value);
        else if (opt == "--cc") mail.Listcc.push_back(value);
        else if (opt == "--bcc") mail.ListBcc.push_back(value);
        else if (opt == "--subject-hex") mail.Subject = FromHex(value);
        else if (opt == "--from-name-hex") mail.FROM_Name = FromHex(value);
        else if (opt == "--attach") mail.Attachments.push_back(value);
        else if (opt == "--reply-timeout") mail.ReplyTimeout = std::atoi(value.c_str());
        else if (opt == "--timeout-connect") mail.TimeoutConnect = std::atoi(value.c_str());
        else if (opt == "--library") library = value;
        else if (opt == "--body-file") {
            // Lines as the window's text box holds them: split at CR LF or LF.
            const std::string body = ReadFile(value);
            size_t start = 0;
            while (start < body.size()) {
                size_t end = body.find('\n', start);
                if (end == std::string::npos) end = body.size();
                std::string line = body.substr(start, end - start);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                mail.MailText.push_back(line);
                start = end + 1;
            }
        }
    }
    if (!library.empty()) mail.LoadWinsock(library);

    int done = 0;
    // Commands are printed as traced; the data's lines and the running byte
    // counts would flood the output, so only each count's last value is kept.
    std::string lastAttachmentBytes, lastSendingMessage;
    mail.OnMailInfo = [&](kq::SendMail& m, kq::SendMailInfo info, const std::string& text) {
        if (info == kq::smAttachmentBytes) {
            lastAttachmentBytes = text;
            return;
        }
        if (info == kq::smSendingMessage) {
            lastSendingMessage = text;
            return;
        }
        if (info == kq::smTraceOut) {
            static const char* const commands[] = {"HELO ", "MAIL FROM:", "RCPT TO:", "DATA\r", "QUIT\r", ".\r"};
            bool command = false;
            for (const char* c : commands) command = command || text.rfind(c, 0) == 0;
            if (!command) return;
        }
        std::printf("INFO %d %s\n", static_cast<int>(info), Printable(text).c_str());
        if (info == kq::smServerConnected && cancelAfterConnect) m.SetAction(kq::TMailAction::Cancel_SendMail);
    };
    mail.OnMailError = [&](kq::SendMail& m, kq::SendMailError error, const std::string& text) {
        std::printf("ERROR %d %s BUSY %d ABORTED %d\n", static_cast<int>(error), Printable(text).c_str(),
                    m.Busy() ? 1 : 0, m.Aborted() ? 1 : 0);
    };
    mail.OnDone = [&](kq::SendMail&) {
        std::printf("LAST %d %s\nLAST %d %s\n", static_cast<int>(kq::smAttachmentBytes), lastAttachmentBytes.c_str(),
                    static_cast<int>(kq::smSendingMessage), lastSendingMessage.c_str());
        std::printf("DONE\n");
        std::fflush(stdout);
        ++done;
    };

    const std::vector<std::string> to = mail.ListTo, cc = mail.Listcc, bcc = mail.ListBcc;
    const std::string mainTo = mail.TO_Address;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int round = 0; round < rounds; ++round) {
        mail.ListTo = to;
        mail.Listcc = cc;
        mail.ListBcc = bcc;
        mail.TO_Address = mainTo;
        mail.SetAction(kq::TMailAction::Send_Mail);
        while (done <= round && std::chrono::steady_clock::now() < deadline) mail.PumpMessages(100);
        // A second done message would show here.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < settle) mail.PumpMessages(50);
    }
    std::fflush(stdout);
    return done >= rounds ? 0 : 3;
}
