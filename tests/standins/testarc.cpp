// Test helper: an outside archiver that fails, for the Kestrum jobs' tests.
// Set up as the "Other" archiver, its templates say what it does:
//
//     testarc write CODE BYTES PATH
//     testarc copy CODE BYTES FROM PATH
//     testarc nothing CODE PATH
//     testarc hang BYTES PIDFILE PATH
//     testarc pause MS MARK BYTES PATH
//
// write puts BYTES bytes of its own into PATH and ends with exit code CODE;
// a PATH that names a folder (as %path_to_extract does, with its closing
// backslash) gets them as the member "member.bin" in that folder.  copy
// puts the first BYTES bytes of the file FROM into PATH (all of it for -1:
// an archive a peer made, cut short or whole) and ends with CODE.  nothing
// writes nothing and ends with CODE.  hang writes BYTES bytes into PATH,
// keeps it open, writes its process id into PIDFILE and waits until it is
// killed.  pause makes the file MARK.start, sleeps MS milliseconds, makes
// MARK.end, then writes as write does and ends with 0.  PATH comes last:
// the job gives a folder as "folder\", which the command line reads with a
// quote at its end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string PathArgument(std::string path) {
    if (!path.empty() && path.back() == '"') path.pop_back();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool folder = (!path.empty() && path.back() == '\\') ||
                        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    if (!folder) return path;
    if (path.back() != '\\') path += '\\';
    return path + "member.bin";
}

HANDLE WriteData(const std::string& path, const std::vector<char>& data) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    DWORD written = 0;
    if (!data.empty()) WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    FlushFileBuffers(file);
    return file;
}

HANDLE WriteBytes(const std::string& path, long bytes) {
    std::vector<char> data(static_cast<size_t>(bytes));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    return WriteData(path, data);
}

// The first `bytes` bytes of the file from (all for a negative count).
bool ReadHead(const char* from, long bytes, std::vector<char>& data) {
    FILE* f = std::fopen(from, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n = 0;
    while ((bytes < 0 || static_cast<long>(data.size()) < bytes) && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    if (bytes >= 0 && static_cast<long>(data.size()) > bytes) data.resize(static_cast<size_t>(bytes));
    return true;
}

void MakeMark(const std::string& path) {
    if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
}

// A code as the command line gives it: up to 0xFFFFFFFF (a crash's status).
UINT CodeOf(const char* text) { return static_cast<UINT>(std::strtoul(text, nullptr, 10)); }

int Written(HANDLE file, UINT code) {
    if (file == INVALID_HANDLE_VALUE) return 100;
    CloseHandle(file);
    // ExitProcess, not a return from main: every 32-bit code passes unchanged.
    ExitProcess(code);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5)
        return Written(WriteBytes(PathArgument(argv[4]), std::atol(argv[3])), CodeOf(argv[2]));
    if (mode == "copy" && argc == 6) {
        std::vector<char> data;
        if (!ReadHead(argv[4], std::atol(argv[3]), data)) return 101;
        return Written(WriteData(PathArgument(argv[5]), data), CodeOf(argv[2]));
    }
    if (mode == "nothing" && argc == 4) ExitProcess(CodeOf(argv[2]));
    if (mode == "pause" && argc == 6) {
        MakeMark(std::string(argv[3]) + ".start");
        Sleep(static_cast<DWORD>(std::atol(argv[2])));
        MakeMark(std::string(argv[3]) + ".end");
        return Written(WriteBytes(PathArgument(argv[5]), std::atol(argv[4])), 0);
    }
    if (mode == "hang" && argc == 5) {
        HANDLE file = WriteBytes(PathArgument(argv[4]), std::atol(argv[2]));
        if (file == INVALID_HANDLE_VALUE) return 100;
        if (FILE* pid = std::fopen(argv[3], "w")) {
            std::fprintf(pid, "%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
            std::fclose(pid);
        }
        Sleep(INFINITE);
    }
    std::fprintf(stderr,
                 "usage: testarc write CODE BYTES PATH | copy CODE BYTES FROM PATH | nothing CODE PATH"
                 " | hang BYTES PIDFILE PATH | pause MS MARK BYTES PATH\n");
    return 99;
}
