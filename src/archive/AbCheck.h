// The check of an archive file that another program wrote before it takes a
// user's file's place: an archiver may end with code 0 after writing a cut
// file (a full disk where short writes pass for whole ones), so what it
// wrote is looked at, never only its code.
//
// A file whose name says ZIP, tar or gzip (".zip", ".tar", ".gz", ".tgz")
// is opened as that kind and every entry is tested as the archive lists'
// Test does (ZIP entries by their CRC-32, gzip members by theirs, tar
// entries by their header sums and their data being all there).  A file of
// any other name is a format this engine does not read: only an empty one
// fails.
#pragma once

#include <string>

namespace kq {

enum class TAbFileVerdict {
    Sound,      // tested and whole
    Damaged,    // empty, or of its kind and failing to open or to test
    Unchecked,  // a kind (or a part of one) this engine does not read
};

struct TAbFileCheck {
    TAbFileVerdict Verdict = TAbFileVerdict::Unchecked;
    // For Damaged: what is wrong, as words that follow "the file": "is
    // empty", "does not open as a ZIP archive (...)", "fails the test of
    // its entry a/b.txt (...)".  For Unchecked: why it was not tested.
    std::string Fault;
};

// path is read without being changed.  Encrypted entries are left out of
// the test (no password is known for them here), as are entries that use a
// method or a size this engine does not read.
TAbFileCheck AbCheckArchiveFile(const std::string& path);

}  // namespace kq
