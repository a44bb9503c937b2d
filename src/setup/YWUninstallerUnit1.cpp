// The removal window and its two handlers.
#include "setup/YWUninstallerUnit1.h"

#include <shlobj.h>

#include "rtl/FileSys.h"
#include "setup/Registry.h"
#include "setup/YWInstallTree.h"
#include "setup/YWShell.h"

namespace kq {

TYWUninstallerForm1* YWUninstallerForm1 = nullptr;

TYWUninstallerForm1::TYWUninstallerForm1(TComponent* owner)
    : TYWSetupWindow(owner, "Kestrum Uninstall", "Uninstall", "Cancel") {
    Panel1 = Make<TPanel>(this, 16, 136, 529, 233, TBevelCut::bvLowered);
    Label1 = Make<TLabel>(Panel1, "Are you sure you want to remove Kestrum\r\nand all of its components?", 16, 16, 497,
                          48, TAlignment::taCenter);
    BitBtn1->OnClick = Bind(this, &TYWUninstallerForm1::BitBtn1Click);
    BitBtn2->OnClick = Bind(this, &TYWUninstallerForm1::BitBtn2Click);
}

std::string TYWUninstallerForm1::InstallRoot() {
    const std::string program = LongProgramPath();
    const std::string root = InstallRootOf(program, kUninstallFolder);
    if (root.empty()) throw Exception(NotInTreeMessage("Kestrum Uninstall", kUninstallFolder, program));
    return root;
}

void TYWUninstallerForm1::BitBtn1Click(TObject*) {
    RunAndClose([this] { Uninstall(); });
}

void TYWUninstallerForm1::BitBtn2Click(TObject*) { Close(); }

void TYWUninstallerForm1::Uninstall() {
    const std::string root = InstallRoot();
    {
        // Every deletion may fail (a key that is gone, missing rights):
        // what is left is left without a message.
        TRegistry reg(HKEY_LOCAL_MACHINE);
        if (reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false)) reg.DeleteKey("Kestrum");
        reg.CloseKey();
        reg.DeleteKey("\\SOFTWARE\\JR\\Kestrum");
        reg.RootKey = HKEY_CLASSES_ROOT;
        // Only an association that setup wrote carries the marker.
        if (reg.KeyExists("KQfile_jr")) {
            reg.DeleteKey("KQfile_jr");
            reg.DeleteKey(".KQ");
            reg.DeleteKey("KQfile");
        }
    }
    // The extension's file goes with the tree below: the unregistration
    // must have ended before that, or the file may still be in use.
    RunRegistration(Handle(), root, true, true);

    std::string done;
    for (const int special : {CSIDL_PROGRAMS, CSIDL_DESKTOP}) {
        // A special folder the shell cannot name has no shortcut folder.
        const std::string folder = ShortcutFolder(Handle(), special);
        if (!folder.empty() && folder != done) RemoveShortcuts(folder);
        done = folder;
    }

    // The program's own folder stays (its file is running): being there
    // holds no other folder of the tree.
    SetCurrentDir(root + kUninstallFolder);
    TTreeCleaner cleaner(root, AskWarning, TellWarning);
    cleaner.Run(UninstallCleanSequence());
}

}  // namespace kq
