// What the test drivers use to read and drive windows, their own process's
// or another's: texts, classes, child windows, the shown top-level windows of
// a process, a button press, a box's text, and waits that end as soon as what
// they wait for has happened (polling with a deadline, never a fixed sleep).
// Every call that sends a message gives up on a hung window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kqtest {

inline std::string TextOf(HWND w) {
    char buf[8192] = {};
    // WM_GETTEXT reads controls of other processes too.
    SendMessageTimeoutA(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, nullptr);
    return buf;
}

inline std::string ClassOf(HWND w) {
    char buf[256] = {};
    GetClassNameA(w, buf, sizeof buf);
    return buf;
}

inline std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> list;
    EnumChildWindows(
        parent,
        [](HWND w, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&list));
    return list;
}

inline std::vector<HWND> TopWindowsOf(DWORD process) {
    struct Search {
        DWORD process;
        std::vector<HWND> found;
    } search{process, {}};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == s->process && IsWindowVisible(w)) s->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What a mouse click on a push button ends in: its parent gets BN_CLICKED.
inline void Press(HWND button) {
    PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// The texts of a box's children other than its buttons, " | " between them.
inline std::string BoxText(HWND box) {
    std::string text;
    for (HWND w : Children(box)) {
        if (_stricmp(ClassOf(w).c_str(), "Button") == 0) continue;
        const std::string t = TextOf(w);
        if (t.empty()) continue;
        if (!text.empty()) text += " | ";
        text += t;
    }
    return text;
}

// How often the waits below look again.
constexpr DWORD kPollMs = 20;

// Looks every kPollMs whether `done()` holds, for at most `ms`; whether it
// came to hold.
template <typename Done>
bool WaitUntil(Done done, DWORD ms) {
    const DWORD deadline = GetTickCount() + ms;
    for (;;) {
        if (done()) return true;
        if (static_cast<LONG>(deadline - GetTickCount()) <= 0) return false;
        Sleep(kPollMs);
    }
}

// Waits until a window that was answered has closed or hidden itself.
inline bool WaitGone(HWND w, DWORD ms = 10000) {
    return WaitUntil([w] { return !IsWindow(w) || !IsWindowVisible(w); }, ms);
}

// Waits until the process that owns `w` waits for input with none queued,
// as it does once it has finished showing a window (a process that takes
// no input is taken as ready).
inline void WaitInputIdle(HWND w, DWORD ms = 10000) {
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, process)) {
        WaitForInputIdle(h, ms);
        CloseHandle(h);
    }
}

}  // namespace kqtest
