// Small helpers every test program shares: where the sources and the build
// are, and a scratch folder of the test's own.
#pragma once

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "rtl/FileSys.h"

namespace kqtest {

// A path as this process sees it: under Wine the Unix tree is drive Z:.
inline std::string HostPath(const std::string& unixPath) {
#if defined(_WIN32)
    std::string p = "Z:" + unixPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
#else
    return unixPath;
#endif
}

inline std::string SourcePath(const std::string& relative) {
    return HostPath(std::string(KQ_SOURCE_DIR) + "/" + relative);
}

inline std::string BinaryPath(const std::string& relative) {
    return HostPath(std::string(KQ_BINARY_DIR) + "/" + relative);
}

inline unsigned ProcessId() {
#if defined(_WIN32)
    return static_cast<unsigned>(_getpid());
#else
    return static_cast<unsigned>(getpid());
#endif
}

// A new empty folder in base.  Creating the folder is the one step that
// fails when the name is taken, so it is the test of uniqueness: a
// temporary file's name, removed and made a folder, can be handed to a test
// program running beside this one (Wine's temporary names come from a clock
// of 16 ms steps, and are handed out even when the name is a folder).
inline std::string NewFolderIn(const std::string& base, const std::string& prefix) {
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::string folder = base + kq::PathSeparator() + prefix + std::to_string(ProcessId()) + "-" +
                                   std::to_string(++serial);
        if (kq::CreateDir(folder)) return folder;
    }
    std::abort();  // base is missing or cannot be written
}

// A fresh scratch folder below the build's test folder, one per test program.
inline std::string ScratchDir() {
    static const std::string dir = [] {
        const std::string base = BinaryPath("scratch");
        kq::CreateDir(base);
        return NewFolderIn(base, "t");
    }();
    return dir;
}

inline std::string TempPath(const std::string& name) { return ScratchDir() + kq::PathSeparator() + name; }

// CI sets CI=true: there a missing peer program or fixture fails the test
// instead of skipping it, so that a run that checked nothing cannot pass.
inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace kqtest

// Ends a GoogleTest test whose peer or fixture is missing: a skip on a
// developer's machine, a failure in CI.
#define KQ_MISSING_PEER(why)                                          \
    do {                                                              \
        if (kqtest::InCi()) FAIL() << (why) << " (required in CI)";   \
        GTEST_SKIP() << (why);                                        \
    } while (0)
