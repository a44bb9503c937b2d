// Test programs that run a part of themselves in another process: a save
// that is killed at a chosen point, or two saves side by side.  The test
// program defines RunChildRole; on Windows the child is the program itself
// again, started to run only the case ChildRole.Runs, which the program
// registers with KQ_CHILD_ROLE_CASE.
#pragma once

#include <cstdlib>
#include <string>

#include "rtl/FileSys.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace childtest {

// Defined by the test program: what a child started for role does in dir.
// Its return value is the child's exit code; UnknownChildRole for a role
// the program does not know.
int RunChildRole(const std::string& role, const std::string& dir);
constexpr int UnknownChildRole = 99;

// Ends this process at once, as a kill does: no destructor runs, and
// nothing is closed but by the system.
[[noreturn]] inline void KillThisProcess() {
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 9);
#else
    raise(SIGKILL);
#endif
    std::abort();
}

struct Child {
#if defined(_WIN32)
    HANDLE process = nullptr;
#else
    pid_t pid = -1;
#endif
};

struct ChildEnd {
    bool killed = false;  // ended by KillThisProcess
    int code = -1;        // the exit code otherwise
};

inline Child StartChild(const std::string& role, const std::string& dir) {
    Child child;
#if defined(_WIN32)
    SetEnvironmentVariableA("KQ_CHILD_ROLE", role.c_str());
    SetEnvironmentVariableA("KQ_CHILD_DIR", dir.c_str());
    std::string command = "\"" + kq::ProgramPath() + "\" --gtest_filter=ChildRole.Runs";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        child.process = process.hProcess;
    }
    SetEnvironmentVariableA("KQ_CHILD_ROLE", nullptr);
    SetEnvironmentVariableA("KQ_CHILD_DIR", nullptr);
#else
    child.pid = fork();
    if (child.pid == 0) _exit(RunChildRole(role, dir));
#endif
    return child;
}

inline ChildEnd WaitChild(const Child& child) {
    ChildEnd end;
#if defined(_WIN32)
    if (!child.process) return end;
    WaitForSingleObject(child.process, 300000);
    DWORD code = 0;
    GetExitCodeProcess(child.process, &code);
    CloseHandle(child.process);
    // The child ends inside ChildRole.Runs with the role's exit code, or
    // with 9 from KillThisProcess.
    end.killed = code == 9;
    end.code = static_cast<int>(code);
#else
    int status = 0;
    if (child.pid <= 0 || waitpid(child.pid, &status, 0) != child.pid) return end;
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return end;
}

inline ChildEnd RunChild(const std::string& role, const std::string& dir) { return WaitChild(StartChild(role, dir)); }

}  // namespace childtest

// The case a child started as the test program itself runs (Windows, and a
// child under strace): it ends the process with the role's exit code.
#define KQ_CHILD_ROLE_CASE()                                                   \
    TEST(ChildRole, Runs) {                                                    \
        const char* role = std::getenv("KQ_CHILD_ROLE");                       \
        const char* dir = std::getenv("KQ_CHILD_DIR");                         \
        /* In the test run itself: a role the program does not know is     \
           refused, not taken for another. */                              \
        if (!role || !dir) {                                                   \
            EXPECT_EQ(childtest::RunChildRole("no such role", "."),            \
                      childtest::UnknownChildRole);                            \
            return;                                                            \
        }                                                                      \
        const int code = childtest::RunChildRole(role, dir);                   \
        ASSERT_NE(code, childtest::UnknownChildRole) << role;                  \
        std::exit(code);                                                       \
    }
