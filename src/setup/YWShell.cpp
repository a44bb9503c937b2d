// Special folders, shortcuts, the registration program and the help file.
#include "setup/YWShell.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "rtl/FileSys.h"

namespace kq {

bool SpecialFolderPath(HWND owner, int csidl, std::string& folder) {
    LPITEMIDLIST list = nullptr;
    // A failed call and a null list both count as unnamed; in either case there is no list to
    // free.
    if (FAILED(SHGetSpecialFolderLocation(owner, csidl, &list)) || !list) return false;
    char path[MAX_PATH] = {};
    // An empty path is treated the same as a failed call.
    const bool named = SHGetPathFromIDListA(list, path) && path[0] != '\0';
    // The list is freed on both outcomes, before folder is touched.
    CoTaskMemFree(list);
    if (named) folder = path;
    return named;
}

std::string ShortcutFolder(HWND owner, int csidl) {
    std::string folder;
    // The trailing delimiter is dropped first, so the join puts exactly one backslash before
    // Kestrum.
    return SpecialFolderPath(owner, csidl, folder) ? ExcludeTrailingPathDelimiter(folder) + "\\Kestrum"
                                                  : std::string();
}

namespace {

std::wstring Wide(const std::string& text) {
    // There is one extra slot for the terminator, which the call writes because length -1 includes
    // it. In the ANSI code page each byte yields at most one UTF-16 unit, so size+1 is enough.
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    // The returned count includes the terminator, so one is taken off: "ab" gives 3, leaving 2. A
    // failed call (0) leaves the string empty.
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

template <class T>
struct TComPtr {
    T* Ptr = nullptr;
    ~TComPtr() {
        if (Ptr) Ptr->Release();
    }
    T* operator->() const { return Ptr; }
};

}  // namespace

void CreateShellLink(const std::string& target, const std::string& linkFileName, const std::string& arguments) {
    TComPtr<IShellLinkA> link;
    const HRESULT made =
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                         reinterpret_cast<void**>(&link.Ptr));
    // A success code that comes with a null pointer is treated as a failure.
    if (FAILED(made) || !link.Ptr) throw EOleSysError("The shell-link object cannot be created", made);
    TComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.Ptr))) || !file.Ptr)
        throw EOleSysError("The shell-link object cannot be saved", E_NOINTERFACE);
    link->SetPath(target.c_str());
    link->SetArguments(arguments.c_str());
    link->SetWorkingDirectory(ExtractFilePath(target).c_str());

    // The extension is forced. When Kestrum.lnk is taken, the name tried next is Kestrum(1).lnk,
    // then Kestrum(2).lnk, until a free name is found.
    std::string name = ChangeFileExt(linkFileName, ".lnk");
    if (FileExists(name)) {
        const std::string stem = name.substr(0, name.size() - 4);
        for (int n = 1; FileExists(name); ++n) name = stem + "(" + IntToStr(n) + ").lnk";
    }
    file->Save(Wide(name).c_str(), FALSE);
}

void MakeShortcuts(const std::string& folder, const std::string& root) {
    if (!DirectoryExists(folder)) CreateDir(folder);
    const struct {
        const char* Link;
        std::string Target;
    } links[] = {{"\\Kestrum.lnk", root + "JR32\\Kestrum.exe"}, {"\\Kestrum Help.lnk", root + "JR32\\HELP\\KESTRUM.HLP"}};
    for (const auto& link : links) {
        const std::string file = folder + link.Link;
        // The old link is deleted first, so CreateShellLink saves the new one under the plain name
        // and not under a numbered one.
        if (FileExists(file)) RemoveFile(file);
        CreateShellLink(link.Target, file, "");
    }
}

void RemoveShortcuts(const std::string& folder) {
    for (const char* link : {"\\Kestrum.lnk", "\\Kestrum Help.lnk"})
        if (FileExists(folder + link)) RemoveFile(folder + link);
    if (DirectoryExists(folder)) RemoveDir(folder);
}

bool RunRegistration(HWND owner, const std::string& root, bool unregister, bool wait) {
    const std::string parameters =
        std::string(unregister ? "/u /s " : "/s ") + "\"" + root + "lurvanek\\lurvanek.dll\"";
    const std::string folder = root + "lurvanek";
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof info;
    // A process handle is asked for only when waiting, so without wait the handle block below is
    // skipped.
    info.fMask = wait ? SEE_MASK_NOCLOSEPROCESS : 0;
    info.hwnd = owner;
    info.lpVerb = "open";
    info.lpFile = "REGSVR32.EXE";
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWMINNOACTIVE;
    if (!ShellExecuteExA(&info)) return false;
    if (info.hProcess) {
        // Bounded, so that a registration program that never ends cannot keep
        // a hidden window alive for ever.
        WaitForSingleObject(info.hProcess, 120000);
        CloseHandle(info.hProcess);
    }
    return true;
}

void OpenWithShell(HWND owner, const std::string& file, const std::string& folder) {
    ShellExecuteA(owner, "open", file.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL);
}

}  // namespace kq
