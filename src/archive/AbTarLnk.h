// Hard links of a tar archive: the name a link gives as GNU tar takes it (a
// path on disk: "./a.txt" and "a.txt" are one file), the look-up of the
// entry a link names, and the check that a save leaves every kept link the
// entry it names.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/AbArcTyp.h"

namespace kq {

// The name without its "." steps and empty ones (a leading "./", repeated
// '/', a trailing '/'); a leading '/' stays, an absolute name being another.
std::string TarLinkKey(const std::string& name);

// The entries of a list by TarLinkKey of their names, for the links that
// name them: built on the first look-up, built again when the list grew or
// shrank or a name it found has changed.
class TAbTarLinkIndex {
public:
    // The last entry before the one at index before whose name is the
    // link's target, or -1.
    int Find(const TAbArchiveList& list, const std::string& target, int before);

private:
    int FindBuilt(const TAbArchiveList& list, const std::string& key, int before) const;
    void Build(const TAbArchiveList& list);

    std::unordered_map<std::string, std::vector<int>> entries_;  // indexes ascending
    int builtForCount_ = -1;
};

// An entry as a save sees it: its name in the archive file, the target a
// link names (empty for others), and whether the save drops that name
// (deleted, failed or renamed).
struct TAbTarSavedEntry {
    std::string name;
    std::string linkTarget;
    bool nameGoes = false;
    bool kept = true;  // not deleted
};

// Empty when every kept link still finds the entry it names after the save;
// else the refusal, naming each entry that goes and the links that name it.
std::string LinksLosingTheirTargets(const std::vector<TAbTarSavedEntry>& entries);

}  // namespace kq
