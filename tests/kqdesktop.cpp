// Keeps a Wine session's desktop open for as long as the session lives.
//
//     kqdesktop READY-FILE
//
// Wine ends a session's desktop process (explorer /desktop) a moment after
// the last program of the session has ended, and the next program that needs
// a desktop starts it anew, handing it that program's standard error.  The
// desktop process then holds the program's output pipe open for as long as
// any window of the session is left, and a test reading that output to its
// end waits in vain.  wine-run.sh starts this program with the session's
// server, away from every pipe: it makes the desktop come up for itself,
// writes READY-FILE and stays, so that no test's program ever starts the
// desktop process.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kqdesktop READY-FILE\n");
        return 2;
    }
    if (!GetDesktopWindow()) return 3;
    FILE* ready = std::fopen(argv[1], "w");
    if (!ready) return 4;
    std::fclose(ready);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
}
