// Test helper: drives the "E-mail archive" window of a running main program
// from outside, as a user would.
//
//     maildrive send SECONDS TO CC SUBJECT-HEX BODY-HEX
//         presses the toolbar's E-mail button, prints "ATTACH: path", fills
//         To, Cc, Subject and the text (hex of ANSI bytes), presses Send,
//         prints each new status text as "STATUS: text" and each box as
//         "BOX: caption | text" (and presses its OK) until the transfer has
//         ended (a box or the server's close came, and Send is enabled
//         again with no box left), then "SEND ENABLED: 0/1", presses Close,
//         prints "HIDDEN: 0/1" and closes the main window.
//     maildrive options SECONDS SERVER PORT FROM
//         opens the window from the toolbar, presses Options..., prints
//         "BEFORE: server|port|from", types the new values, presses OK, opens
//         the dialog again, prints "AFTER: ..." and cancels.
//     maildrive labels SECONDS
//         opens the window from the toolbar and prints every label and edit
//         as "LABEL text: left top right bottom" and "EDIT: left top right
//         bottom" (screen coordinates; the labels fit their texts), then
//         closes the main window.
// Exit code 0 when the steps ran, 3 when something did not come in time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../WindowDriving.h"

namespace {

using kqtest::ClassOf;
using kqtest::Children;
using kqtest::kPollMs;
using kqtest::Press;
using kqtest::TextOf;
using kqtest::WaitGone;
using kqtest::WaitUntil;

DWORD deadline = 0;
bool TimeLeft() { return static_cast<LONG>(deadline - GetTickCount()) > 0; }
DWORD MsLeft() { return TimeLeft() ? deadline - GetTickCount() : 0; }

void SetText(HWND w, const std::string& text) {
    SendMessageTimeoutA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 2000, nullptr);
}

std::vector<HWND> ChildrenOfClass(HWND parent, const char* cls) {
    std::vector<HWND> found;
    for (HWND w : Children(parent))
        if (_stricmp(ClassOf(w).c_str(), cls) == 0 && GetParent(w) == parent) found.push_back(w);
    return found;
}

HWND FindButton(HWND parent, const char* caption) {
    for (HWND w : ChildrenOfClass(parent, "Button"))
        if (TextOf(w) == caption) return w;
    return nullptr;
}

HWND FindTopWindow(DWORD process, const std::string& caption) {
    struct Search {
        DWORD process;
        std::string caption;
        HWND found;
    } search{process, caption, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if ((s->process == 0 || pid == s->process) && IsWindowVisible(w) && TextOf(w) == s->caption) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitTopWindow(DWORD process, const std::string& caption) {
    HWND w = nullptr;
    WaitUntil([&] { return (w = FindTopWindow(process, caption)) != nullptr; }, MsLeft());
    return w;
}

// A message box of the process: a visible window with an OK button that is
// none of the known ones.
HWND FindBox(DWORD process, const std::vector<HWND>& known) {
    struct Search {
        DWORD process;
        const std::vector<HWND>* known;
        HWND found;
    } search{process, &known, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid != s->process || !IsWindowVisible(w)) return TRUE;
            for (HWND k : *s->known)
                if (k == w) return TRUE;
            if (FindButton(w, "OK")) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// "caption | text" of a box.
std::string BoxText(HWND box) {
    std::string text = TextOf(box);
    const std::string texts = kqtest::BoxText(box);
    if (!texts.empty()) text += " | " + texts;
    // One line per box in the driver's output.
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

HWND MainWindow(DWORD& process) {
    HWND main = WaitTopWindow(0, "JR Kestrum");
    if (!main) return nullptr;
    GetWindowThreadProcessId(main, &process);
    kqtest::WaitInputIdle(main);  // it has finished showing
    return main;
}

void CloseMain(HWND main, DWORD process) {
    PostMessageA(main, WM_CLOSE, 0, 0);
    if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, process)) {
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
    }
}

// The toolbar's E-mail button: the fifth button of the toolbar panel, which
// lies along the top of the main window.
void ClickEmailButton(HWND main) {
    POINT inMain{6 + 4 * 58 + 28, 4 + 22};
    HWND panel = ChildWindowFromPoint(main, inMain);
    POINT inPanel = inMain;
    MapWindowPoints(main, panel, &inPanel, 1);
    HWND button = ChildWindowFromPoint(panel, inPanel);
    POINT inButton = inPanel;
    MapWindowPoints(panel, button, &inButton, 1);
    const LPARAM at = MAKELPARAM(inButton.x, inButton.y);
    PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(button, WM_LBUTTONUP, 0, at);
}

// The status line: the one static text that is no label.
HWND StatusOf(HWND form) {
    for (HWND w : ChildrenOfClass(form, "Static")) {
        const std::string t = TextOf(w);
        if (t != "To:" && t != "Subject:" && t != "Cc:" && t != "Attach:") return w;
    }
    return nullptr;
}

// Finds the main window and opens the E-mail window from its toolbar.
HWND OpenEmailWindow(DWORD& process, HWND& main) {
    main = MainWindow(process);
    if (!main) {
        std::printf("NO MAIN WINDOW\n");
        return nullptr;
    }
    // A click that reaches a window still busy starting up can be lost:
    // click again until the window shows or the time runs out.
    HWND form = nullptr;
    while (TimeLeft() && !form) {
        ClickEmailButton(main);
        WaitUntil([&] { return (form = FindTopWindow(process, "E-mail archive")) != nullptr; }, 5000);
    }
    if (!form) {
        std::printf("NO EMAIL WINDOW\n");
        CloseMain(main, process);
    }
    return form;
}

int Send(const std::string& to, const std::string& cc, const std::string& subject, const std::string& body) {
    DWORD process = 0;
    HWND main = nullptr;
    HWND form = OpenEmailWindow(process, main);
    if (!form) return 3;
    std::vector<HWND> edits;
    WaitUntil([&] { return (edits = ChildrenOfClass(form, "Edit")).size() >= 5; }, MsLeft());
    if (edits.size() < 5) return 3;
    std::printf("ATTACH: %s\n", TextOf(edits[3]).c_str());
    SetText(edits[0], to);
    SetText(edits[1], subject);
    SetText(edits[2], cc);
    SetText(edits[4], body);
    HWND status = StatusOf(form);
    HWND send = FindButton(form, "Send");
    Press(send);
    std::string last;
    bool ended = false;
    std::vector<HWND> answered;  // a box may take a moment to go once answered
    while (TimeLeft()) {
        const std::string now = TextOf(status);
        if (now != last) {
            std::printf("STATUS: %s\n", now.c_str());
            std::fflush(stdout);
            last = now;
        }
        std::vector<HWND> known = {main, form};
        known.insert(known.end(), answered.begin(), answered.end());
        const HWND box = FindBox(process, known);
        if (box) {
            std::printf("BOX: %s\n", BoxText(box).c_str());
            Press(FindButton(box, "OK"));
            answered.push_back(box);
            ended = true;
        }
        if (now == "Disconnected, you may close this window") ended = true;
        // The transfer is over once Send is back; a closing box comes before that.
        if (ended && !box && IsWindowEnabled(send)) break;
        Sleep(kPollMs);
    }
    // The window gives Send back last, once the job is over.
    WaitUntil([&] { return IsWindowEnabled(send) != FALSE; }, 10000);
    // What the status line says once the box is answered.
    if (TextOf(status) != last) std::printf("STATUS: %s\n", TextOf(status).c_str());
    std::printf("SEND ENABLED: %d\n", IsWindowEnabled(send) ? 1 : 0);
    Press(FindButton(form, "Close"));
    WaitGone(form, 5000);
    std::printf("HIDDEN: %d\n", IsWindowVisible(form) ? 0 : 1);
    std::fflush(stdout);
    CloseMain(main, process);
    return ended ? 0 : 3;
}

std::string OptionTexts(HWND dialog) {
    // Made in tab order: the sender, the server, the port.
    const std::vector<HWND> edits = ChildrenOfClass(dialog, "Edit");
    if (edits.size() < 3) return "?";
    return TextOf(edits[1]) + "|" + TextOf(edits[2]) + "|" + TextOf(edits[0]);
}

int Options(const std::string& server, const std::string& port, const std::string& from) {
    DWORD process = 0;
    HWND main = nullptr;
    HWND form = OpenEmailWindow(process, main);
    if (!form) return 3;
    Press(FindButton(form, "Options..."));
    HWND dialog = WaitTopWindow(process, "SMTP Options");
    if (!dialog) {
        std::printf("NO OPTIONS DIALOG\n");
        CloseMain(main, process);
        return 3;
    }
    std::vector<HWND> edits;
    WaitUntil([&] { return (edits = ChildrenOfClass(dialog, "Edit")).size() >= 3; }, MsLeft());
    if (edits.size() < 3) return 3;
    std::printf("BEFORE: %s\n", OptionTexts(dialog).c_str());
    SetText(edits[0], from);
    SetText(edits[1], server);
    SetText(edits[2], port);
    Press(FindButton(dialog, "OK"));
    WaitGone(dialog, MsLeft());
    Press(FindButton(form, "Options..."));
    dialog = WaitTopWindow(process, "SMTP Options");
    if (!dialog) return 3;
    WaitUntil([&] { return ChildrenOfClass(dialog, "Edit").size() >= 3; }, MsLeft());
    std::printf("AFTER: %s\n", OptionTexts(dialog).c_str());
    std::fflush(stdout);
    Press(FindButton(dialog, "Cancel"));
    WaitGone(dialog, MsLeft());
    CloseMain(main, process);
    return 0;
}

std::string RectText(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
    return buf;
}

int Labels() {
    DWORD process = 0;
    HWND main = nullptr;
    HWND form = OpenEmailWindow(process, main);
    if (!form) return 3;
    WaitUntil([&] { return ChildrenOfClass(form, "Edit").size() >= 5; }, MsLeft());
    for (HWND w : ChildrenOfClass(form, "Static"))
        if (w != StatusOf(form)) std::printf("LABEL %s: %s\n", TextOf(w).c_str(), RectText(w).c_str());
    for (HWND w : ChildrenOfClass(form, "Edit"))
        if (GetWindowLongA(w, GWL_STYLE) & ES_MULTILINE) continue;
        else std::printf("EDIT: %s\n", RectText(w).c_str());
    std::fflush(stdout);
    CloseMain(main, process);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3) deadline = GetTickCount() + static_cast<DWORD>(std::atof(argv[2]) * 1000);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "send" && argc == 7) return Send(argv[3], argv[4], FromHex(argv[5]), FromHex(argv[6]));
    if (command == "options" && argc == 6) return Options(argv[3], argv[4], argv[5]);
    if (command == "labels" && argc == 3) return Labels();
    std::fprintf(stderr, "usage: maildrive send SECONDS TO CC SUBJECT-HEX BODY-HEX | options SECONDS SERVER PORT FROM\n");
    return 2;
}
