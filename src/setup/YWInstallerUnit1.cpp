// The setup window and its two handlers.
#include "setup/YWInstallerUnit1.h"

#include <shlobj.h>

#include "rtl/FileSys.h"
#include "setup/Registry.h"
#include "setup/YWInstallTree.h"
#include "setup/YWShell.h"

namespace kq {

TYWInstallerForm1* YWInstallerForm1 = nullptr;

// The Programs-menu shortcuts, the Explorer commands and the .kq association start checked, and
// the Desktop folder unchecked. BitBtn1 runs the installation and BitBtn2 deletes the unpacked
// tree.
TYWInstallerForm1::TYWInstallerForm1(TComponent* owner) : TYWSetupWindow(owner, "Kestrum Setup", "Continue", "Cancel") {
    Panel1 = Make<TGroupBox>(this, "", 16, 136, 529, 241);
    Panel2 = Make<TGroupBox>(Panel1, "", 16, 24, 497, 89);
    CheckBox1 = Make<TCheckBox>(Panel2, "Create Kestrum folder in your Programs menu", 16, 24, 465, 17);
    CheckBox2 = Make<TCheckBox>(Panel2, "Create Kestrum folder on your Desktop", 16, 52, 465, 17);
    GroupBox1 = Make<TGroupBox>(Panel1, "", 16, 128, 497, 89);
    CheckBox3 = Make<TCheckBox>(GroupBox1, "Add Kestrum commands to Windows Explorer context menu", 16, 24, 465, 17);
    CheckBox4 = Make<TCheckBox>(GroupBox1, "Associate Kestrum with .kq files", 16, 52, 465, 17);
    CheckBox1->SetChecked(true);
    CheckBox3->SetChecked(true);
    CheckBox4->SetChecked(true);
    BitBtn1->OnClick = Bind(this, &TYWInstallerForm1::BitBtn1Click);
    BitBtn2->OnClick = Bind(this, &TYWInstallerForm1::BitBtn2Click);
}

// Worked out afresh on each call; outside the tree it raises an Exception whose text says that
// nothing was changed.
std::string TYWInstallerForm1::InstallRoot() {
    const std::string program = LongProgramPath();
    const std::string root = InstallRootOf(program, kSetupFolder);
    if (root.empty()) throw Exception(NotInTreeMessage("Kestrum Setup", kSetupFolder, program));
    return root;
}

void TYWInstallerForm1::BitBtn1Click(TObject*) {
    RunAndClose([this] { Continue(); });
}

void TYWInstallerForm1::BitBtn2Click(TObject*) {
    RunAndClose([] {
        // The result of Run is ignored: the cleaner reports a folder it could not enter by itself.
        TTreeCleaner cleaner(InstallRoot(), AskWarning, TellWarning);
        cleaner.Run(SetupCleanSequence());
    });
}

void TYWInstallerForm1::Continue() {
    // Runs first, so a program outside the tree stops before any shortcut or key is written; a
    // registry exception later stops the remaining steps.
    const std::string root = InstallRoot();
    const struct {
        TCheckBox* Box;
        int Folder;
    } shortcutFolders[] = {{CheckBox1, CSIDL_PROGRAMS}, {CheckBox2, CSIDL_DESKTOP}};
    for (const auto& choice : shortcutFolders) {
        if (!choice.Box->Checked()) continue;
        // A special folder the shell cannot name gets no shortcuts.
        const std::string folder = ShortcutFolder(Handle(), choice.Folder);
        if (!folder.empty()) MakeShortcuts(folder, root);
    }
    // The Explorer commands of CheckBox3 are registered in FinishSetup, after the uninstall entry.
    if (CheckBox4->Checked()) WriteAssociation(root);
    WriteUninstallEntry(root);
    FinishSetup();
}

void TYWInstallerForm1::WriteAssociation(const std::string& root) {
    // The program path is quoted, so that a root with spaces starts the
    // main program and not whatever its first word names.
    const std::string program = root + "JR32\\Kestrum.exe";
    TRegistry reg(HKEY_CLASSES_ROOT);
    const struct {
        const char* Key;
        std::string Value;
    } values[] = {{".KQ", "KQfile"},
                  {"KQfile\\DefaultIcon", program + ",0"},
                  {"KQfile\\shell\\open\\command", "\"" + program + "\" E \"%1\""}};
    for (const auto& value : values) {
        // Each key opens from HKEY_CLASSES_ROOT because the previous one was closed; left open,
        // "KQfile\DefaultIcon" would be created below ".KQ". For root "C:\Kq\" the command is
        // "C:\Kq\JR32\Kestrum.exe" in quotes, then E "%1".
        if (!reg.OpenKey(value.Key, true)) throw ERegistryException(std::string("Failed to create key ") + value.Key);
        reg.WriteString("", value.Value);
        // With no key open after CloseKey, the marker lands at HKEY_CLASSES_ROOT\KQfile_jr; it is
        // created once, after the .KQ value is written.
        reg.CloseKey();
        // The marker says that the association is ours: removal deletes
        // only an association that carries it.
        if (value.Key == values[0].Key) reg.CreateKey("KQfile_jr");
    }
}

void TYWInstallerForm1::WriteUninstallEntry(const std::string& root) {
    // When the Uninstall key cannot be opened, nothing is written and no error is raised.
    TRegistry reg(HKEY_LOCAL_MACHINE);
    // An entry that is there already (maybe of an earlier tree) stays.
    if (reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", false) && !reg.KeyExists("Kestrum")) {
        // "Kestrum" is relative to the open Uninstall key; the OpenKey below then makes it the
        // current key.
        reg.CreateKey("Kestrum");
        if (!reg.OpenKey("Kestrum", false)) throw ERegistryException("Failed to open key Kestrum");
        reg.WriteString("DisplayName", "Kestrum");
        // Quoted as well, for example "C:\Kq\YWUninstaller\KQUninstall.exe" with its quotes.
        reg.WriteString("UninstallString", "\"" + root + kUninstallFolder + "\\KQUninstall.exe\"");
    }
    reg.CloseKey();
}

void TYWInstallerForm1::FinishSetup() {
    Hide();
    const std::string root = InstallRoot();
    if (CheckBox3->Checked()) {
        TRegistry reg(HKEY_LOCAL_MACHINE);
        // The leading backslash anchors the path at HKEY_LOCAL_MACHINE; RootDir is written before
        // RunRegistration is called.
        if (!reg.OpenKey("\\SOFTWARE\\JR\\Kestrum\\1.0", true))
            throw ERegistryException("Failed to create key \\SOFTWARE\\JR\\Kestrum\\1.0");
        reg.WriteString("RootDir", root);
        reg.CloseKey();
        RunRegistration(Handle(), root, false, false);
    }
    // Asked whether or not the Explorer commands were registered.
    if (MessageBoxA(Handle(), "Show help file?", "Kestrum", MB_YESNO | MB_ICONQUESTION) == IDYES)
        OpenWithShell(Handle(), root + "JR32\\HELP\\KESTRUM.HLP", root + "JR32\\HELP");
    MessageBoxA(Handle(), "Installation complete", "Kestrum", MB_OK | MB_ICONINFORMATION);
}

}  // namespace kq
