/*
 * Builds the case-blind file and folder sets that TAbNameKinds checks new names against. Key
 * reduces every name to one comparable form. Add files that form as a file or a folder and counts
 * each of its leading parts as a folder. ClashOf walks a proposed name's parts against those sets.
 */
#include "archive/AbNameKinds.h"

#include "archive/AbArcTyp.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

bool IsSeparatorChar(char c) { return c == '/' || c == '\\'; }

// A name as it compares: upper case, '/' between parts, no trailing
// separator.
std::string Key(const std::string& name) {
    std::string key = UpperCase(name);
    for (char& c : key)
        if (c == '\\') c = '/';
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

bool NamesAFolder(const std::string& name) { return !name.empty() && IsSeparatorChar(name.back()); }

}  // namespace

TAbNameKinds::TAbNameKinds(const TAbArchiveList& entries, const std::unordered_set<const TAbArchiveItem*>& leaving) {
    for (int i = 0; i < entries.ItemCount(); ++i) {
        const TAbArchiveItem* item = entries.ItemAt(i);
        if (item->PendingAction != iaDelete && !leaving.count(item)) Add(item->StoredName());
    }
}

void TAbNameKinds::Add(const std::string& name) {
    const std::string key = Key(name);
    // A name made only of separators, or an empty one, gives an empty key and is never stored, so
    // an empty prefix in ClashOf never matches.
    if (key.empty()) return;
    if (NamesAFolder(name)) folders_.insert(key);
    else files_.insert(key);
    // Example: dir/sub/f.txt stores DIR/SUB/F.TXT as a file and adds DIR and DIR/SUB as folders.
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
        folders_.insert(key.substr(0, slash));
}

bool TAbNameKinds::HoldsFile(const std::string& name) const { return files_.count(Key(name)) != 0; }

bool TAbNameKinds::HoldsFolder(const std::string& name) const { return folders_.count(Key(name)) != 0; }

std::string TAbNameKinds::ClashOf(const std::string& name) const {
    std::string path = name;
    while (NamesAFolder(path)) path.pop_back();
    for (size_t i = 0; i < path.size(); ++i) {
        if (!IsSeparatorChar(path[i])) continue;
        const std::string folder = path.substr(0, i);
        // Each prefix before a separator is a folder on the way. The first one held as a file is
        // reported in the caller's own spelling.
        if (HoldsFile(folder))
            return "'" + folder + "' is a file of the archive, and a file cannot be a folder as well.";
    }
    if (path.empty()) return std::string();
    if (NamesAFolder(name) && HoldsFile(path))
        return "'" + path + "' is a file of the archive, and a file cannot be a folder as well.";
    if (!NamesAFolder(name) && HoldsFolder(path))
        return "'" + path + "' is a folder of the archive, and a folder cannot be a file as well.";
    return std::string();
}

}  // namespace kq
