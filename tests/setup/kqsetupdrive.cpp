// Test helper: runs the setup or removal program and drives it from outside
// as a user would, and reads back what the shell holds.
//
//     kqsetupdrive run SECONDS PROGRAM BUTTON [RULE...]
//         starts PROGRAM, waits for its window, applies the rules that set
//         check boxes ("check:CAPTION=0" or "=1"), presses the button with
//         the caption BUTTON ("-": none, "close": the close box), then
//         answers every message box by the first rule "TEXT=ANSWER" whose
//         TEXT is part of the box's text (ANSWER: Yes, No or OK; "*" matches
//         any box).  Prints "BOX caption | text -> answer" for each box and
//         "EXIT code" when the program has ended; exit code 3 on a time-out
//         (the program is then ended).
//     kqsetupdrive link FILE      prints the shortcut's target, arguments and working folder
//     kqsetupdrive open FILE      opens a file through the shell as Explorer would
//     kqsetupdrive volatile KEY   creates HKEY_LOCAL_MACHINE\KEY as a volatile key
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../WindowDriving.h"

namespace {

using kqtest::BoxText;
using kqtest::Children;
using kqtest::ClassOf;
using kqtest::Press;
using kqtest::TextOf;
using kqtest::TopWindowsOf;

bool IsMessageBox(HWND w) { return ClassOf(w) == "#32770"; }

// The caption without the mnemonic mark.
std::string Plain(const std::string& caption) {
    std::string plain;
    for (char c : caption)
        if (c != '&') plain += c;
    return plain;
}

HWND ChildWithCaption(HWND parent, const std::string& caption) {
    for (HWND w : Children(parent))
        if (IsWindowVisible(w) && Plain(TextOf(w)) == caption) return w;
    return nullptr;
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

struct TRule {
    std::string Pattern, Answer;
};

int Run(double seconds, const std::string& program, const std::string& button, const std::vector<TRule>& rules) {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(seconds * 1000);
    auto timeLeft = [&] { return static_cast<LONG>(deadline - GetTickCount()) > 0; };
    std::string line = "\"" + program + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("NOT STARTED %lu\n", GetLastError());
        return 3;
    }
    bool pressed = button == "-";
    while (timeLeft()) {
        if (WaitForSingleObject(pi.hProcess, kqtest::kPollMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            std::printf("EXIT %lu\n", code);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
            return 0;
        }
        for (HWND w : TopWindowsOf(pi.dwProcessId)) {
            if (IsMessageBox(w)) {
                const std::string text = BoxText(w);
                std::string answer;
                for (const TRule& rule : rules)
                    if (rule.Pattern.rfind("check:", 0) != 0 &&
                        (rule.Pattern == "*" || text.find(rule.Pattern) != std::string::npos)) {
                        answer = rule.Answer;
                        break;
                    }
                HWND target = answer.empty() ? nullptr : ChildWithCaption(w, answer);
                std::printf("BOX %s | %s -> %s\n", TextOf(w).c_str(), OneLine(text).c_str(),
                            target ? answer.c_str() : "(no answer)");
                std::fflush(stdout);
                if (!target) {
                    TerminateProcess(pi.hProcess, 9);
                    return 3;
                }
                Press(target);
                kqtest::WaitGone(w);
            } else if (!pressed) {
                kqtest::WaitInputIdle(w);  // until it has finished showing
                for (const TRule& rule : rules) {
                    if (rule.Pattern.rfind("check:", 0) != 0) continue;
                    if (HWND box = ChildWithCaption(w, rule.Pattern.substr(6)))
                        SendMessageA(box, BM_SETCHECK, rule.Answer == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
                }
                std::printf("WINDOW %s\n", TextOf(w).c_str());
                if (button == "close") {
                    PostMessageA(w, WM_CLOSE, 0, 0);
                } else if (HWND b = ChildWithCaption(w, button)) {
                    Press(b);
                } else {
                    std::printf("NO BUTTON %s\n", button.c_str());
                    TerminateProcess(pi.hProcess, 9);
                    return 3;
                }
                std::fflush(stdout);
                pressed = true;
            }
        }
    }
    std::printf("TIMEOUT\n");
    TerminateProcess(pi.hProcess, 9);
    return 3;
}

int Link(const std::string& file) {
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))))
        return 4;
    IPersistFile* persist = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH);
    if (FAILED(persist->Load(wide, STGM_READ))) return 5;
    char target[MAX_PATH] = {}, args[MAX_PATH] = {}, folder[MAX_PATH] = {};
    link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    link->GetArguments(args, MAX_PATH);
    link->GetWorkingDirectory(folder, MAX_PATH);
    std::printf("TARGET %s\nARGS %s\nFOLDER %s\n", target, args, folder);
    persist->Release();
    link->Release();
    return 0;
}

int Open(const std::string& file) {
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", file.c_str(), nullptr, nullptr,
                                                                SW_SHOWNORMAL));
    std::printf("OPEN %lld\n", static_cast<long long>(result));
    return result > 32 ? 0 : 4;
}

int Volatile(const std::string& key) {
    HKEY made = nullptr;
    const LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, &made, nullptr);
    if (result != ERROR_SUCCESS) return 4;
    RegCloseKey(made);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CoInitialize(nullptr);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "run" && argc >= 5) {
        std::vector<TRule> rules;
        for (int i = 5; i < argc; ++i) {
            const std::string rule = argv[i];
            const size_t eq = rule.rfind('=');
            if (eq != std::string::npos) rules.push_back({rule.substr(0, eq), rule.substr(eq + 1)});
        }
        return Run(std::atof(argv[2]), argv[3], argv[4], rules);
    }
    if (command == "link" && argc == 3) return Link(argv[2]);
    if (command == "open" && argc == 3) return Open(argv[2]);
    if (command == "volatile" && argc == 3) return Volatile(argv[2]);
    std::fprintf(stderr, "usage: kqsetupdrive run SECONDS PROGRAM BUTTON [RULE...] | link FILE | open FILE"
                         " | volatile KEY\n");
    return 2;
}
