// The "E-mail archive" window: mails the archive of the main window's
// current page through the server of the SMTP options, with a status line
// and a progress bar fed by the mail component's events.
//
// The main window shows it without blocking and names the attachment through
// AttachmentSource (this unit knows nothing of the main window).  While a
// transfer runs, Send is disabled, so the component's lists stay as the
// transfer read them until it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mail/Inetmail.h"
#include "mail/MailCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace kq {

// The message box of a failure kind; false for the kinds that show none.
bool MailErrorBox(SendMailError error, const std::string& addinfo, std::string& caption, std::string& text);
// Addresses typed in one field, separated by commas or semicolons.
std::vector<std::string> SplitAddressField(const std::string& field);

class TEmailForm : public TForm {
public:
    explicit TEmailForm(TComponent* owner);
    ~TEmailForm() override;

    TLabel* Label2 = nullptr;
    TEdit* SendToEdit = nullptr;
    TLabel* Label6 = nullptr;
    TEdit* SubEdit = nullptr;
    TLabel* Label1 = nullptr;
    TEdit* CCEdit = nullptr;
    TLabel* Label3 = nullptr;
    TEdit* AttachEdit = nullptr;
    TMemo* TextEdit = nullptr;
    TProgressBar* ProgressBar1 = nullptr;
    TStaticText* Status = nullptr;
    TButton* SMTPOptionButton = nullptr;
    TButton* SendButton = nullptr;
    TButton* CloseButton = nullptr;
    std::unique_ptr<SendMail> SendMail1;

    // The path of the archive to attach, asked each time the window is shown.
    std::function<std::string()> AttachmentSource;

    // Shows the window without blocking; a window already shown keeps its
    // attachment.
    void ShowWindow();

    void FormShow(TObject* sender);
    void SendButtonClick(TObject* sender);
    void SMTPOptionButtonClick(TObject* sender);
    void CloseButtonClick(TObject* sender);
    void SendMail1MailInfo(SendMail& sender, SendMailInfo info, const std::string& addinfo);
    void SendMail1MailError(SendMail& sender, SendMailError error, const std::string& addinfo);
    void SendMail1Done(SendMail& sender);

private:
    void ShowProgress();
    void PlaceEditsBesideLabels();
    int64_t total_ = 0;
    int64_t done_ = 0;
};

extern TEmailForm* EmailForm;

}  // namespace kq
