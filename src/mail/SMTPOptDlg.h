// The "SMTP Options" dialog: the server, port and sender address that the
// "E-mail archive" window sends with, kept in the settings file's section
// "Email" (keys "SMTPServer", "Port", "SendFrom").  The dialog loads them when
// it is made and each time it is shown; OK writes them back as typed.
#pragma once

#include <string>

#include "rtl/IniFiles.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace kq {

struct TSmtpSettings {
    std::string Server;
    std::string Port = "25";
    std::string SendFrom;
};
// The section "Email" with its defaults (empty server and sender, port "25").
TSmtpSettings ReadSmtpSettings(const TMemIniFile& ini);
void WriteSmtpSettings(TMemIniFile& ini, const TSmtpSettings& settings);

class TSMTPOptForm : public TForm {
public:
    // The settings file is the program's path with ".ini", as the main
    // window has it.
    explicit TSMTPOptForm(TComponent* owner);
    TSMTPOptForm(TComponent* owner, std::string iniFileName);

    std::string IniFileName;

    TLabel* Label3 = nullptr;
    TEdit* SMTPEdit = nullptr;
    TLabel* Label4 = nullptr;
    TEdit* PortEdit = nullptr;
    TLabel* Label1 = nullptr;
    TEdit* SendFromEdit = nullptr;
    TButton* BitBtn1 = nullptr;
    TButton* BitBtn2 = nullptr;

    // Loads the edits again and shows the dialog modally.
    int Execute();

    void FormCreate(TObject* sender);
    void FormShow(TObject* sender);
    void BitBtn1Click(TObject* sender);
};

extern TSMTPOptForm* SMTPOptForm;

}  // namespace kq
