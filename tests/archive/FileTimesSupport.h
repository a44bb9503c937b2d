// A file's or folder's last-write time in Unix seconds, read from the
// system as GNU tar's and Python's own tools see it, so that tests compare
// what the engine set with what a peer set or an archive holds.
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace timetest {

// INT64_MIN when the path is missing.
inline int64_t UnixMTimeOf(const std::string& path) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return INT64_MIN;
    const int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                                               data.ftLastWriteTime.dwLowDateTime);
    // 100-ns steps from 1601; whole seconds, rounded down.
    const int64_t seconds = ticks / 10000000 - (ticks % 10000000 < 0 ? 1 : 0);
    return seconds - 11644473600;
#else
    std::string native = path;
    for (char& c : native)
        if (c == '\\') c = '/';
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) return INT64_MIN;
    return static_cast<int64_t>(st.st_mtime);
#endif
}

}  // namespace timetest
