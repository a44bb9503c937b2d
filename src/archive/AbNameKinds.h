// Whether a name given to an entry would make a file and a folder of one
// name.
//
// An archive can hold "c.txt" beside "C.TXT/y.txt", but no file system that
// extracts it can: one of the two fails ("is a folder").  Whoever gives
// entries names the user typed or dropped (a new folder, a move, a rename,
// the folder new entries go to, a dropped file) asks here first, so that no
// name stored is both a file and a folder.  Names compare as the archive
// lists' rows do: without regard to case, '/' and '\' alike.
//
// Invariant: every name held counts as a file (unless it ends in a
// separator) and each folder on its way, its own too when it ends in a
// separator, counts as a folder.
#pragma once

#include <string>
#include <unordered_set>

namespace kq {

class TAbArchiveItem;
class TAbArchiveList;

class TAbNameKinds {
public:
    // The names of an archive's entries, but for those pending deletion and
    // those in `leaving` (entries about to take other names).
    explicit TAbNameKinds(const TAbArchiveList& entries,
                          const std::unordered_set<const TAbArchiveItem*>& leaving = {});

    // Why `name` cannot be given beside the names held ("" when it can): a
    // folder on its way is a file, or, as a file (no trailing separator), it
    // is a folder.  A name held already as the same kind is no clash here.
    std::string ClashOf(const std::string& name) const;
    // Whether a file (no trailing separator) or a folder (any) of `name` is
    // held.
    bool HoldsFile(const std::string& name) const;
    bool HoldsFolder(const std::string& name) const;
    // Counts `name` as held from now on: the names of one batch meet each
    // other as they meet the archive's.
    void Add(const std::string& name);

private:
    std::unordered_set<std::string> files_, folders_;  // keys: Key() of the names
};

}  // namespace kq
