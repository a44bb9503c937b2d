// Test helper: drives a running main window from outside, as a user would.
//
//     kqdrive run-job SECONDS [yes|no|keep]
//     kqdrive kill-job SECONDS PIDFILE [yes|no]
//     kqdrive terminate PID
//     kqdrive progress COMMAND-LINE-WITHOUT-HANDLE
//
// waits for the main window "JR Kestrum", presses the Start button of the page
// it shows, confirms the archiver options dialog with OK, waits for the box
// that ends the job, prints its text as "BOX: text" on one line, presses the
// box's OK and closes the main window.  A question box (Yes and No) on the
// way is printed as "ASK: text" and answered as the third argument says
// (Yes by default); after a No the job may end without a box, so when none
// comes within 4 s the main window is closed all the same.  keep answers Yes
// and leaves the main window open after the closing box, for a next driver
// to go on with it.  Exit code 0 when a box was answered, 3 when nothing came
// within the time.
//
// kill-job runs the job the same way until the file PIDFILE appears (an
// outside program of the job writes its process id there), then ends the
// main program's process at once, as a kill would, prints "KILLED" and the
// id read from the file, and leaves that program running.  A box that ends
// the job first is printed and gives exit code 4.
//
// terminate ends the process PID at once and waits until it is gone.
//
// progress runs the command line with the decimal handle of a window of ours
// appended, as the main window starts the compressor, keeps the last count of
// each of WM_APP+1..+4 and prints "COUNTS r w r w" when the program has ended.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../WindowDriving.h"

namespace {

using kqtest::BoxText;
using kqtest::Children;
using kqtest::kPollMs;
using kqtest::Press;
using kqtest::TextOf;
using kqtest::TopWindowsOf;
using kqtest::WaitGone;

// The shown main window of a Kestrum program.  Test programs that build the
// main window in their own process keep it hidden, so they are passed over.
HWND FindShownMainWindow() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            char caption[64] = {};
            GetWindowTextA(w, caption, sizeof caption);
            if (!IsWindowVisible(w) || std::string(caption) != "JR Kestrum") return TRUE;
            *reinterpret_cast<HWND*>(p) = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// A visible, enabled child whose caption is one of the given texts.
HWND FindButton(HWND parent, std::initializer_list<const char*> captions) {
    for (HWND w : Children(parent)) {
        if (!IsWindowVisible(w) || !IsWindowEnabled(w)) continue;
        const std::string text = TextOf(w);
        for (const char* caption : captions)
            if (text == caption) return w;
    }
    return nullptr;
}

// The box's lines joined by blanks: what is printed is one line.
std::string OneLine(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i];
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

// The process id written into path, 0 while there is none yet.
DWORD IdInFile(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    unsigned long id = 0;
    const bool read = std::fscanf(f, "%lu", &id) == 1;
    std::fclose(f);
    return read ? static_cast<DWORD>(id) : 0;
}

bool Terminate(DWORD process) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process);
    if (!h) return false;
    const bool ended = TerminateProcess(h, 1) && WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

// killWhen: the file whose appearance ends the main program (kill-job), or
// null to run the job to its end.
int RunJob(double seconds, bool answerYes, const char* killWhen = nullptr, bool keepOpen = false) {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds * 1000);
    auto timeLeft = [&] { return static_cast<LONG>(deadline - GetTickCount()) > 0; };

    HWND main = nullptr;
    while (timeLeft() && !(main = FindShownMainWindow())) Sleep(kPollMs);
    if (!main) {
        std::printf("NO MAIN WINDOW\n");
        return 3;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(main, &process);
    // How far it came, for a test that has to tell why it waited in vain.
    std::printf("MAIN %lu\n", static_cast<unsigned long>(process));
    std::fflush(stdout);
    // The window applied its command line before it showed; it has finished
    // showing once it waits for input.
    kqtest::WaitInputIdle(main);

    HWND start = nullptr;
    while (timeLeft() && !(start = FindButton(main, {"&Start"}))) Sleep(kPollMs);
    if (!start) {
        std::printf("NO START BUTTON\n");
        return 3;
    }
    Press(start);
    std::printf("STARTED\n");
    std::fflush(stdout);

    bool optionsConfirmed = false;
    DWORD deadlineAfterNo = 0;  // after a No: how long a closing box may take
    while (timeLeft()) {
        if (killWhen) {
            if (const DWORD outside = IdInFile(killWhen)) {
                std::printf("ENDING %lu\n", static_cast<unsigned long>(process));
                std::fflush(stdout);
                if (!Terminate(process)) {
                    std::printf("NOT KILLED\n");
                    return 3;
                }
                std::printf("KILLED %lu\n", static_cast<unsigned long>(outside));
                return 0;
            }
        }
        if (deadlineAfterNo && static_cast<LONG>(deadlineAfterNo - GetTickCount()) <= 0) {
            std::printf("NO BOX\n");
            PostMessageA(main, WM_CLOSE, 0, 0);
            return 0;
        }
        for (HWND w : TopWindowsOf(process)) {
            if (w == main) continue;
            const std::string caption = TextOf(w);
            if (caption == "Kestrum Compression options") {
                if (HWND ok = FindButton(w, {"OK"}); ok && !optionsConfirmed) {
                    Press(ok);
                    optionsConfirmed = true;
                    std::printf("CONFIRMED\n");
                    std::fflush(stdout);
                }
                continue;
            }
            HWND yes = FindButton(w, {"&Yes", "Yes"});
            HWND no = FindButton(w, {"&No", "No"});
            if (yes && no) {
                std::printf("ASK: %s\n", OneLine(BoxText(w)).c_str());
                std::fflush(stdout);
                Press(answerYes ? yes : no);
                WaitGone(w);
                if (!answerYes) {
                    answerYes = true;  // a later box is the job's own end
                    deadlineAfterNo = GetTickCount() + 4000;
                }
                continue;
            }
            HWND ok = FindButton(w, {"OK", "&OK"});
            if (!ok) continue;
            std::printf("BOX: %s\n", OneLine(BoxText(w)).c_str());
            std::fflush(stdout);
            if (killWhen) return 4;
            Press(ok);
            if (keepOpen) {
                // Until the box is gone: the next driver finds the window as a user would.
                while (timeLeft() && IsWindow(w) && IsWindowVisible(w)) Sleep(kPollMs);
                return 0;
            }
            WaitGone(w);
            PostMessageA(main, WM_CLOSE, 0, 0);
            if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, process)) {
                WaitForSingleObject(h, 10000);
                CloseHandle(h);
            }
            return 0;
        }
        Sleep(kPollMs);
    }
    std::printf("TIMEOUT\n");
    PostMessageA(main, WM_CLOSE, 0, 0);
    return 3;
}

int64_t counts[4] = {};

LRESULT CALLBACK CountingProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    if (message >= WM_APP + 1 && message <= WM_APP + 4) {
        counts[message - WM_APP - 1] = static_cast<int64_t>(
            (static_cast<uint64_t>(static_cast<uint32_t>(wp)) << 32) | static_cast<uint32_t>(lp));
        return 0;
    }
    return DefWindowProcA(w, message, wp, lp);
}

int Progress(const std::string& commandLine) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KqDriveCounter";
    RegisterClassA(&wc);
    HWND window = CreateWindowA("KqDriveCounter", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    std::string line = commandLine + " " + std::to_string(reinterpret_cast<uintptr_t>(window));
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("NOT STARTED\n");
        return 3;
    }
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        if (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0) break;
    }
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    std::printf("COUNTS %lld %lld %lld %lld EXIT %lu\n", static_cast<long long>(counts[0]),
                static_cast<long long>(counts[1]), static_cast<long long>(counts[2]),
                static_cast<long long>(counts[3]), static_cast<unsigned long>(code));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "run-job")
        return RunJob(std::atof(argv[2]), argc == 3 || std::string(argv[3]) != "no", nullptr,
                      argc == 4 && std::string(argv[3]) == "keep");
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "kill-job")
        return RunJob(std::atof(argv[2]), argc == 4 || std::string(argv[4]) != "no", argv[3]);
    if (argc == 3 && std::string(argv[1]) == "terminate")
        return Terminate(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10))) ? 0 : 3;
    if (argc == 3 && std::string(argv[1]) == "progress") return Progress(argv[2]);
    std::fprintf(stderr, "usage: kqdrive run-job SECONDS [yes|no|keep] | kill-job SECONDS PIDFILE [yes|no] | terminate PID"
                         " | progress COMMAND-LINE\n");
    return 2;
}
