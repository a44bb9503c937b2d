// The Windows side of the engine utilities: the replacement of a saved
// archive and the message box of a volume request.
#include <windows.h>

#include <string>

#include "archive/AbUtils.h"

namespace kq {
namespace abplatform {

namespace {

// A file that another program (or another window of ours) holds open cannot
// be replaced, but when it was opened with delete sharing it can be renamed
// aside and deleted: it goes once the last holder closes it, and its name
// is free for the new file at once.
bool ReplaceOpenFile(const std::string& replacement, const std::string& target,
                     const std::function<std::string()>& asideName) {
    std::string aside = asideName ? asideName() : std::string();
    for (int n = 0; aside.empty() && n < 100; ++n) {
        const std::string candidate = target + ".old" + std::to_string(n);
        if (GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) aside = candidate;
    }
    if (!MoveFileExA(target.c_str(), aside.c_str(), 0)) return false;
    if (!MoveFileExA(replacement.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD why = GetLastError();
        MoveFileExA(aside.c_str(), target.c_str(), 0);
        SetLastError(why);
        return false;
    }
    DeleteFileA(aside.c_str());
    return true;
}

}  // namespace

bool ReplaceKeepingIdentity(const std::string& replacement, const std::string& target,
                            const std::function<std::string()>& asideName) {
    WIN32_FILE_ATTRIBUTE_DATA old;
    const bool known = GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &old) != 0;
    // A file the user marked read-only is not replaced: the rename aside
    // would succeed, and its deletion not, leaving a ".old" file behind.
    if (known && (old.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!MoveFileExA(replacement.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) &&
        !ReplaceOpenFile(replacement, target, asideName))
        return false;
    if (!known) return true;
    // A new file is "created" now; the archive the user knows is not.
    HANDLE h = CreateFileA(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        SetFileTime(h, &old.ftCreationTime, nullptr, nullptr);
        CloseHandle(h);
    }
    SetFileAttributesA(target.c_str(), old.dwFileAttributes);
    return true;
}

bool AskOkCancel(const std::string& text, const std::string& caption) {
    return MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OKCANCEL | MB_TASKMODAL) == IDOK;
}

}  // namespace abplatform
}  // namespace kq
