// The setup program: the setup window as the main window, the message loop
// until it closes.  Outside its folder of an installation tree it refuses
// at once and changes nothing.
#include <windows.h>
#include <ole2.h>

#include "setup/YWInstallTree.h"
#include "setup/YWInstallerUnit1.h"
#include "ui/Forms.h"

namespace {

int SetupProgramBody() {
    using namespace kq;
    TApplication& app = App();
    app.Initialize();  // with COM, which the shell-link object needs
    app.Title = "Kestrum Setup";
    const std::string program = LongProgramPath();
    if (InstallRootOf(program, kSetupFolder).empty()) {
        app.MessageBox(NotInTreeMessage("Kestrum Setup", kSetupFolder, program), "Kestrum Setup",
                       MB_OK | MB_ICONSTOP);
        return 1;
    }
    try {
        app.CreateForm(YWInstallerForm1);
    } catch (const std::exception& e) {
        app.ShowException(e);
        return 1;
    }
    app.Run();
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const int result = SetupProgramBody();
    OleUninitialize();
    return result;
}
