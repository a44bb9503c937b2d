/*
 * Builds the native Windows edit, progress bar and static controls under a parent, passing the
 * styles needed for each. State is read and written through the controls' window messages, except
 * the progress maximum, which is also cached.
 */
#include "mail/MailCtrls.h"

#include <commctrl.h>

namespace kq {

TMemo::TMemo(TWinControl* parent, int left, int top, int width, int height) : TControl(OwnerFor(parent)) {
    CreateHandle(parent, "EDIT",
                 ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
                 WS_EX_CLIENTEDGE, left, top, width, height);
    SetColor(clWindow);
}

// Splits at '\n' and strips one trailing '\r'. "a\r\n\r\nb" gives "a", "", "b"; a trailing line
// end adds no empty line, and empty text gives no lines.
std::vector<std::string> TMemo::Lines() const {
    const std::string text = Text();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TProgressBar::TProgressBar(TWinControl* parent, int left, int top, int width, int height, int maximum)
    : TControl(OwnerFor(parent)), max_(maximum) {
    CreateHandle(parent, PROGRESS_CLASSA, 0, 0, left, top, width, height);
    // PBM_SETRANGE32 takes the minimum in wParam and the maximum in lParam, so the range is 0 to
    // maximum; Max() returns the cached copy.
    SendMessageA(Handle(), PBM_SETRANGE32, 0, maximum);
}

int TProgressBar::Position() const { return static_cast<int>(SendMessageA(Handle(), PBM_GETPOS, 0, 0)); }

void TProgressBar::SetPosition(int position) { SendMessageA(Handle(), PBM_SETPOS, position, 0); }

TStaticText::TStaticText(TWinControl* parent, const std::string& caption, int left, int top, int width, int height)
    : TControl(OwnerFor(parent)) {
    CreateHandle(parent, "STATIC", SS_SUNKEN | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, left, top, width, height);
    SetCaption(caption);
}

}  // namespace kq
