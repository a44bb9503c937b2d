// A file renamed aside while its replacement takes its name (Windows
// renames no file over one that another program holds open), and the
// record of ours that lets the clean-up after a kill settle it.
#pragma once

#include <string>
#include <vector>

#include "archive/AbTmpFile.h"

namespace kq {

// The heading line of an aside record.
extern const char* const AsideRecordHeading;

// The record of a file renamed aside while its replacement takes its name
// (Windows renames no file over one that another program holds open), made
// beside it before the first rename, held while it lives and removed when
// destroyed.  It names the aside copy, "<name>.~kq<16 hex digits>.kqold"
// with the digits of the record's own name, and the replacement with its
// identity, so that the clean-up after a kill between the two renames or
// after them can tell the replacement from any other file under the name.
class TAbAsideRecord {
public:
    TAbAsideRecord(const std::string& target, const std::string& replacement);
    // Where target goes aside, in its folder.
    const std::string& AsidePath() const { return aside_; }

private:
    TAbTemporaryFile file_;
    std::string aside_;
};

// An aside copy whose record is gone (settled with the copy kept, or never
// made by an older build): it goes back under its name when that is free,
// and otherwise stays, for no record shows that the file under the name is
// its replacement.  A replacement still between its two renames holds the
// file's replace lock, and is left alone.
void FinishStaleAside(const std::string& aside);

// The record of a replacement killed after it renamed its target aside
// (lines: heading, aside name, replacement name, the replacement's
// identity).  The aside copy goes only once the replacement stands under
// the name: killed after the second rename, or between the two with the
// replacement complete beside it, which then takes the name it was made
// for.  With another file under the name the copy stays aside; with none
// and no replacement it takes its name back.
void SettleStaleAside(const std::string& folder, const std::string& recordName,
                      const std::vector<std::string>& lines);

}  // namespace kq
