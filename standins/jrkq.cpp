// Stand-in for the compressor that the Kestrum jobs start (ours, not the real
// program).  It takes the real program's command line
//     jrkq.exe c|e 4096 "input" "output" window-handle
// and codes the input with a small reversible transform of its own (see
// StandinCodec.h).  While it works it reports the running byte counts to the
// given window: WM_APP+1 (read) and WM_APP+2 (written) when compressing,
// WM_APP+3 and WM_APP+4 when expanding, each 64-bit count split into its high
// half in WParam and its low half in LParam.
//
// Exit codes: 0 done, 1 input refused or not readable, 2 bad command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "StandinCodec.h"
#include "rtl/SysUtils.h"

namespace {

const char kMagic[4] = {'K', 'Q', 'S', 'C'};

// Sent, not posted, so the counts have arrived before the process ends and
// the job refreshes its labels; the time-out keeps a window that stopped
// pumping from hanging us.
void Report(HWND window, UINT message, int64_t value) {
    if (!window) return;
    const auto bits = static_cast<uint64_t>(value);
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, message, static_cast<WPARAM>(static_cast<uint32_t>(bits >> 32)),
                        static_cast<LPARAM>(static_cast<uint32_t>(bits)), SMTO_NORMAL, 5000, &result);
}

int Usage() {
    std::fprintf(stderr, "usage: jrkq c|e 4096 \"input\" \"output\" window-handle\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return Usage();
    const std::string command = argv[1];
    const bool compress = command == "c" || command == "C";
    if (!compress && command != "e" && command != "E") return Usage();
    char* end = nullptr;
    const unsigned long long handle = std::strtoull(argv[5], &end, 10);
    if (!end || *end != '\0') return Usage();
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    if (window && !IsWindow(window)) window = nullptr;

    const UINT readMessage = WM_APP + (compress ? 1 : 3);
    const UINT writtenMessage = WM_APP + (compress ? 2 : 4);
    const kqstandin::Progress progress = [&](int64_t read, int64_t written) {
        Report(window, readMessage, read);
        Report(window, writtenMessage, written);
    };
    try {
        if (compress) {
            kqstandin::EncodeFile(argv[3], argv[4], kMagic, progress);
            return 0;
        }
        if (kqstandin::DecodeFile(argv[3], argv[4], kMagic, progress)) return 0;
        std::fprintf(stderr, "jrkq: %s was not written by this compressor\n", argv[3]);
    } catch (const kq::Exception& e) {
        std::fprintf(stderr, "jrkq: %s\n", e.what());
    }
    return 1;
}
