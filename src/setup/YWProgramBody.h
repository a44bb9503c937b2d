// The program body the setup and removal programs share: the application
// object (with COM, which the shell-link object needs), a refusal outside
// the program's own folder of an installation tree, the program's window
// as the main window and the message loop until it closes.
#pragma once

#include <functional>
#include <string>

#include "ui/Forms.h"

namespace kq {

// title: the program's name ("Kestrum Setup"); ownFolder: its folder of the
// tree (kSetupFolder); createWindow makes the main window in app.  Returns
// the program's exit code: 1 when it refused or its window could not be
// made, else 0.
int RunTreeProgram(const std::string& title, const std::string& ownFolder,
                   const std::function<void(TApplication& app)>& createWindow);

}  // namespace kq
