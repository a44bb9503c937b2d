// What the setup and removal programs ask of the shell: special folders,
// shortcuts through the shell-link object, the registration program of the
// context-menu extension and the help file.
#pragma once

#include <windows.h>

#include <string>

#include "rtl/SysUtils.h"

namespace kq {

// The shell-link object could not be made.
class EOleSysError : public Exception {
public:
    EOleSysError(std::string message, HRESULT code) : Exception(std::move(message)), ErrorCode(code) {}
    HRESULT ErrorCode;
};

// The shell's path of a special folder (CSIDL_PROGRAMS, CSIDL_DESKTOP...);
// false, with folder unchanged, when the shell cannot name it.
bool SpecialFolderPath(HWND owner, int csidl, std::string& folder);

// The folder "Kestrum" below a special folder, or "" when the shell cannot
// name the special folder (then there is no shortcut folder to touch).
std::string ShortcutFolder(HWND owner, int csidl);

// Makes one shortcut to target with the target's folder as working folder.
// The link file gets the extension ".lnk"; when that name is taken the link
// is saved as name(1).lnk, name(2).lnk...  Raises EOleSysError when the
// shell-link object cannot be made; the outcome of saving is not checked.
void CreateShellLink(const std::string& target, const std::string& linkFileName, const std::string& arguments);

// The two shortcuts in folder (made when missing): Kestrum.lnk to the main
// program and "Kestrum Help.lnk" to the help file of the tree at root.
void MakeShortcuts(const std::string& folder, const std::string& root);
// Deletes the two shortcuts and then the folder, which stays when it holds
// anything else.
void RemoveShortcuts(const std::string& folder);

// Starts "REGSVR32.EXE" on the tree's lurvanek.dll (with /u to unregister),
// minimised without activation.  With wait, returns when that program has
// ended; false when it could not be started.
bool RunRegistration(HWND owner, const std::string& root, bool unregister, bool wait);

// Opens a file through the shell with the verb "open" in a normal window.
void OpenWithShell(HWND owner, const std::string& file, const std::string& folder);

}  // namespace kq
