// The main program: the application object, the main window, the message
// loop until the main window closes.
#include <windows.h>

#include "mail/EmailUnit1.h"
#include "mail/SMTPOptDlg.h"
#include "main/Jrmf.h"
#include "ui/Forms.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    using namespace kq;
    TApplication& app = App();
    app.Initialize();
    app.Title = "Kestrum";
    try {
        // The main window first: it sets the settings file's path, which the
        // windows made after it read.
        app.CreateForm(Form1);
        app.CreateForm(EmailForm);
        app.CreateForm(SMTPOptForm);
        EmailForm->AttachmentSource = [] { return Form1->CurrentArchivePath(); };
    } catch (const std::exception& e) {
        app.ShowException(e);
        return 1;
    }
    app.Run();
    return 0;
}
