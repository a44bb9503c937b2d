// Runs a shell script on the host, so that tests can make fixtures with the
// real tools (Info-ZIP, GNU tar, gzip, gcab) and check results with real
// peers (unzip -t, Python's zipfile), natively and from under Wine alike.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "rtl/FileSys.h"

namespace kqtest {

// The host's own path of a path this process uses (under Wine "Z:\x\y" is
// the Unix path /x/y).
inline std::string UnixPathOf(std::string path) {
#if defined(_WIN32)
    if (path.size() > 1 && path[1] == ':') path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    return path;
}

// Runs body with sh in a folder of the scratch area and returns its exit
// status, or -1 when it did not finish within two minutes.  Under Wine the
// script starts as a Unix program that Wine does not wait for, so a status
// file is the sign that it ended.
inline int RunHostScript(const std::string& name, const std::string& body) {
    const std::string script = TempPath(name + ".sh");
    const std::string status = TempPath(name + ".status");
    kq::RemoveFile(status);
    {
        std::ofstream out(script, std::ios::binary);
        out << "cd '" << UnixPathOf(ScratchDir()) << "' || exit 99\n"
            << "( " << body << "\n) > '" << UnixPathOf(TempPath(name + ".log")) << "' 2>&1\n"
            << "echo $? > '" << UnixPathOf(status) << ".tmp'\n"
            << "mv '" << UnixPathOf(status) << ".tmp' '" << UnixPathOf(status) << "'\n";
    }
#if defined(_WIN32)
    std::system(("start /unix /bin/sh " + UnixPathOf(script)).c_str());
    for (int waited = 0; waited < 1200 && !kq::FileExists(status); ++waited) kq::SleepMs(100);
#else
    std::system(("/bin/sh '" + script + "'").c_str());
#endif
    std::ifstream in(status);
    int code = -1;
    if (!(in >> code)) return -1;
    return code;
}

}  // namespace kqtest
