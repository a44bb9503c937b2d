// SendMail: sends one mail message through an SMTP server.
//
// It connects (after a host lookup when the server is a name), walks the
// dialogue HELO, MAIL FROM, RCPT TO for every recipient, DATA, the message,
// QUIT, and reports every step through its events instead of exceptions.  The
// message itself is written on the fly while the server waits for it
// (InetmailWriter.cpp): headers line by line, the body in chunks, each
// attachment read from its file and base64-encoded line by line, so memory
// stays small whatever the attachment's size.
//
// Everything runs on the user-interface thread: the socket's events arrive
// as messages of its hidden window, and sending pumps the message queue, so
// handlers of the program (and a new Action) can run further up the stack.
// The guards: InReply (no nested reply handling), Aborted (every loop stops
// at its next check), Busy (no second transfer until the done message).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mail/starsock.h"

namespace kq {

enum class TMailAction { None = 0, Send_Mail = 1, Cancel_SendMail = 2 };

enum SendMailInfo {
    smServerConnected = 0,
    smTraceIn,
    smTraceOut,
    smServerDisconnected,
    smMessageAccepted,
    smAttachmentName,
    smAttachmentSize,
    smAttachmentBytes,
    smBadAddress,
    smRecipient,
    smMessageSize,
    smSendingMessage,
    smBadAttachment,
    smAlreadyBusy,
    smAddressResolved,
    smResolvingAddress,
};

enum SendMailError {
    smNone = 0,
    smWInsockNotInitialized,
    smNetworkDown,
    smInvalidAddress,
    smInternalError,
    smGeneralWinsockError,
    smConnAborted,
    smConnReset,
    smConnectTimeOut,
    smOutofSockets,
    smNetworkUnreachable,
    smAddressNotAvailable,
    smConnectionRefused,
    smProtocolError,
    smCanceled,
    smUnknown,
    smAddressResolutionError,
    smPrematureDisconnect,
    smMailDestinationError,
    smHostUnreachable,
    // Every recipient was refused: no DATA is sent (the text names them).
    smRecipientsRefused,
};

// A recipient the server refused, with its reply (the lines of a reply of
// several joined by blanks).
struct TRefusedRecipient {
    std::string address;
    std::string reply;
};
// "a@x (550 no such user), b@y (...)": every refused recipient with why.
std::string RefusedRecipientsText(const std::vector<TRefusedRecipient>& refused);
// "a@x, b@y": the addresses alone.
std::string RefusedAddressesText(const std::vector<TRefusedRecipient>& refused);

class SendMail;
using TSendMailInfoEvent = std::function<void(SendMail& sender, SendMailInfo info, const std::string& addinfo)>;
using TSendMailErrorEvent = std::function<void(SendMail& sender, SendMailError error, const std::string& addinfo)>;
using TSendMailEvent = std::function<void(SendMail& sender, std::string& data)>;
using TSendMailDoneEvent = std::function<void(SendMail& sender)>;

// The kind and text of a Winsock error code (codes 11001 to 11004 are the
// lookup failures).
SendMailError MailErrorOfWinsockCode(uint16_t code, std::string& text);

// --- Pieces of the message writer, apart for their tests.
// A display name or unstructured text as it may stand in a header: CR, LF
// and other control characters become blanks.
std::string CleanHeaderText(const std::string& text);
// An address as it may stand in a command or a header: control characters,
// blanks and angle brackets removed.
std::string CleanAddress(const std::string& address);
// RFC 2047 Q-encoded words in ISO-8859-1, each at most 75 characters, joined
// by a blank; the text unchanged when it is printable ASCII.
std::string EncodeHeaderWord(const std::string& text);
// "name <address>" for a header, the name quoted or encoded as needed.
std::string FormatMailbox(const std::string& name, const std::string& address);
// A header line folded at blanks so that no line exceeds 78 characters where
// the words allow it (and never 998); lines joined with CR LF and a blank.
std::string FoldHeader(const std::string& line);
// "Name: value" with an unstructured value (Subject, extra headers): encoded
// words for non-ASCII or overlong words, folded.  A line without ": " comes
// back cleaned and unchanged otherwise.
std::string EncodeHeaderLine(const std::string& line);
// The body goes out quoted-printable: a byte outside 32..126 other than the
// CR LF of a line end, a line over 76 characters, or the boundary in it.
bool NeedsQuotedPrintable(const std::string& body, const std::string& boundary);
// Appends the quoted-printable form of bytes to out; column carries across calls.
void AppendQuotedPrintable(const char* bytes, size_t length, int& column, std::string& out);
// The name= and filename= parameters of an attachment: quoted when plain
// ASCII, RFC 2231 (ISO-8859-1, percent-encoded) otherwise.
std::string FileNameParameter(const std::string& parameter, const std::string& fileName);

class SendMail : public TRuriSocket {
public:
    SendMail();
    ~SendMail() override;

    // --- Published properties.
    std::string FROM_Name, FROM_Address, TO_Name, TO_Address, Subject;
    TMailAction Action() const { return TMailAction::None; }
    void SetAction(TMailAction action);
    TSendMailInfoEvent OnMailInfo;
    TSendMailErrorEvent OnMailError;
    std::vector<std::string> MailText, Listcc, ListBcc, ListTo, Attachments, Headers;
    TSendMailEvent OnFeedData;
    bool KeepConnectionOpen = false;
    bool GetWinsockStarted() const { return WinsockStarted(); }
    void SetWinsockStarted(bool started);
    std::string Version() const { return "SendMail 1.3.9"; }
    void SetVersion(const std::string& value) { writtenVersion_ = value; }
    TSendMailDoneEvent OnDone;
    // Seconds the server may take for one reply; 0 gives RFC 5321's minutes
    // (5 for the greeting and commands, 2 for DATA, 10 for the message).
    int ReplyTimeout = 0;

    // --- Transfer state.
    bool Busy() const { return busy_; }
    bool Aborted() const { return aborted_; }
    bool Accepted() const { return accepted_; }
    // The recipients the server refused in this transfer, in order.
    const std::vector<TRefusedRecipient>& RefusedRecipients() const { return refused_; }
    int State() const { return state_; }

    static constexpr int kMaxAttachments = 256;
    static constexpr size_t kMaxReplyRemainder = 4096;
    static constexpr size_t kMaxRecipientReply = 300;  // of a refusal's words kept to be shown
    static const char* const kBoundary;
    // The start of the error text of a reply that never came (the step follows).
    static constexpr const char* kReplyTimedOut = "Timed out waiting for ";
    // The start of the error text of smRecipientsRefused (the list follows).
    static constexpr const char* kEveryRecipientRefused = "Every recipient was refused: ";

    void DoHostResolved() override;

private:
    void StartSending();
    void AbortMail();
    void ReportError(SendMailError error, const std::string& text);
    bool CheckSocketError();
    void ProcessReply(const std::string& line);
    void SendMailFrom();
    void SendLine(const std::string& text);
    void SendText(const std::string& text);
    void SendBuffer(const char* bytes, size_t length);
    void SendRaw(const char* bytes, size_t length, bool traceText);
    void SplitAddress(const std::string& entry, std::string& address, std::string& name) const;
    void HandleConnected(TRuriSocket&);
    void HandleReadable(TRuriSocket&);
    void HandleClosed(TRuriSocket&);
    void HandleTimedOut(TRuriSocket&);
    // What the dialogue waits for from the server now, for a time-out's text.
    std::string AwaitedStep() const;
    void HandleWritable(TRuriSocket&);
    void WMDone(TSocketMessage& message);
    void Info(SendMailInfo info, const std::string& addinfo);
    // Waiting for a reply: arms the countdown for it.
    void AwaitReply(int rfcSeconds);
    void RearmReplyTimeout();
    void SetUpRecipientWalk();
    void AdvanceRecipientWalk();
    void NextRecipientStage();
    // The end of a reply to RCPT: the recipient is refused or accepted.
    void NoteRecipientReply(bool refused, const std::string& reply);

    // The message writer (InetmailWriter.cpp).
    void WriteMessage();
    void SendHeader(const std::string& line);
    void SendDataLine(const std::string& line);
    void SendDataBytes(const char* bytes, size_t length);
    bool SendBase64Attachment(const std::string& path, const std::string& name, const std::string& disposition,
                              const std::string& description, const std::string& contentType);
    std::vector<std::string> AttachmentPaths() const;

    int state_ = 0;
    std::string replyRemainder_;
    bool busy_ = false;
    bool aborted_ = false;
    bool inReply_ = false;
    bool accepted_ = false;
    int listStage_ = 0;
    int index_ = 0;
    int last_ = 0;
    int offsets_[3] = {0, 0, 0};
    std::string currentRecipient_;
    std::string recipientReply_;  // the lines of the reply to RCPT so far
    std::vector<TRefusedRecipient> refused_;
    int recipientsAccepted_ = 0;
    int replySeconds_ = 0;     // the countdown of the reply awaited, 0 = none
    bool inData_ = false;      // between the reply to DATA and the final "."
    bool dataLineStart_ = true;
    bool bodyNeedsQP_ = false;
    std::string writtenVersion_;
};

}  // namespace kq
