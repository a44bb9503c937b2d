/*
 * Runs a modal dialog that edits the SMTP server, port and sender address kept in the "Email"
 * section of an ini file. The fields are filled from the file when the form is built and again on
 * each Execute. OK writes all three back and flushes the file to disk; Cancel writes nothing. The
 * default ini is the program's path with its extension changed to .ini.
 */
#include "mail/SMTPOptDlg.h"

#include "rtl/FileSys.h"

namespace kq {

TSMTPOptForm* SMTPOptForm = nullptr;

namespace {
const char kSection[] = "Email";
}

TSmtpSettings ReadSmtpSettings(const TMemIniFile& ini) {
    TSmtpSettings s;
    s.Server = ini.ReadString(kSection, "SMTPServer", "");
    // The port is kept as text; a missing key gives "25".
    s.Port = ini.ReadString(kSection, "Port", "25");
    s.SendFrom = ini.ReadString(kSection, "SendFrom", "");
    return s;
}

void WriteSmtpSettings(TMemIniFile& ini, const TSmtpSettings& s) {
    ini.WriteString(kSection, "SMTPServer", s.Server);
    ini.WriteString(kSection, "Port", s.Port);
    ini.WriteString(kSection, "SendFrom", s.SendFrom);
}

TSMTPOptForm::TSMTPOptForm(TComponent* owner) : TSMTPOptForm(owner, ChangeFileExt(ProgramPath(), ".ini")) {}

TSMTPOptForm::TSMTPOptForm(TComponent* owner, std::string iniFileName)
    : TForm(owner, 257, 160), IniFileName(std::move(iniFileName)) {
    Name = "SMTPOptForm";
    SetCaption("SMTP Options");
    BorderResizable = false;
    Position = TPosition::poOwnerFormCenter;

    // Tab order: OK, Cancel, the sender, the server, the port.
    BitBtn1 = Make<TButton>(this, "OK", 40, 117, 75, 25);
    BitBtn1->SetDefault(true);
    BitBtn1->OnClick = Bind(this, &TSMTPOptForm::BitBtn1Click);
    DefaultButton = BitBtn1;
    BitBtn2 = Make<TButton>(this, "Cancel", 147, 117, 75, 25);
    BitBtn2->ModalResult = mrCancel;
    CancelButton = BitBtn2;
    Label1 = Make<TLabel>(this, "From e-mail address:", 8, 76, 106, 13, TAlignment::taRightJustify);
    SendFromEdit = Make<TEdit>(this, 120, 72, 121, 21);
    Label3 = Make<TLabel>(this, "SMTP Server:", 8, 12, 106, 13, TAlignment::taRightJustify);
    SMTPEdit = Make<TEdit>(this, 120, 8, 121, 21);
    Label4 = Make<TLabel>(this, "Port:", 8, 44, 106, 13, TAlignment::taRightJustify);
    PortEdit = Make<TEdit>(this, 120, 40, 121, 21);
    // FormCreate below replaces this with the stored port, which itself falls back to "25".
    PortEdit->SetText("25");
    Label1->FocusControl = SendFromEdit;
    Label3->FocusControl = SMTPEdit;
    Label4->FocusControl = PortEdit;

    FormCreate(this);
}

void TSMTPOptForm::FormCreate(TObject* sender) { FormShow(sender); }

void TSMTPOptForm::FormShow(TObject* /*sender*/) {
    // A new TMemIniFile is read on each call, so changes made to the file since the last showing
    // appear.
    const TSmtpSettings s = ReadSmtpSettings(TMemIniFile(IniFileName));
    SMTPEdit->SetText(s.Server);
    PortEdit->SetText(s.Port);
    SendFromEdit->SetText(s.SendFrom);
}

int TSMTPOptForm::Execute() {
    FormShow(this);
    return ShowModal();
}

void TSMTPOptForm::BitBtn1Click(TObject* /*sender*/) {
    TMemIniFile ini(IniFileName);
    // Aggregate initialization fills TSmtpSettings in declaration order, so these three values
    // must follow its field order.
    WriteSmtpSettings(ini, {SMTPEdit->Text(), PortEdit->Text(), SendFromEdit->Text()});
    // Without UpdateFile the written values stay in memory only and are lost when ini goes out of
    // scope.
    ini.UpdateFile();
    ModalResult = mrOk;
}

}  // namespace kq
