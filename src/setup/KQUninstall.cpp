// The removal program: the removal window as the main window, the message loop
// until it closes.  Outside its folder of an installation tree it refuses
// at once and changes nothing.
#include <windows.h>

#include "setup/YWInstallTree.h"
#include "setup/YWProgramBody.h"
#include "setup/YWUninstallerUnit1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return kq::RunTreeProgram("Kestrum Uninstall", kq::kUninstallFolder,
                              [](kq::TApplication& app) { app.CreateForm(kq::YWUninstallerForm1); });
}
