/*
 * Runs the e-mail window: it builds the controls, turns the typed To and Cc fields into the mail
 * component's recipient lists, and starts a send. The component reports back through three
 * handlers. Info events drive the status line and the progress bar. Error events become a status
 * line and a message box through MailErrorBox. The done event re-enables Send. Send stays disabled
 * from the start of a transfer until that done event, which the component also posts after an
 * aborted or failed transfer.
 */
#include "mail/EmailUnit1.h"

#include "mail/SMTPOptDlg.h"

#include <algorithm>

namespace kq {

TEmailForm* EmailForm = nullptr;

namespace {
// The server's own reply line out of the component's error text, if it holds one.
std::string ServerReplyOf(const std::string& addinfo) {
    // Only an error text that begins with this prefix carries a server reply. SendMail builds its
    // protocol error texts as this prefix plus the reply, so "Unexpected response: 554 denied"
    // yields "554 denied".
    const std::string prefix = "Unexpected response: ";
    return addinfo.compare(0, prefix.size(), prefix) == 0 ? addinfo.substr(prefix.size()) : std::string();
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

// Each failure kind maps to a fixed caption and text, and only the timeout, protocol and
// refused-recipient kinds fold addinfo in. Returns false for smNone, smWInsockNotInitialized and
// any kind the switch does not list, and the caller then shows nothing.
bool MailErrorBox(SendMailError error, const std::string& addinfo, std::string& caption, std::string& text) {
    switch (error) {
    case smNone:
    case smWInsockNotInitialized:
        return false;
    case smNetworkDown:
    case smNetworkUnreachable:
    case smAddressNotAvailable:
    case smHostUnreachable:
        caption = "Network Down Error";
        text = "The network is down. Make sure that you have established a connection to the network.";
        return true;
    case smInvalidAddress:
    case smAddressResolutionError:
        caption = "Name Resolution Error";
        text = "Halvorn could not find your SMTP mail server. Check that you are connected to your service provider "
               "and that your setup information is correct.";
        return true;
    case smInternalError:
    case smGeneralWinsockError:
    case smUnknown:
        caption = "Unexpected Error";
        text = "An unexpected error occured";
        return true;
    case smConnAborted:
    case smConnReset:
    case smPrematureDisconnect:
        caption = "Premature Disconnect Error";
        text = "The connection was unexpectedly closed by the remote server";
        return true;
    case smConnectTimeOut:
        // A reply timeout from SendMail reads kReplyTimedOut followed by the awaited step, so that
        // step is shown here. A plain connect timeout has no such prefix.
        if (StartsWith(addinfo, SendMail::kReplyTimedOut)) {
            // The connection was made; the server then went quiet.
            caption = "Server Timeout Error";
            text = "The mail server accepted the connection but did not answer in time. " + addinfo + ".";
        } else {
            caption = "Connect Timeout Error";
            text = "The connection attempt to the server timed out.";
        }
        return true;
    case smOutofSockets:
        caption = "Out of Sockets Error";
        text = "The winsock is out of sockets. Close a winsock application before trying again.";
        return true;
    case smConnectionRefused:
        caption = "Connection Rejected Error";
        text = "The mail server refused the connection. Make sure that you have entered the correct value in setup "
               "for your SMTP server.";
        return true;
    case smProtocolError:
        caption = "Unexpected Response Error";
        text = "An unexpected response was received from the mail server. Make sure that you have entered the "
               "correct value in setup for your SMTP port.";
        // A refusal carries the server's reason: the user sees it as the server gave it.
        if (!ServerReplyOf(addinfo).empty()) text += "\n\nThe server replied: " + ServerReplyOf(addinfo);
        return true;
    case smCanceled:
        caption = "Transaction Canceled";
        text = "The sending of mail was canceled.";
        return true;
    case smMailDestinationError:
        caption = "No Recipients Error";
        text = "No recipients were specified for the message.";
        return true;
    case smRecipientsRefused:
        caption = "Recipients Refused Error";
        // The error text is kEveryRecipientRefused followed by the refused list. The prefix is cut
        // so that only the list shows, e.g. "a@x (550 no user)". A text without the prefix is
        // shown whole.
        text = "The mail server refused every recipient, so the message was not sent: " +
               (StartsWith(addinfo, SendMail::kEveryRecipientRefused)
                    ? addinfo.substr(std::string(SendMail::kEveryRecipientRefused).size())
                    : addinfo) +
               ".";
        return true;
    }
    return false;
}

// Splits at each comma or semicolon, trims each piece and drops empty ones, so "a@x, ;b@y;" gives
// a@x and b@y. The loop runs while start is at most the size, so the text after the last separator
// is still read; start then passes the size and the loop ends.
std::vector<std::string> SplitAddressField(const std::string& field) {
    std::vector<std::string> addresses;
    size_t start = 0;
    while (start <= field.size()) {
        size_t end = field.find_first_of(",;", start);
        if (end == std::string::npos) end = field.size();
        const std::string address = Trim(field.substr(start, end - start));
        if (!address.empty()) addresses.push_back(address);
        start = end + 1;
    }
    return addresses;
}

// The component's handlers capture this form, so the component must not outlive it.
TEmailForm::TEmailForm(TComponent* owner) : TForm(owner, 390, 300), SendMail1(std::make_unique<SendMail>()) {
    Name = "EmailForm";
    SetCaption("E-mail archive");
    BorderResizable = false;

    // Made in tab order: the edits, the text, the status, the buttons, the bar.
    Label2 = Make<TLabel>(this, "To:", 7, 10);
    SendToEdit = Make<TEdit>(this, 48, 8, 329, 21);
    Label6 = Make<TLabel>(this, "Subject:", 7, 42);
    SubEdit = Make<TEdit>(this, 48, 40, 329, 21);
    Label1 = Make<TLabel>(this, "Cc:", 7, 74);
    CCEdit = Make<TEdit>(this, 48, 72, 329, 21);
    Label3 = Make<TLabel>(this, "Attach:", 7, 106);
    AttachEdit = Make<TEdit>(this, 48, 104, 329, 21);
    AttachEdit->SetReadOnly(true);
    // Runs once all four label and edit pairs exist, because it reads every label's width.
    PlaceEditsBesideLabels();
    TextEdit = Make<TMemo>(this, 8, 136, 369, 81);
    Status = Make<TStaticText>(this, "Status", 8, 248, 369, 17);
    SendButton = Make<TButton>(this, "Send", 96, 272, 75, 25);
    SendButton->OnClick = Bind(this, &TEmailForm::SendButtonClick);
    SMTPOptionButton = Make<TButton>(this, "Options...", 8, 272, 75, 25);
    SMTPOptionButton->OnClick = Bind(this, &TEmailForm::SMTPOptionButtonClick);
    CloseButton = Make<TButton>(this, "Close", 304, 272, 75, 25);
    CloseButton->OnClick = Bind(this, &TEmailForm::CloseButtonClick);
    CancelButton = CloseButton;
    ProgressBar1 = Make<TProgressBar>(this, 8, 224, 369, 17, 100);

    // These are defaults; when the options form exists, each send replaces the server and the port
    // from it.
    SendMail1->SMTP_Port = 25;
    SendMail1->KeepConnectionOpen = false;
    SendMail1->TimeoutConnect = 0;
    SendMail1->TimeoutArp = 0;
    SendMail1->OnMailInfo = [this](SendMail& s, SendMailInfo i, const std::string& a) { SendMail1MailInfo(s, i, a); };
    SendMail1->OnMailError = [this](SendMail& s, SendMailError e, const std::string& a) {
        SendMail1MailError(s, e, a);
    };
    SendMail1->OnDone = [this](SendMail& s) { SendMail1Done(s); };
}

// The labels take the width their font gives them ("Subject:" is wider
// than the design left it): the edits start after the widest, their right
// edges where they were, so that no label is covered.
void TEmailForm::PlaceEditsBesideLabels() {
    constexpr int kGap = 6;
    int labelsRight = 0;
    for (const TLabel* label : {Label2, Label6, Label1, Label3})
        labelsRight = std::max(labelsRight, label->Left() + label->Width());
    for (TEdit* edit : {SendToEdit, SubEdit, CCEdit, AttachEdit}) {
        const int right = edit->Left() + edit->Width();
        // Example: if the widest label ends at 52, each edit starts at 58 instead of 48. Its right
        // edge stays at 377, so it shrinks to 319 wide. An edit already clear of the labels keeps
        // its left edge.
        const int left = std::max(edit->Left(), labelsRight + kGap);
        edit->SetBounds(left, edit->Top(), right - left, edit->Height());
    }
}

TEmailForm::~TEmailForm() {
    // The component goes before the controls its handlers write to.
    SendMail1.reset();
}

void TEmailForm::ShowWindow() {
    // FormShow is called directly, before Show, so the attachment field is filled before the
    // window appears.
    if (!IsWindowVisible(Handle())) FormShow(this);
    Show();
}

void TEmailForm::FormShow(TObject* /*sender*/) {
    // Without an AttachmentSource the field keeps its last text.
    if (AttachmentSource) AttachEdit->SetText(AttachmentSource());
}

void TEmailForm::SMTPOptionButtonClick(TObject* /*sender*/) {
    if (SMTPOptForm) SMTPOptForm->Execute();
}

void TEmailForm::CloseButtonClick(TObject* /*sender*/) { Close(); }

void TEmailForm::SendButtonClick(TObject* /*sender*/) {
    // A click during a running transfer is ignored here and does not reach the component.
    if (SendMail1->Busy()) return;
    // With no server entered yet, the options dialog opens first. If the server is still empty
    // afterwards, the send goes on with it empty.
    if (SMTPOptForm && SMTPOptForm->SMTPEdit->Text().empty()) SMTPOptForm->Execute();
    SendMail& mail = *SendMail1;
    if (SMTPOptForm) {
        mail.FROM_Address = SMTPOptForm->SendFromEdit->Text();
        mail.SetSMTP_Server(SMTPOptForm->SMTPEdit->Text());
        // Any port that is not a number from 1 to 65535 falls back to 25. "abc" gives -1, "0" and
        // "70000" are out of range, and " 587 " is trimmed and kept.
        const int port = StrToIntDef(Trim(SMTPOptForm->PortEdit->Text()), -1);
        mail.SMTP_Port = static_cast<uint16_t>(port > 0 && port <= 65535 ? port : 25);
    }
    // Several addresses may be typed in To and Cc; the first To is the main one.
    const std::vector<std::string> to = SplitAddressField(SendToEdit->Text());
    // Example: "a@x, b@y; c@z" makes a@x the main address and gives ListTo b@y and c@z. The lists
    // are rebuilt on every send, so the main address, which StartSending puts back at the front of
    // ListTo, does not pile up.
    mail.TO_Address = to.empty() ? std::string() : to.front();
    mail.TO_Name.clear();
    // On an empty To both bounds are end(), because begin() + 1 would pass the end of an empty
    // vector.
    mail.ListTo.assign(to.empty() ? to.end() : to.begin() + 1, to.end());
    mail.Listcc = SplitAddressField(CCEdit->Text());
    mail.ListBcc.clear();
    mail.Subject = SubEdit->Text();
    mail.MailText = TextEdit->Lines();
    mail.Attachments.clear();
    if (!AttachEdit->Text().empty()) mail.Attachments.push_back(AttachEdit->Text());
    // Disabled before the send starts. A failure found at once still re-enables it, through the
    // done event that the abort posts.
    SendButton->SetEnabled(false);
    mail.SetAction(TMailAction::Send_Mail);
}

void TEmailForm::ShowProgress() {
    // 64-bit, and an empty file is complete at once.
    const int64_t position = total_ > 0 ? done_ * ProgressBar1->Max() / total_ : ProgressBar1->Max();
    ProgressBar1->SetPosition(static_cast<int>(position));
}

void TEmailForm::SendMail1MailInfo(SendMail& /*sender*/, SendMailInfo info, const std::string& addinfo) {
    switch (info) {
    case smServerConnected:
    case smAddressResolved: Status->SetCaption("Connected to " + addinfo); break;
    case smServerDisconnected: Status->SetCaption("Disconnected, you may close this window"); break;
    case smMessageAccepted: Status->SetCaption("Message sent"); break;
    case smAttachmentName: Status->SetCaption("Sending attachment " + addinfo); break;
    case smAttachmentSize:
        // A new attachment restarts the count and the bar at zero. Each later byte event is taken
        // as the count done so far, not as an increment.
        total_ = StrToInt64Def(addinfo, 0);
        done_ = 0;
        ProgressBar1->SetPosition(0);
        break;
    case smAttachmentBytes:
        done_ = StrToInt64Def(addinfo, 0);
        ShowProgress();
        break;
    case smBadAddress: Status->SetCaption("Recipient " + addinfo + " Rejected!"); break;
    case smRecipient: Status->SetCaption("To: " + addinfo); break;
    // Sets the total only; the smSendingMessage events that follow move the bar.
    case smMessageSize: total_ = StrToInt64Def(addinfo, 0); break;
    case smSendingMessage:
        Status->SetCaption("Sending Message");
        done_ = StrToInt64Def(addinfo, 0);
        ShowProgress();
        break;
    case smBadAttachment:
        // The transfer is given up already; the message was not sent.
        Status->SetCaption("Attachment " + addinfo + " could not be read");
        ::MessageBoxA(Handle(), ("The attachment " + addinfo + " could not be read. The message was not sent.").c_str(),
                      "Attachment Error", MB_OK | MB_ICONINFORMATION);
        break;
    case smResolvingAddress: Status->SetCaption("Resolving " + addinfo); break;
    default: break;
    }
}

void TEmailForm::SendMail1MailError(SendMail& sender, SendMailError error, const std::string& addinfo) {
    std::string caption, text;
    // Kinds without a box leave the status line unchanged as well.
    if (!MailErrorBox(error, addinfo, caption, text)) return;
    // The status line shows the failure, not the last step that was under way,
    // and every recipient the server refused on the way.
    const std::string refused = RefusedAddressesText(sender.RefusedRecipients());
    // Accepted tells whether the server took the message before the failure, as when the reply to
    // QUIT times out.
    Status->SetCaption(caption + (sender.Accepted() ? ": the message was sent before it" : ": the message was not sent") +
                       (refused.empty() ? "" : "; refused: " + refused));
    ::MessageBoxA(Handle(), text.c_str(), caption.c_str(), MB_OK | 0x40);
}

void TEmailForm::SendMail1Done(SendMail& sender) {
    // A mail that went to some recipients only: the last word says so and
    // names the others, rather than ending as for a mail sent to all.
    if (sender.Accepted() && !sender.RefusedRecipients().empty()) {
        Status->SetCaption("Sent to the other recipients; refused: " + RefusedAddressesText(sender.RefusedRecipients()));
        const std::string text = "The mail server refused " + RefusedRecipientsText(sender.RefusedRecipients()) +
                                 ".\n\nThe message was sent to the other recipients.";
        ::MessageBoxA(Handle(), text.c_str(), "Recipients Refused", MB_OK | 0x40);
    }
    // This is the only place that re-enables Send.
    SendButton->SetEnabled(true);
}

}  // namespace kq
