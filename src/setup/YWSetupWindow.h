// What the setup and removal windows share: the fixed dialog frame with its
// banner and two buttons, and the way a handler runs (hidden, errors shown
// in a box, then the window closes, which ends the program).
#pragma once

#include <functional>
#include <string>

#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace kq {

class TYWSetupWindow : public TForm {
public:
    // caption: the window's; button captions of BitBtn1 and BitBtn2.
    TYWSetupWindow(TComponent* owner, const std::string& caption, const std::string& first,
                   const std::string& second);

    TImage* Image1;
    TButton* BitBtn1;
    TButton* BitBtn2;

protected:
    // Hides the window and runs work; an error reaches the user in the error
    // box, and the window closes in every case, so the program never stays
    // hidden behind a failed step.
    void RunAndClose(const std::function<void()>& work);

private:
    static void PaintBanner(TCanvas& canvas, const RECT& r);
};

// Yes/No and OK boxes of the clean-up: no icon, caption "Warning".
bool AskWarning(const std::string& text);
void TellWarning(const std::string& text);

}  // namespace kq
