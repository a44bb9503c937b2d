// The message writer's text pieces and the error table; the dialogue itself
// is tested against real and scripted servers (test_smtp_dialogue.py).
#include <gtest/gtest.h>

#include "mail/Inetmail.h"

namespace kq {
namespace {

TEST(EncodeHeaderWord, EncodesOnlyWhatNeedsIt) {
    // High bytes become Q-encoded ISO-8859-1 words, space turns into '_', and '_' and '?' are
    // escaped as =5F and =3F. Plain ASCII comes back unchanged. In the last case CR and LF each
    // become a space, leaving two spaces.
    const struct {
        std::string in, out;
    } cases[] = {
        {"M\xFCller", "=?ISO-8859-1?Q?M=FCller?="},
        {"Gr\xFC\xDF" "e aus", "=?ISO-8859-1?Q?Gr=FC=DFe_aus?="},
        {"a_b?\xE9", "=?ISO-8859-1?Q?a=5Fb=3F=E9?="},
        {"Jo Smith", "Jo Smith"},
        {"Eve\r\nBcc: x", "Eve  Bcc: x"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeHeaderWord(c.in), c.out) << c.in;
}

TEST(EncodeHeaderWord, SplitsLongTextIntoWordsOfAtMost75) {
    // Each 0xE9 encodes as three characters, so 300 characters cannot fit one word. The loop
    // splits at spaces and checks that every word is at most 75 characters and that there is more
    // than one.
    const std::string encoded = EncodeHeaderWord(std::string(100, '\xE9'));
    size_t start = 0, words = 0;
    while (start < encoded.size()) {
        size_t end = encoded.find(' ', start);
        if (end == std::string::npos) end = encoded.size();
        EXPECT_LE(end - start, 75u);
        ++words;
        start = end + 1;
    }
    EXPECT_GT(words, 1u);
}

TEST(HeaderLines, SubjectFoldedAndNoLineBreakSurvives) {
    // The CR LF inside the value must vanish from the encoded line. After folding, every physical
    // line is at most 78 characters, each continuation starts with a space, and at least one fold
    // happened.
    const std::string line = EncodeHeaderLine("Subject: " + std::string(30, 'w') + " " + std::string(60, 'v') +
                                              "\r\nBcc: evil@example.org");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const std::string folded = FoldHeader(line);
    size_t start = 0;
    while (start < folded.size()) {
        size_t end = folded.find("\r\n", start);
        if (end == std::string::npos) end = folded.size();
        EXPECT_LE(end - start, 78u);
        start = end + 2;
        if (start < folded.size()) {
            EXPECT_EQ(folded[start], ' ');
        }
    }
    EXPECT_NE(folded.find("\r\n "), std::string::npos);
    // A header entry without ": " stays as it is.
    EXPECT_EQ(EncodeHeaderLine("X-Flag"), "X-Flag");
}

TEST(HeaderLines, MailboxQuotesOrEncodesTheName) {
    EXPECT_EQ(FormatMailbox("", "a@b.org"), "<a@b.org>");
    EXPECT_EQ(FormatMailbox("Jo Smith", "a@b.org"), "Jo Smith <a@b.org>");
    // The comma forces the quoted form; a plain name with a space stays bare, and a high byte is
    // encoded instead.
    EXPECT_EQ(FormatMailbox("Smith, J.", "a@b.org"), "\"Smith, J.\" <a@b.org>");
    EXPECT_EQ(FormatMailbox("J\xF6rg", "a@b.org"), "=?ISO-8859-1?Q?J=F6rg?= <a@b.org>");
    // '<', '>', CR, LF and spaces are all dropped, so the injected text merges into one address.
    EXPECT_EQ(CleanAddress("a@b.org>\r\nRCPT TO:<evil"), "a@b.orgRCPTTO:evil");
}

TEST(QuotedPrintable, EscapesAndBreaksAsTheWriterSendsIt) {
    std::string out;
    int column = 0;
    const std::string text = "a=b\r\n";
    AppendQuotedPrintable(text.data(), text.size(), column, out);
    // '=' becomes =3D, and CR LF inside the data is escaped as =0D=0A instead of staying a line
    // break.
    EXPECT_EQ(out, "a=3Db=0D=0A");

    out.clear();
    column = 0;
    const std::string longText(200, 'x');
    AppendQuotedPrintable(longText.data(), longText.size(), column, out);
    // Soft breaks must keep every line between CR LFs at 74 characters or fewer.
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find("\r\n", start);
        if (end == std::string::npos) end = out.size();
        EXPECT_LE(end - start, 74u);
        start = end + 2;
    }
}

TEST(QuotedPrintable, ChosenForHighBytesControlsLongLinesAndTheBoundary) {
    const std::string boundary = SendMail::kBoundary;
    const struct {
        std::string body;
        bool qp;
    } cases[] = {
        {"plain\r\ntext\r\n", false},
        {"", false},
        {"caf\xE9\r\n", true},
        {"tab\there\r\n", true},
        {"bare\nline\r\n", true},
        {std::string(76, 'x') + "\r\n", false},
        {std::string(77, 'x') + "\r\n", true},
        {"--" + boundary + "\r\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(NeedsQuotedPrintable(c.body, boundary), c.qp) << c.body;
}

TEST(FileNames, QuotedOrRfc2231) {
    // A plain name is quoted, with inner quotes escaped by a backslash; a high byte switches to
    // the name* form, with each such byte and the space percent-escaped.
    EXPECT_EQ(FileNameParameter("filename", "a b.zip"), "filename=\"a b.zip\"");
    EXPECT_EQ(FileNameParameter("name", "say \"hi\".zip"), "name=\"say \\\"hi\\\".zip\"");
    EXPECT_EQ(FileNameParameter("filename", "r\xE9sum\xE9 1.zip"), "filename*=ISO-8859-1''r%E9sum%E9%201.zip");
}

TEST(Errors, WinsockCodesMapToKindsAndTexts) {
    const struct {
        uint16_t code;
        SendMailError error;
        const char* text;
    } cases[] = {
        {10061, smConnectionRefused, "Connection Refused"},
        {10093, smWInsockNotInitialized, "Winsock not initialized"},
        {10022, smInternalError, "Unexpected internal error in component"},
        {10055, smGeneralWinsockError, "General Winsock Error"},
        {11004, smAddressResolutionError, "Address resolution error"},
        {10065, smHostUnreachable, "Host Unreachable"},
        {12345, smUnknown, "Unknown Error"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(MailErrorOfWinsockCode(c.code, text), c.error) << c.code;
        EXPECT_EQ(text, c.text);
    }
}

TEST(SendMail, StartsIdleWithItsVersion) {
    SendMail mail;
    EXPECT_EQ(mail.SMTP_Port, 25);
    EXPECT_EQ(mail.Version(), "SendMail 1.3.9");
    // SetVersion has no effect: the version stays fixed.
    mail.SetVersion("other");
    EXPECT_EQ(mail.Version(), "SendMail 1.3.9");
    EXPECT_FALSE(mail.Busy());
    mail.SetSMTP_Server("10.1.2.3");
    // A dotted address goes to DottedAddress, and an empty server keeps it; a host name fills
    // HostName and clears DottedAddress.
    mail.SetSMTP_Server("");
    EXPECT_EQ(mail.DottedAddress, "10.1.2.3");
    mail.SetSMTP_Server("mail.example.org");
    EXPECT_EQ(mail.HostName, "mail.example.org");
    EXPECT_EQ(mail.DottedAddress, "");
}

}  // namespace
}  // namespace kq
