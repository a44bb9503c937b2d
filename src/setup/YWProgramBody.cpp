/*
 * Runs the body that the setup and removal programs share. The application starts, and a program
 * outside its folder of a tree is refused with a stop box. Otherwise the window is made and the
 * message loop runs until it closes.
 */
#include "setup/YWProgramBody.h"

#include <windows.h>
#include <ole2.h>

#include "setup/YWInstallTree.h"

namespace kq {

namespace {

int ProgramBody(const std::string& title, const std::string& ownFolder,
                const std::function<void(TApplication& app)>& createWindow) {
    TApplication& app = App();
    app.Initialize();  // with COM, which the shell-link object needs
    app.Title = title;
    const std::string program = LongProgramPath();
    if (InstallRootOf(program, ownFolder).empty()) {
        app.MessageBox(NotInTreeMessage(title, ownFolder, program), title, MB_OK | MB_ICONSTOP);
        return 1;
    }
    try {
        createWindow(app);
    } catch (const std::exception& e) {
        app.ShowException(e);
        return 1;
    }
    app.Run();
    return 0;
}

}  // namespace

int RunTreeProgram(const std::string& title, const std::string& ownFolder,
                   const std::function<void(TApplication& app)>& createWindow) {
    const int result = ProgramBody(title, ownFolder, createWindow);
    // This runs outside ProgramBody, so COM is ended after each of its three returns, the refusal
    // included.
    OleUninitialize();
    return result;
}

}  // namespace kq
