// SendMail: the SMTP dialogue, from the lookup and the greeting to QUIT.
#include "mail/Inetmail.h"

#include <algorithm>
#include <cctype>

namespace kq {

namespace {

// Codes that MailErrorOfWinsockCode reports as smInternalError, with a text that blames the
// component. This set is consulted only when the table has no row for the code.
bool IsInternalErrorCode(uint16_t code) {
    switch (code) {
    case 10004: case 10014: case 10022: case 10036: case 10038: case 10040:
    case 10045: case 10047: case 10048: case 10056: case 10057: case 10058:
        return true;
    default:
        return false;
    }
}

// RFC 5321's minimum waits (4.5.3.2), in seconds.
constexpr int kCommandReplySeconds = 5 * 60;
constexpr int kDataReplySeconds = 2 * 60;
constexpr int kMessageReplySeconds = 10 * 60;
// Not a reply wait: SendRaw uses it as the longest allowed stall of a blocked send when
// ReplyTimeout is not set.
constexpr int kDataBlockSeconds = 3 * 60;

}  // namespace

// Looks in the table first, then in the internal set, then in the 11001 to 11004 range, and falls
// back to smUnknown; text is set on every path. Example: 10060 gives smConnectTimeOut with
// "timeout", and 11002 gives smAddressResolutionError.
SendMailError MailErrorOfWinsockCode(uint16_t code, std::string& text) {
    struct Row {
        uint16_t code;
        SendMailError error;
        const char* text;
    };
    static const Row rows[] = {
        {10093, smWInsockNotInitialized, "Winsock not initialized"},
        {10050, smNetworkDown, "Network down"},
        {10013, smInvalidAddress, "Invalid address specified"},
        {10052, smGeneralWinsockError, "General Winsock Error"},
        {10055, smGeneralWinsockError, "General Winsock Error"},
        {10053, smConnAborted, "Connection aborted due to timeout or other failure"},
        {10054, smConnReset, "Connection reset by remote side"},
        {10060, smConnectTimeOut, "timeout"},
        {10024, smOutofSockets, "Out of sockets"},
        {10051, smNetworkUnreachable, "Network unreachable"},
        {10049, smAddressNotAvailable, "Address not available"},
        {10061, smConnectionRefused, "Connection Refused"},
        {10065, smHostUnreachable, "Host Unreachable"},
    };
    for (const Row& row : rows)
        if (row.code == code) {
            text = row.text;
            return row.error;
        }
    if (IsInternalErrorCode(code)) {
        text = "Unexpected internal error in component";
        return smInternalError;
    }
    if (code >= 11001 && code <= 11004) {
        text = "Address resolution error";
        return smAddressResolutionError;
    }
    text = "Unknown Error";
    return smUnknown;
}

const char* const SendMail::kBoundary = "==============ghyurgtfy573======___";

SendMail::SendMail() {
    SMTP_Port = 25;
    // Routes each socket event to its handler. The window hook goes to WMDone, through which the
    // posted done message reaches OnDone.
    OnConnected = [this](TRuriSocket& s) { HandleConnected(s); };
    OnReadable = [this](TRuriSocket& s) { HandleReadable(s); };
    OnClosed = [this](TRuriSocket& s) { HandleClosed(s); };
    OnTimedOut = [this](TRuriSocket& s) { HandleTimedOut(s); };
    OnWritable = [this](TRuriSocket& s) { HandleWritable(s); };
    OwnerHook = [this](TSocketMessage& m) { WMDone(m); };
}

SendMail::~SendMail() = default;

void SendMail::SetAction(TMailAction action) {
    // A cancel with nothing running and no connection does nothing; any other action is ignored.
    if (action == TMailAction::Send_Mail) StartSending();
    else if (action == TMailAction::Cancel_SendMail && (busy_ || Connected())) AbortMail();
}

void SendMail::SetWinsockStarted(bool started) {
    if (started) StartWinsock();
    else UnloadWinsock();
}

// Example: a@x refused with "550 no user" and b@y refused with no reply text give "a@x (550 no
// user), b@y". RefusedAddressesText below gives only "a@x, b@y".
std::string RefusedRecipientsText(const std::vector<TRefusedRecipient>& refused) {
    std::string text;
    for (const TRefusedRecipient& r : refused)
        text += (text.empty() ? "" : ", ") + r.address + (r.reply.empty() ? "" : " (" + r.reply + ")");
    return text;
}

std::string RefusedAddressesText(const std::vector<TRefusedRecipient>& refused) {
    std::string text;
    for (const TRefusedRecipient& r : refused) text += (text.empty() ? "" : ", ") + r.address;
    return text;
}

void SendMail::Info(SendMailInfo info, const std::string& addinfo) {
    if (OnMailInfo) OnMailInfo(*this, info, addinfo);
}

// Entries have the form "address|name", and only the first bar splits them. "bob@x|Bob|Jr" gives
// bob@x and "Bob|Jr". The name keeps at most 999 characters, and without a bar it is empty.
void SendMail::SplitAddress(const std::string& entry, std::string& address, std::string& name) const {
    const size_t bar = entry.find('|');
    if (bar == std::string::npos) {
        address = entry;
        name.clear();
    } else {
        address = entry.substr(0, bar);
        name = entry.substr(bar + 1, 999);
    }
}

// Resets every per-message field and picks the first recipient. It then either reuses an open
// connection or starts a new one, and the dialogue continues in the socket handlers. A call while
// busy only reports smAlreadyBusy.
void SendMail::StartSending() {
    if (busy_) {
        Info(smAlreadyBusy, "");
        return;
    }
    aborted_ = false;
    busy_ = true;
    accepted_ = false;
    refused_.clear();
    recipientsAccepted_ = 0;
    recipientReply_.clear();
    replySeconds_ = 0;  // no answer is awaited before the connection is made
    offsets_[0] = offsets_[1] = offsets_[2] = 0;

    // The first recipient: TO_Address, or else the first entry with an
    // address of ListTo, Listcc, ListBcc.
    TO_Address = CleanAddress(TO_Address);
    if (!TO_Address.empty()) {
        // TO_Address goes first in ListTo, and offset 1 makes the walk start after it, because its
        // RCPT is sent on its own once MAIL FROM is answered.
        ListTo.insert(ListTo.begin(), TO_Address + "|" + TO_Name);
        offsets_[0] = 1;
    } else {
        // Example: with ListTo empty and Listcc {"", "c@z|C"}, the empty entry is skipped and c@z
        // becomes the first recipient. offsets_[1] becomes 2, so the walk in Listcc starts after
        // it. The break leaves the inner loop, and the outer condition then stops.
        std::vector<std::string>* lists[3] = {&ListTo, &Listcc, &ListBcc};
        for (int l = 0; l < 3 && TO_Address.empty(); ++l)
            for (size_t i = 0; i < lists[l]->size(); ++i) {
                std::string address, name;
                SplitAddress((*lists[l])[i], address, name);
                address = CleanAddress(address);
                if (address.empty()) continue;
                TO_Address = address;
                TO_Name = name;
                offsets_[l] = static_cast<int>(i) + 1;
                break;
            }
    }
    if (TO_Address.empty()) {
        ReportError(smMailDestinationError, "Mail Destination Error");
        return;
    }

    // The greeting and HELO are skipped: MAIL FROM goes out at once, and state 2 makes its reply
    // start the recipients.
    if (Connected() && state_ == 6) {  // a connection kept open after the last message
        state_ = 1;
        replyRemainder_.clear();
        SendMailFrom();
        state_ = 2;
        return;
    }
    SetWinsockStarted(true);
    if (!WinsockStarted()) {
        ReportError(smWInsockNotInitialized, "Winsock not initiliazed");
        return;
    }
    CreateSocket();
    if (CheckSocketError()) return;
    // DoHostResolved sets DottedAddress, so a later send with it still set connects without a new
    // lookup. Otherwise the answer to the lookup continues in DoHostResolved.
    if (!DottedAddress.empty()) {
        SetAddressText(DottedAddress);
        SetPortNumber(SMTP_Port);
        ConnectSocket();
        CheckSocketError();
    } else {
        Info(smResolvingAddress, HostName);
        ResolveHost(HostName);
        CheckSocketError();
    }
}

void SendMail::DoHostResolved() {
    // The answer to a lookup of a transfer that was given up meanwhile.
    if (aborted_ || !busy_) return;
    if (CheckSocketError()) return;
    UseResolvedAddress();
    SetPortNumber(SMTP_Port);
    DottedAddress = GetAddressText();
    Info(smAddressResolved, DottedAddress);
    ConnectSocket();
    CheckSocketError();
}

// Runs once per transfer. It clears the destinations, closes the socket, stops awaiting a reply
// and posts the done message, so WMDone later clears busy_ and calls OnDone. StartSending clears
// aborted_ again.
void SendMail::AbortMail() {
    if (aborted_) return;
    TO_Address.clear();
    TO_Name.clear();
    ListTo.clear();
    Listcc.clear();
    ListBcc.clear();
    aborted_ = true;
    inData_ = false;
    replySeconds_ = 0;
    CloseSocketNow();
    PostToWindow(kSockMsgOwnerDone);
}

void SendMail::ReportError(SendMailError error, const std::string& text) {
    if (aborted_) return;
    // The transfer ends first: a handler's modal box pumps the queue.
    AbortMail();
    if (OnMailError) OnMailError(*this, error, text);
}

// True only when a new socket error was found and reported, which ends the transfer. After an
// abort it reports nothing and returns false.
bool SendMail::CheckSocketError() {
    if (aborted_ || LastError == 0) return false;
    std::string text;
    const SendMailError error = MailErrorOfWinsockCode(LastError, text);
    ReportError(error, text);
    return true;
}

// ReplyTimeout, when set, replaces every RFC wait: with 30, each reply gets 30 seconds; with 0, a
// command reply gets 300. The value is kept for RearmReplyTimeout.
void SendMail::AwaitReply(int rfcSeconds) {
    replySeconds_ = ReplyTimeout > 0 ? ReplyTimeout : rfcSeconds;
    if (!aborted_) StartTimeout(replySeconds_);
}

// Restarts the countdown only while a reply is awaited (replySeconds_ above 0) and no countdown is
// running, so socket activity never cuts short a running one.
void SendMail::RearmReplyTimeout() {
    if (busy_ && !aborted_ && replySeconds_ > 0 && Connected() && !TimerRunning()) StartTimeout(replySeconds_);
}

void SendMail::HandleConnected(TRuriSocket&) {
    if (CheckSocketError()) return;
    state_ = 0;
    Info(smServerConnected, DottedAddress);
    replyRemainder_.clear();
    accepted_ = false;
    AwaitReply(kCommandReplySeconds);
}

void SendMail::HandleWritable(TRuriSocket&) { RearmReplyTimeout(); }

void SendMail::HandleReadable(TRuriSocket&) {
    // ProcessReply can pump messages while it sends, so a readable event arriving during it must
    // not start a nested read. The outer read loop picks up that data when it resumes.
    if (inReply_ || aborted_) {
        RearmReplyTimeout();
        return;
    }
    while (!aborted_) {
        char buffer[2048];
        const int got = ReceiveData(buffer, sizeof buffer);
        if (CheckSocketError() || got <= 0) break;
        // Replies are taken by byte count: a zero byte does not end them.
        replyRemainder_.append(buffer, static_cast<size_t>(got));
        size_t lineEnd;
        // Each complete line is handled on its own, with a trailing carriage return dropped. A
        // partial line stays in replyRemainder_ until the rest arrives.
        while ((lineEnd = replyRemainder_.find('\n')) != std::string::npos) {
            std::string line = replyRemainder_.substr(0, lineEnd);
            replyRemainder_.erase(0, lineEnd + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            inReply_ = true;
            ProcessReply(line);
            inReply_ = false;
            if (aborted_) return;
        }
        // Data without a line end that grows past kMaxReplyRemainder ends the transfer as a
        // protocol error showing its first 80 characters.
        if (replyRemainder_.size() > kMaxReplyRemainder) {
            ReportError(smProtocolError, "Unexpected response: " + replyRemainder_.substr(0, 80));
            return;
        }
    }
    RearmReplyTimeout();
}

void SendMail::HandleClosed(TRuriSocket&) {
    // Saved because the final read below can change LastError; the close error is restored before
    // it is checked.
    const uint16_t closeError = LastError;
    // What the server said before it closed is handled first.
    if (!inReply_ && !aborted_) HandleReadable(*this);
    if (aborted_) return;
    LastError = closeError;
    if (CheckSocketError()) return;
    Info(smServerDisconnected, "");
    replySeconds_ = 0;
    // A close after the server accepted the message, as after QUIT, ends the transfer normally.
    // Any earlier close is a premature disconnect.
    if (!accepted_) ReportError(smPrematureDisconnect, "Prematurely Disconnected");
    else PostToWindow(kSockMsgOwnerDone);
}

// state_ advances as each command is sent, so it names the reply still awaited. After HELO goes
// out in state 0, state_ is 1 and the text reads "the reply to HELO".
std::string SendMail::AwaitedStep() const {
    if (inData_) return "the server to take the message";
    switch (state_) {
    case 0: return "the server's greeting";
    case 1: return "the reply to HELO";
    case 2: return "the reply to MAIL FROM";
    case 3: return "the reply to RCPT TO";
    case 5: return "the reply to DATA";
    case 6: return "the reply to the message";
    default: return "the reply to QUIT";
    }
}

void SendMail::HandleTimedOut(TRuriSocket&) {
    // The socket is closed already; a countdown for a reply means the connection was made and
    // the server went quiet: say which answer never came.
    if (replySeconds_ > 0) ReportError(smConnectTimeOut, std::string(kReplyTimedOut) + AwaitedStep());
    else ReportError(smConnectTimeOut, "Connection timed out");
}

void SendMail::WMDone(TSocketMessage& m) {
    // Only the done message is handled here; any other message is marked unhandled.
    if (m.Msg != kSockMsgOwnerDone) {
        m.Handled = false;
        return;
    }
    busy_ = false;
    if (OnDone) OnDone(*this);
}

void SendMail::SendMailFrom() {
    SendLine("MAIL FROM:<" + CleanAddress(FROM_Address) + ">");
    AwaitReply(kCommandReplySeconds);
}

// Each final reply line sends the next command for the current state and advances state_. The
// order runs greeting (0), HELO, MAIL FROM, recipients (3), DATA (5), message (6), QUIT. A reply
// that is malformed or starts with 4 or 5 ends the transfer, except in state 3, where it only
// marks the current recipient refused.
void SendMail::ProcessReply(const std::string& line) {
    Info(smTraceIn, line);
    const bool wellFormed = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                            std::isdigit(static_cast<unsigned char>(line[1])) &&
                            std::isdigit(static_cast<unsigned char>(line[2]));
    const bool negative = !wellFormed || line[0] == '4' || line[0] == '5';
    if (negative) {
        if (wellFormed && state_ == 3) {
            Info(smBadAddress, currentRecipient_);
        } else {
            ReportError(smProtocolError, "Unexpected response: " + line);
            return;
        }
    }
    // The refusal's words as the user will read them; a server's endless reply stays bounded.
    if (state_ == 3 && recipientReply_.size() < kMaxRecipientReply)
        recipientReply_ += (recipientReply_.empty() ? "" : " ") + line.substr(0, kMaxRecipientReply);
    if (line.size() >= 4 && line[3] == '-') return;  // more lines of this reply follow
    // Only a reply's last line settles the recipient, with the text of all its lines: "550-No"
    // then "550 user" records "550-No 550 user".
    if (state_ == 3) NoteRecipientReply(negative, recipientReply_);

    switch (state_) {
    case 0: {
        std::string host = GetLocalHostName();
        if (host.empty()) host = "localhost";
        SendLine("HELO " + host);
        AwaitReply(kCommandReplySeconds);
        break;
    }
    case 1:
        SendMailFrom();
        break;
    // This is the reply to MAIL FROM: the first recipient goes out, and the walk through the lists
    // is set up for the replies that follow.
    case 2:
        currentRecipient_ = TO_Address;
        SendLine("RCPT TO:<" + TO_Address + ">");
        if (aborted_) return;
        AwaitReply(kCommandReplySeconds);
        SetUpRecipientWalk();
        Info(smRecipient, TO_Address);
        break;
    case 3:
        AdvanceRecipientWalk();
        return;  // the walk sets the state itself
    case 5:
        WriteMessage();
        if (aborted_) return;
        AwaitReply(kMessageReplySeconds);
        break;
    // With KeepConnectionOpen the state stays 6, which StartSending takes as a connection ready
    // for the next MAIL FROM. The done event is then posted without QUIT.
    case 6:
        if (aborted_) return;
        Info(smMessageAccepted, "");
        accepted_ = true;
        if (KeepConnectionOpen) {
            replySeconds_ = 0;
            StopTimer();
            PostToWindow(kSockMsgOwnerDone);
            return;
        }
        SendLine("QUIT");
        AwaitReply(kCommandReplySeconds);
        break;
    default:
        break;
    }
    ++state_;
}

// --- Recipient walk: TO_Address first, then the entries of ListTo, Listcc
// and ListBcc from each list's offset on.

namespace {
// Stages 1 to 3 are ListTo, Listcc and ListBcc. Stage 4 has no list and marks the end of the walk.
std::vector<std::string>* StageList(int stage, std::vector<std::string>& to, std::vector<std::string>& cc,
                                    std::vector<std::string>& bcc) {
    return stage == 1 ? &to : stage == 2 ? &cc : stage == 3 ? &bcc : nullptr;
}
}  // namespace

// last_ is the index of the stage's last unsent entry, counted from its offset, and -1 means none;
// stages with none are skipped. Example: a Listcc of 3 with offset 2 gives last_ 0, so one entry
// is left. Stage 4 sets last_ to 0 only to stop the loop.
void SendMail::NextRecipientStage() {
    while (last_ < 0 && listStage_ < 4) {
        ++listStage_;
        if (auto* list = StageList(listStage_, ListTo, Listcc, ListBcc))
            last_ = static_cast<int>(list->size()) - offsets_[listStage_ - 1] - 1;
        else
            last_ = 0;
    }
}

void SendMail::SetUpRecipientWalk() {
    index_ = -1;
    listStage_ = 1;
    last_ = static_cast<int>(ListTo.size()) - offsets_[0] - 1;
    NextRecipientStage();
}

void SendMail::NoteRecipientReply(bool refused, const std::string& reply) {
    if (refused) refused_.push_back({currentRecipient_, reply});
    else ++recipientsAccepted_;
    recipientReply_.clear();
}

// Sends the next RCPT and passes over entries whose address cleans to empty; once every list is
// done, it sends DATA instead. After the last entry of a stage goes out, the walk already moves
// on. Example: ListTo {a, b} with offset 1 gives last_ 0, so entry 1, "b", is sent and the next
// stage is prepared.
void SendMail::AdvanceRecipientWalk() {
    for (;;) {
        if (aborted_) return;
        if (listStage_ >= 4) {
            // A DATA that no recipient could take would only be refused,
            // and the refusals would be lost behind that answer.
            if (recipientsAccepted_ == 0) {
                ReportError(smRecipientsRefused, kEveryRecipientRefused + RefusedRecipientsText(refused_));
                return;
            }
            SendLine("DATA");
            state_ = 5;
            AwaitReply(kDataReplySeconds);
            return;
        }
        bool sent = false;
        if (index_ < last_) {
            ++index_;
            auto* list = StageList(listStage_, ListTo, Listcc, ListBcc);
            std::string address, name;
            SplitAddress((*list)[static_cast<size_t>(index_ + offsets_[listStage_ - 1])], address, name);
            address = CleanAddress(address);
            if (!address.empty()) {  // an empty entry is no recipient
                currentRecipient_ = address;
                SendLine("RCPT TO:<" + address + ">");
                if (aborted_) return;
                AwaitReply(kCommandReplySeconds);
                Info(smRecipient, address);
                sent = true;
            }
        }
        if (index_ >= last_) {
            last_ = -1;
            NextRecipientStage();
            index_ = -1;
        }
        if (sent) return;
    }
}

// --- Sending.

void SendMail::SendLine(const std::string& text) {
    // A command is one line: whatever a value brought in cannot start another.
    std::string line = text.substr(0, 253);
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    SendText(line + "\r\n");
}

void SendMail::SendText(const std::string& text) { SendRaw(text.data(), text.size(), true); }

void SendMail::SendBuffer(const char* bytes, size_t length) { SendRaw(bytes, length, true); }

// Sends every byte in chunks of at most 1 << 20 (1048576). Messages are pumped before each chunk
// so that a cancel or a reply is seen, and sending stops as soon as the transfer is aborted.
void SendMail::SendRaw(const char* bytes, size_t length, bool traceText) {
    if (aborted_) return;
    if (traceText) Info(smTraceOut, std::string(bytes, length));
    const int stallSeconds = ReplyTimeout > 0 ? ReplyTimeout : kDataBlockSeconds;
    while (length > 0) {
        PumpMessages(0);
        if (aborted_) return;
        const int chunk = static_cast<int>(std::min<size_t>(length, 1 << 20));
        const int sent = TRuriSocket::SendData(bytes, chunk);
        if (CheckSocketError()) return;
        if (sent > 0) {
            bytes += sent;
            length -= static_cast<size_t>(sent);
            // Each accepted chunk resets a running countdown, so only a stretch of stallSeconds
            // with nothing sent times out.
            if (TimerRunning()) countdown_ = stallSeconds;
        } else {
            // The socket's buffer is full: a server that stops reading for
            // good is given up after the countdown.
            if (!TimerRunning()) {
                replySeconds_ = stallSeconds;
                StartTimeout(stallSeconds);
            }
            PumpMessages(50);
        }
    }
}

}  // namespace kq
