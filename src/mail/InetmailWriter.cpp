// SendMail: the MIME message writer, run while the server waits after DATA.
//
// The message is MIME 1.0: one text/plain part without attachments, else
// multipart/mixed with an optional text part and one base64 part per file.
// Everything between DATA and the final "." goes through SendDataBytes,
// which doubles a '.' that begins a line (SMTP's transparency rule), so the
// final "." is the only line that can end the data.
#include <algorithm>
#include <cctype>
#include <memory>

#include "mail/Inetmail.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

// Hex digits for the =XX escapes of Q words and quoted-printable, and the %XX escapes of RFC 2231
// parameters; nibble b >> 4 first, so 0xE9 becomes "E9".
const char kHex[] = "0123456789ABCDEF";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr size_t kFoldWidth = 76;
// 75 - 17 leaves 58 characters of escaped text per word, so the whole encoded word stays within
// RFC 2047's 75.
constexpr size_t kEncodedWordPayload = 75 - 17;  // "=?ISO-8859-1?Q?" and "?="

// True for an empty string; false for any control character or any byte above 126.
bool PrintableAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 32 && b <= 126;
    });
}

bool HasHighBytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 126; });
}

// Always encodes: Q words of at most 75 characters, joined by blanks.  Only
// letters, digits and "!*+-/" stand as they are, which is safe in phrases too.
std::string EncodeWords(const std::string& text) {
    std::string result, word;
    auto flush = [&] {
        if (!result.empty()) result += ' ';
        result += "=?ISO-8859-1?Q?" + word + "?=";
        word.clear();
    };
    // Each input byte becomes a piece of 1 or 3 characters: 'a' stays "a", a blank becomes "_",
    // and 0xE9 becomes "=E9".
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        std::string piece;
        if (b == ' ') piece = "_";
        else if (std::isalnum(b) && b < 128) piece = std::string(1, c);
        else if (c == '!' || c == '*' || c == '+' || c == '-' || c == '/') piece = std::string(1, c);
        else piece = {'=', kHex[b >> 4], kHex[b & 15]};
        // Flushing before appending keeps a three-character escape whole, never split across two
        // encoded words.
        if (word.size() + piece.size() > kEncodedWordPayload) flush();
        word += piece;
    }
    // An empty text still yields one word with nothing between "?Q?" and "?=", so the result is
    // never empty.
    if (!word.empty() || result.empty()) flush();
    return result;
}

// Counts runs of non-blank characters; a run of limit + 1 returns true. Only a blank resets the
// count, not tabs.
bool HasLongWord(const std::string& text, size_t limit) {
    size_t run = 0;
    for (char c : text) {
        run = c == ' ' ? 0 : run + 1;
        if (run > limit) return true;
    }
    return false;
}

// Each 3 bytes become 4 characters: the 57-byte lines of attachments give 76 characters, and 4
// bytes give 4 characters and then "xx==".
std::string Base64Line(const unsigned char* bytes, size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
    }
    if (length - i == 2) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], '='};
    } else if (length - i == 1) {
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], '=', '='};
    }
    return out;
}

}  // namespace

std::string CleanHeaderText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return out;
}

// Unlike CleanHeaderText, drops bytes instead of replacing them; b <= 32 also drops the blank.
std::string CleanAddress(const std::string& address) {
    std::string out;
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 32 || b == 127 || c == '<' || c == '>') continue;
        out += c;
    }
    return out;
}

std::string EncodeHeaderWord(const std::string& text) {
    const std::string clean = CleanHeaderText(text);
    return PrintableAscii(clean) ? clean : EncodeWords(clean);
}

// Three outcomes: encoded words for non-ASCII names or a word over 60; the bare name without
// specials; otherwise a quoted string. "Smith, J." contains ',' and '.', so it becomes "\"Smith,
// J.\" <a@b>".
std::string FormatMailbox(const std::string& name, const std::string& address) {
    const std::string clean = Trim(CleanHeaderText(name));
    const std::string angle = "<" + CleanAddress(address) + ">";
    if (clean.empty()) return angle;
    if (!PrintableAscii(clean) || HasLongWord(clean, 60)) return EncodeWords(clean) + " " + angle;
    if (clean.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) return clean + " " + angle;
    std::string quoted = "\"";
    for (char c : clean) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" " + angle;
}

// A blank is a fold point only outside quotes and past the blank after the first colon. "\r\n"
// goes in before that blank, so the blank opens the continuation line. A line with no such blank
// is never folded.
std::string FoldHeader(const std::string& line) {
    std::string out;
    size_t lineStart = 0;
    size_t lastBlank = std::string::npos;
    bool inQuote = false, escaped = false;
    const size_t colon = line.find(':');
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (escaped) escaped = false;
        else if (inQuote && c == '\\') escaped = true;
        else if (c == '"') inQuote = !inQuote;
        else if (c == ' ' && !inQuote && colon != std::string::npos && i > colon + 1) lastBlank = out.size();
        out += c;
        // The width is counted from lineStart, which after a fold is the leading blank of the new
        // line; lastBlank > lineStart stops a fold at that same blank twice.
        if (out.size() - lineStart > kFoldWidth && lastBlank != std::string::npos && lastBlank > lineStart) {
            out.insert(lastBlank, "\r\n");
            lineStart = lastBlank + 2;
            lastBlank = std::string::npos;
        }
    }
    return out;
}

// Splits at the first ": ". Only up to 999 characters of the value are kept. Folding is left to
// SendHeader.
std::string EncodeHeaderLine(const std::string& line) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) return CleanHeaderText(line);
    const std::string name = CleanHeaderText(line.substr(0, colon));
    const std::string value = CleanHeaderText(line.substr(colon + 2, 999));
    const bool encode = !PrintableAscii(value) || HasLongWord(value, 70);
    return name + ": " + (encode ? EncodeWords(value) : value);
}

bool NeedsQuotedPrintable(const std::string& body, const std::string& boundary) {
    size_t column = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        const auto b = static_cast<unsigned char>(body[i]);
        // A CR LF pair resets the column. A lone CR or LF falls through as a byte below 32, so the
        // body then needs quoted-printable.
        if (b == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
            ++i;
            column = 0;
            continue;
        }
        // The column is raised before the comparison, so a line of exactly 76 characters passes
        // and a 77th character triggers the encoding.
        if (b < 32 || b > 126 || ++column > 76) return true;
    }
    return !boundary.empty() && body.find("--" + boundary) != std::string::npos;
}

void AppendQuotedPrintable(const char* bytes, size_t length, int& column, std::string& out) {
    for (size_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Blanks, CR and LF are escaped too (below 33). The body's line ends therefore travel as
        // =0D=0A inside soft-broken lines, and no trailing blank can be stripped in transit.
        if (b < 33 || b == '=' || b > 126) {
            out += {'=', kHex[b >> 4], kHex[b & 15]};
            column += 3;
        } else {
            out += static_cast<char>(b);
            column += 1;
        }
        // The break comes after the column passes 70: at most 73 characters plus "=", below the
        // limit of 76. The column carries across the 2048-byte chunks of WriteMessage.
        if (column > 70) {
            out += "=\r\n";
            column = 0;
        }
    }
}

std::string FileNameParameter(const std::string& parameter, const std::string& fileName) {
    const std::string clean = fileName;
    if (PrintableAscii(clean)) {
        std::string quoted = parameter + "=\"";
        for (char c : clean) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    }
    // RFC 2231: charset, empty language, percent-encoded octets.
    std::string encoded = parameter + "*=ISO-8859-1''";
    for (char c : clean) {
        const auto b = static_cast<unsigned char>(c);
        if ((std::isalnum(b) && b < 128) || std::string("!#$&+-.^_`|~").find(c) != std::string::npos)
            encoded += c;
        else
            encoded += {'%', kHex[b >> 4], kHex[b & 15]};
    }
    return encoded;
}

// --- The writer.

void SendMail::SendDataBytes(const char* bytes, size_t length) {
    // dataLineStart_ persists between calls. A chunk that starts with '.' right after a chunk that
    // ended in '\n' still gets the '.' doubled. Only '\n' counts as a line end.
    std::string stuffed;
    stuffed.reserve(length + 8);
    for (size_t i = 0; i < length; ++i) {
        if (dataLineStart_ && bytes[i] == '.') stuffed += '.';
        stuffed += bytes[i];
        dataLineStart_ = bytes[i] == '\n';
    }
    SendRaw(stuffed.data(), stuffed.size(), true);
}

void SendMail::SendDataLine(const std::string& line) {
    const std::string text = line + "\r\n";
    SendDataBytes(text.data(), text.size());
}

void SendMail::SendHeader(const std::string& line) { SendDataLine(FoldHeader(line)); }

// Entries that trim to nothing are skipped; the untrimmed path is the one kept and opened.
std::vector<std::string> SendMail::AttachmentPaths() const {
    std::vector<std::string> paths;
    for (const std::string& p : Attachments)
        if (!Trim(p).empty()) paths.push_back(p);
    return paths;
}

// Sending may pump the message queue and let an abort run between sends. Each aborted_ check stops
// the writer before it writes further, and it never sends the final ".".
void SendMail::WriteMessage() {
    inData_ = true;
    dataLineStart_ = true;
    const std::string boundary = kBoundary;

    // No Bcc header is ever written; ListBcc addresses appear only in the envelope.
    SendHeader("From: " + FormatMailbox(FROM_Name, FROM_Address));
    // One To and one Cc header, the addresses separated by commas.
    auto mailboxes = [this](const std::vector<std::string>& list) {
        std::string joined;
        for (const std::string& entry : list) {
            std::string address, name;
            SplitAddress(entry, address, name);
            // Entries whose address cleans to nothing are left out, so an all-empty list writes no
            // header.
            if (CleanAddress(address).empty()) continue;
            if (!joined.empty()) joined += ", ";
            joined += FormatMailbox(name, address);
        }
        return joined;
    };
    if (aborted_) return;
    const std::string to = mailboxes(ListTo);
    if (!to.empty()) SendHeader("To: " + to);
    if (aborted_) return;
    const std::string cc = mailboxes(Listcc);
    if (!cc.empty()) SendHeader("Cc: " + cc);
    if (!Subject.empty()) SendHeader(EncodeHeaderLine("Subject: " + Subject));
    SendHeader("Mime-Version: 1.0");

    std::string body;
    for (const std::string& line : MailText) body += line + "\r\n";
    bodyNeedsQP_ = NeedsQuotedPrintable(body, boundary);
    // The charset depends only on bytes above 126; a body with control bytes stays us-ascii but
    // goes out quoted-printable.
    const std::string textType =
        std::string("Content-Type: text/plain; charset=\"") + (HasHighBytes(body) ? "ISO-8859-1" : "us-ascii") + "\"";
    const std::vector<std::string> attachments = AttachmentPaths();
    if (attachments.empty()) {
        SendHeader(textType);
        if (bodyNeedsQP_) SendHeader("Content-Transfer-Encoding: quoted-printable");
    } else {
        SendHeader("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"");
    }
    for (const std::string& header : Headers) SendHeader(EncodeHeaderLine(header));
    SendDataLine("");

    // With attachments but no MailText, no text part is opened and the first boundary comes from
    // the first attachment.
    if (!attachments.empty() && !MailText.empty()) {
        SendDataLine("--" + boundary);
        SendHeader(textType);
        if (bodyNeedsQP_) SendHeader("Content-Transfer-Encoding: quoted-printable");
        SendDataLine("");
    }

    // OnFeedData is called until it leaves data empty. Each chunk is dot-stuffed but not encoded.
    // smSendingMessage reports the running total of fed bytes.
    if (OnFeedData) {
        int64_t fed = 0;
        for (;;) {
            if (aborted_) return;
            std::string data;
            OnFeedData(*this, data);
            if (data.empty()) break;
            fed += static_cast<int64_t>(data.size());
            Info(smSendingMessage, IntToStr(fed));
            SendDataBytes(data.data(), data.size());
        }
    }

    if (!MailText.empty()) {
        const size_t size = body.size();
        Info(smMessageSize, IntToStr(static_cast<int64_t>(size)));
        int column = 0;
        for (size_t done = 0; done < size;) {
            if (aborted_) return;
            const size_t chunk = std::min<size_t>(2048, size - done);
            if (bodyNeedsQP_) {
                std::string encoded;
                AppendQuotedPrintable(body.data() + done, chunk, column, encoded);
                SendDataBytes(encoded.data(), encoded.size());
            } else {
                SendDataBytes(body.data() + done, chunk);
            }
            done += chunk;
            Info(smSendingMessage, IntToStr(static_cast<int64_t>(done)));
        }
        // The boundary delimiter must start a new line after the body's own CR LF, so one more
        // line end is sent.
        if (!attachments.empty()) {
            SendDataLine("");  // the line end that belongs to the next boundary
        } else if (bodyNeedsQP_ && column > 0) {
            SendDataLine("=");  // a soft break ends the last encoded line
        }
    }

    if (!attachments.empty()) {
        for (const std::string& path : attachments) {
            if (aborted_) return;
            // An empty name makes the part use the file's own name.
            if (!SendBase64Attachment(path, "", "attachment", "", "application/octet-stream")) {
                // A part cut short would reach the recipient as a broken
                // file: the message is given up before its final ".".
                Info(smBadAttachment, path);
                AbortMail();
                return;
            }
        }
        if (aborted_) return;
        SendDataLine("--" + boundary + "--");
        SendDataLine("");
    }
    if (aborted_) return;
    // ".\r\n" goes through SendRaw, not SendDataBytes, so this terminator is the one dot that is
    // not doubled.
    inData_ = false;
    SendRaw(".\r\n", 3, true);
}

bool SendMail::SendBase64Attachment(const std::string& path, const std::string& name, const std::string& disposition,
                                    const std::string& description, const std::string& contentType) {
    Info(smAttachmentName, path);
    std::unique_ptr<TFileStream> file;
    int64_t size = 0;
    // If the file cannot be opened, false comes back before any part header is written.
    try {
        file = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyNone);
        size = file->Size();
    } catch (const std::exception&) {
        return false;
    }
    if (size < 0) return false;
    const std::string fileName = ExtractFileName(path);
    SendDataLine("--" + std::string(kBoundary));
    SendHeader("Content-Type: " + contentType + "; " + FileNameParameter("name", name.empty() ? fileName : name));
    SendHeader("Content-Transfer-Encoding: base64");
    if (!disposition.empty()) SendHeader("Content-Disposition: " + disposition + "; " + FileNameParameter("filename", fileName));
    if (!description.empty()) SendHeader(EncodeHeaderLine("Content-Description: " + description));
    SendDataLine("");
    Info(smAttachmentSize, IntToStr(size));

    // 2280 = 40 × 57, so every block splits into whole 76-character lines except the file's last.
    // A 5000-byte file reads 2280, 2280 and 440 bytes; 440 is 7 lines of 57 and one of 41, which
    // encodes to 56 characters.
    constexpr int kBlock = 2280;  // 40 lines of 57 bytes
    unsigned char block[kBlock];
    int64_t encoded = 0;
    while (encoded < size) {
        // Returning true on abort keeps the caller from reporting a bad attachment; the caller's
        // own aborted_ check then ends the writer.
        if (aborted_) return true;
        const int want = static_cast<int>(std::min<int64_t>(kBlock, size - encoded));
        int got = 0;
        try {
            // Read may return fewer bytes than asked, so the loop repeats until the block is full
            // or Read returns zero or less.
            while (got < want) {
                const int n = file->Read(block + got, want - got);
                if (n <= 0) break;
                got += n;
            }
        } catch (const std::exception&) {
            return false;
        }
        if (got < want) return false;  // the file shrank or could not be read
        for (int at = 0; at < got; at += 57) {
            const int line = std::min(57, got - at);
            SendDataLine(Base64Line(block + at, static_cast<size_t>(line)));
            encoded += line;
            Info(smAttachmentBytes, IntToStr(encoded));
            if (aborted_) return true;
        }
    }
    // Also reached by an empty file: it gets its part headers, no lines, and a final report of 0.
    Info(smAttachmentBytes, IntToStr(size));
    return true;
}

}  // namespace kq
