// The setup window: four choices, Continue registers the unpacked tree
// (shortcuts, ".KQ" association, uninstall entry, product key and the
// context-menu extension), Cancel deletes the unpacked tree instead.
#pragma once

#include <string>

#include "setup/YWSetupWindow.h"

namespace kq {

class TYWInstallerForm1 : public TYWSetupWindow {
public:
    explicit TYWInstallerForm1(TComponent* owner);

    TGroupBox* Panel1;
    TGroupBox* Panel2;
    TCheckBox* CheckBox1;  // Programs menu folder
    TCheckBox* CheckBox2;  // Desktop folder
    TGroupBox* GroupBox1;
    TCheckBox* CheckBox3;  // context-menu extension
    TCheckBox* CheckBox4;  // ".KQ" association

    void BitBtn1Click(TObject* sender);  // Continue
    void BitBtn2Click(TObject* sender);  // Cancel

    // The tree's root; raises when the program is not in its folder of a tree.
    static std::string InstallRoot();

private:
    void Continue();
    void FinishSetup();
    void WriteAssociation(const std::string& root);
    void WriteUninstallEntry(const std::string& root);
};

extern TYWInstallerForm1* YWInstallerForm1;

}  // namespace kq
