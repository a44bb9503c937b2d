// The removal window: Uninstall deletes the registry entries, unregisters
// the context-menu extension, removes the shortcut folders and deletes the
// installation tree; Cancel closes the window and changes nothing.
#pragma once

#include <string>

#include "setup/YWSetupWindow.h"

namespace kq {

class TYWUninstallerForm1 : public TYWSetupWindow {
public:
    explicit TYWUninstallerForm1(TComponent* owner);

    TPanel* Panel1;
    TLabel* Label1;

    void BitBtn1Click(TObject* sender);  // Uninstall
    void BitBtn2Click(TObject* sender);  // Cancel

    // The tree's root; raises when the program is not in its folder of a tree.
    static std::string InstallRoot();

private:
    void Uninstall();
};

extern TYWUninstallerForm1* YWUninstallerForm1;

}  // namespace kq
