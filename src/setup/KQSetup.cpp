// The setup program: the setup window as the main window, the message loop
// until it closes.  Outside its folder of an installation tree it refuses
// at once and changes nothing.
#include <windows.h>

#include "setup/YWInstallTree.h"
#include "setup/YWInstallerUnit1.h"
#include "setup/YWProgramBody.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return kq::RunTreeProgram("Kestrum Setup", kq::kSetupFolder,
                              [](kq::TApplication& app) { app.CreateForm(kq::YWInstallerForm1); });
}
