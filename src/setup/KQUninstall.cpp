// The removal program: the removal window as the main window, the message loop
// until it closes.  Outside its folder of an installation tree it refuses
// at once and changes nothing.
#include <windows.h>
#include <ole2.h>

#include "setup/YWInstallTree.h"
#include "setup/YWUninstallerUnit1.h"
#include "ui/Forms.h"

namespace {

int UninstallProgramBody() {
    using namespace kq;
    TApplication& app = App();
    app.Initialize();
    app.Title = "Kestrum Uninstall";
    const std::string program = LongProgramPath();
    if (InstallRootOf(program, kUninstallFolder).empty()) {
        app.MessageBox(NotInTreeMessage("Kestrum Uninstall", kUninstallFolder, program), "Kestrum Uninstall",
                       MB_OK | MB_ICONSTOP);
        return 1;
    }
    try {
        app.CreateForm(YWUninstallerForm1);
    } catch (const std::exception& e) {
        app.ShowException(e);
        return 1;
    }
    app.Run();
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const int result = UninstallProgramBody();
    OleUninitialize();
    return result;
}
