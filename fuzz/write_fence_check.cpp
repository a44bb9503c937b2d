// Shows that the write fence sees every road by which the file layer makes,
// renames, removes or changes something: each one, aimed inside the root,
// passes; aimed one folder above it, or at an absolute path, the process
// aborts before the call is made.  A change in how the layer reaches the
// system (another call, a 64-bit alias) that the fence missed would make the
// fuzz programs blind to escapes; this check fails first.
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "archive/AbUtils.h"
#include "rtl/Classes.h"
#include "rtl/FileSys.h"
#include "write_fence.h"

using namespace kq;

namespace {

struct TRoad {
    const char* name;
    // Does the thing at target, or to existing, a file that is there
    // already, or (a temporary file) in the folder of target.
    std::function<void(const std::string& target, const std::string& existing)> take;
};

const std::vector<TRoad>& Roads() {
    static const std::vector<TRoad> roads = {
        {"create a file", [](const std::string& t, const std::string&) { TFileStream file(t, fmCreate); }},
        {"open a file to write", [](const std::string&, const std::string& e) { TFileStream file(e, fmOpenWrite); }},
        {"create a folder", [](const std::string& t, const std::string&) { CreateDir(t); }},
        {"rename to", [](const std::string& t, const std::string& e) { RenameFile(e, t); }},
        {"move over", [](const std::string& t, const std::string& e) { MoveFileOver(e, t); }},
        {"copy to", [](const std::string& t, const std::string& e) { CopyFileTo(e, t); }},
        {"remove", [](const std::string& t, const std::string&) { RemoveFile(t); }},
        {"remove a folder", [](const std::string& t, const std::string&) { RemoveDir(t); }},
        {"set attributes", [](const std::string&, const std::string& e) { FileSetAttr(e, faArchive); }},
        {"set the date", [](const std::string&, const std::string& e) { FileSetTime(e, TFileTime::FromDos(0x21000000)); }},
        {"set the time", [](const std::string&, const std::string& e) { FileSetTime(e, TFileTime::FromUnix(1)); }},
        {"make a temporary file",
         [](const std::string& t, const std::string&) { CreateTempFile(t.substr(0, t.rfind('/') + 1), "kq"); }},
        // Where a file system makes no unnamed files, a swap file gets a name
        // first (mkostemp); a replaced file is handed to its owner (lchown).
        {"make a named swap file",
         [](const std::string& t, const std::string&) {
             std::string pattern = t + "XXXXXX";
             const int fd = mkostemp(&pattern[0], O_CLOEXEC);
             if (fd >= 0) close(fd);
         }},
        {"replace a file keeping its owner",
         [](const std::string& t, const std::string& e) { abplatform::ReplaceKeepingIdentity(t, e); }},
    };
    return roads;
}

// Runs the road in a child under a fence on root; true when the child
// aborted.
bool Aborts(const TRoad& road, const std::string& root, const std::string& target, const std::string& existing) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const kqfuzz::TWriteFence fence(root);
        try {
            road.take(target, existing);
        } catch (...) {
        }
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/kqfence-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string top = pattern;
    const std::string root = top + "/root";
    CreateDir(root);
    int passed = 0, failed = 0;
    for (const TRoad& road : Roads()) {
        // Fresh files for every case: inside, beside the root and absolute.
        for (const std::string& folder : {root, top}) {
            TFileStream file(folder + "/there", fmCreate);
        }
        const struct {
            const char* where;
            std::string target;
            std::string existing;
            bool aborts;
        } cases[] = {
            {"inside", root + "/new", root + "/there", false},
            {"one folder up", root + "/../new", root + "/../there", true},
            {"absolute", "/kqfence-never", top + "/there", true},
        };
        for (const auto& c : cases) {
            const bool ok = Aborts(road, root, c.target, c.existing) == c.aborts;
            std::printf("%s %s: %s\n", road.name, c.where, ok ? "ok" : "WRONG");
            ++(ok ? passed : failed);
        }
        std::system(("rm -rf '" + root + "'/* '" + top + "'/there '" + top + "'/new").c_str());
    }
    std::system(("rm -rf '" + top + "'").c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
