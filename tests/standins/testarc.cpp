// Test helper: an outside archiver that fails, for the Kestrum jobs' tests.
// Set up as the "Other" archiver, its templates say what it does:
//
//     testarc write CODE BYTES PATH
//     testarc hang BYTES PIDFILE PATH
//
// write puts BYTES bytes of its own into PATH and ends with exit code CODE;
// a PATH that names a folder (as %path_to_extract does, with its closing
// backslash) gets them as the member "member.bin" in that folder.  hang
// writes BYTES bytes into PATH, keeps it open, writes its process id into
// PIDFILE and waits until it is killed.  PATH comes last: the job gives a
// folder as "folder\", which the command line reads with a quote at its end.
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

HANDLE WriteBytes(const std::string& path, long bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    std::vector<char> data(static_cast<size_t>(bytes));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    DWORD written = 0;
    WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    FlushFileBuffers(file);
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 5) {
        HANDLE file = WriteBytes(PathArgument(argv[4]), std::atol(argv[3]));
        if (file == INVALID_HANDLE_VALUE) return 100;
        CloseHandle(file);
        return std::atoi(argv[2]);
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
    std::fprintf(stderr, "usage: testarc write CODE BYTES PATH | hang BYTES PIDFILE PATH\n");
    return 99;
}
