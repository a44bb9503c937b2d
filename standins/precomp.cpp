// Stand-in for the precompressor that the Kestrum jobs start (ours, not the
// real program).  It takes the real program's command line
//     precomp.exe [-d] -o"output" "input"
// in the working folder it is started in, and codes the input with a small
// reversible transform of its own (see StandinCodec.h); -d restores.  The
// input may carry a ".\" prefix, which the jobs add so that a member name
// beginning with '-' is never read as an option.
//
// Exit codes: 0 done, 1 input refused or not readable, 2 bad command line.
#include <cstdio>
#include <string>

#include "StandinCodec.h"
#include "rtl/SysUtils.h"

namespace {

const char kMagic[4] = {'K', 'Q', 'S', 'P'};

int Usage() {
    std::fprintf(stderr, "usage: precomp [-d] -o\"output\" \"input\"\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool restore = false;
    std::string output, input;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!input.empty()) return Usage();
        if (output.empty() && arg == "-d") {
            restore = true;
        } else if (output.empty() && arg.size() > 2 && arg.compare(0, 2, "-o") == 0) {
            output = arg.substr(2);
        } else if (!output.empty() && !arg.empty()) {
            input = arg;
        } else {
            return Usage();
        }
    }
    if (output.empty() || input.empty()) return Usage();
    try {
        if (!restore) {
            kqstandin::EncodeFile(input, output, kMagic, nullptr);
            return 0;
        }
        if (kqstandin::DecodeFile(input, output, kMagic, nullptr)) return 0;
        std::fprintf(stderr, "precomp: %s was not written by this precompressor\n", input.c_str());
    } catch (const kq::Exception& e) {
        std::fprintf(stderr, "precomp: %s\n", e.what());
    }
    return 1;
}
