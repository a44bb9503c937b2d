/*
 * Turns link target names into comparable keys, finds the entry a hard link names, and checks that
 * a save leaves each kept link its target. TAbTarLinkIndex maps each key to the ascending indexes
 * of the entries with that name; Find rebuilds the map when the item count changed, or when
 * FindBuilt returns -2 because the entry it found no longer has that name. LinksLosingTheirTargets
 * resolves each kept link as extraction does and turns the targets whose names go into one refusal
 * text.
 */
#include "archive/AbTarLnk.h"

#include <algorithm>
#include <map>

namespace kq {

std::string TarLinkKey(const std::string& name) {
    std::string key = !name.empty() && name[0] == '/' ? "/" : "";
    // at runs to name.size() so that the step after the last slash is read too; ".//a/./b/" gives
    // the steps ".", "", "a", ".", "b" and "", and the key "a/b".
    for (size_t at = 0; at <= name.size();) {
        size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        const size_t length = slash - at;
        if (length > 0 && !(length == 1 && name[at] == '.')) {
            if (!key.empty() && key.back() != '/') key += '/';
            key.append(name, at, length);
        }
        at = slash + 1;
    }
    return key;
}

int TAbTarLinkIndex::FindBuilt(const TAbArchiveList& list, const std::string& key, int before) const {
    const auto named = entries_.find(key);
    if (named == entries_.end()) return -1;
    const std::vector<int>& indexes = named->second;
    // The first index at or after before; the one ahead of it is the last entry of that name
    // before the link.
    const auto after = std::lower_bound(indexes.begin(), indexes.end(), before);
    if (after == indexes.begin()) return -1;
    const int found = *(after - 1);
    // A rename since the build: the index no longer says where names lie.
    if (found >= list.ItemCount() || TarLinkKey(list.ItemAt(found)->StoredName()) != key) return -2;
    return found;
}

int TAbTarLinkIndex::Find(const TAbArchiveList& list, const std::string& target, int before) {
    const std::string key = TarLinkKey(target);
    // builtForCount_ starts at -1, so the first look-up builds.
    if (builtForCount_ != list.ItemCount()) Build(list);
    int found = FindBuilt(list, key, before);
    // A name changed since the build: one rebuild from the current names, then the look-up again;
    // std::max turns any -2 left into -1.
    if (found == -2) {
        Build(list);
        found = FindBuilt(list, key, before);
    }
    return std::max(found, -1);
}

void TAbTarLinkIndex::Build(const TAbArchiveList& list) {
    entries_.clear();
    // i rises, so each vector is ascending, as lower_bound in FindBuilt needs.
    for (int i = 0; i < list.ItemCount(); ++i) entries_[TarLinkKey(list.ItemAt(i)->StoredName())].push_back(i);
    builtForCount_ = list.ItemCount();
}

std::string LinksLosingTheirTargets(const std::vector<TAbTarSavedEntry>& entries) {
    // Only the names that go matter: the entries of those names, in order.
    std::unordered_map<std::string, std::vector<size_t>> going;
    for (const TAbTarSavedEntry& entry : entries)
        if (entry.nameGoes) going.emplace(TarLinkKey(entry.name), std::vector<size_t>());
    // No name goes, so no link can lose its target.
    if (going.empty()) return std::string();
    // Entries that stay are collected too: a later entry of the same name that stays can be the
    // one a link finds.
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto named = going.find(TarLinkKey(entries[i].name));
        if (named != going.end()) named->second.push_back(i);
    }
    // The entry that goes -> the kept links that name it, in archive order.
    std::map<size_t, std::vector<size_t>> lost;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TAbTarSavedEntry& link = entries[i];
        if (!link.kept || link.linkTarget.empty()) continue;
        const auto named = going.find(TarLinkKey(link.linkTarget));
        if (named == going.end()) continue;
        // As extraction finds it: the last entry of that name before the link.
        const auto after = std::lower_bound(named->second.begin(), named->second.end(), i);
        if (after == named->second.begin()) continue;
        const size_t target = *(after - 1);
        // A nearer entry of that name that stays still serves the link, and nothing is lost.
        if (entries[target].nameGoes) lost[target].push_back(i);
    }
    std::string text;
    // std::map orders the targets, so the text follows archive order.
    for (const auto& [target, links] : lost) {
        text += text.empty() ? "" : "; ";
        text += (entries[target].kept ? "Cannot rename " : "Cannot delete ") + entries[target].name + ": the hard link";
        text += links.size() > 1 ? "s " : " ";
        for (size_t n = 0; n < links.size(); ++n)
            text += (n == 0 ? "" : n + 1 == links.size() ? " and " : ", ") + entries[links[n]].name;
        text += links.size() > 1 ? " name it" : " names it";
    }
    return text;
}

}  // namespace kq
