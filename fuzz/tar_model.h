// What a tar's extraction must leave, read from the bytes without the engine,
// for the tar fuzz program: every entry the engine extracted holds, at its
// path, what the archive says (a file its stored bytes, a sparse file those
// laid out by its map, a hard link the bytes of the entry it names, a folder
// a folder), with its entry's time where nothing later touched it, no file
// is linked to one outside the folder it was extracted to, and no entry
// whose name Windows would change or the code page cannot hold was
// extracted.  Names are taken as this Windows program shows them (UTF-8 in
// code page 1252, '\' a separator like '/', "." parts dropped); an archive
// whose names the model cannot follow (odd characters, ".." parts, names
// that differ only in case, a file where another entry needs a folder) is
// left to the other checks.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "name_model.h"
#include "tar_blocks.h"

namespace kqfuzz {

struct TModelEntry {
    std::string name;      // as the bytes hold it: a folder's with its '/'
    char type = 0;         // by its typeflag: '0' file, '5' folder, '1' hard link, 'S' sparse,
                           // '2', '3', '4', '6' what is not made (links, devices, FIFOs)
    std::string linkName;  // a hard link's target
    std::string data;      // a file's stored bytes
    std::optional<std::string> sparseData;  // a sparse file's bytes, holes and all, where the model reads its map
    std::optional<int64_t> mtime;
    // Any entry whose name ends in '/' makes a folder (old tars mark their
    // folders so), whatever its typeflag.
    bool FolderByName() const { return !name.empty() && name.back() == '/'; }
};

inline bool IsFolderType(char type) { return type == '5' || type == 'D'; }
// Entries the engine lists and names as not made.
inline bool IsNotMadeType(char type) { return type == '2' || type == '3' || type == '4' || type == '6'; }
inline bool IsFileType(char type) { return type == 0 || type == '0' || type == '7'; }

// Sparse files the model fills in: no larger than this.
constexpr uint64_t LargestModelledSparseFile = 1 << 20;

// A sparse file's runs of data: where each lies in the file, how long it is.
using TSparseMap = std::vector<std::pair<uint64_t, uint64_t>>;

inline std::optional<uint64_t> Decimal(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(text.c_str(), nullptr, 10);
}

inline std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

// Pairs of numbers as a map; none when one is no number or one is missing.
inline std::optional<TSparseMap> PairsOf(const std::vector<std::string>& numbers) {
    if (numbers.size() % 2 != 0) return std::nullopt;
    TSparseMap map;
    for (size_t i = 0; i < numbers.size(); i += 2) {
        const std::optional<uint64_t> offset = Decimal(numbers[i]), length = Decimal(numbers[i + 1]);
        if (!offset || !length) return std::nullopt;
        map.emplace_back(*offset, *length);
    }
    return map;
}

// The map of an old GNU sparse header ('S') and its extension blocks, and
// the real size; entries end at an empty offset field.
inline std::optional<TSparseMap> GnuSparseMap(const std::string& tar, const TTarRun& run, uint64_t& realSize) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(tar.data());
    const std::optional<uint64_t> real = Number(bytes + run.header + 483, 12);
    if (!real) return std::nullopt;
    realSize = *real;
    TSparseMap map;
    auto readEntries = [&](const uint8_t* at, int count) {
        for (int i = 0; i < count; ++i, at += 24) {
            if (at[0] == 0) return true;
            const std::optional<uint64_t> offset = Number(at, 12), length = Number(at + 12, 12);
            if (!offset || !length) return false;
            map.emplace_back(*offset, *length);
        }
        return true;
    };
    if (!readEntries(bytes + run.header + 386, 4)) return std::nullopt;
    for (size_t block = run.header + TarBlock; block < run.dataStart; block += TarBlock)
        if (!readEntries(bytes + block, 21)) return std::nullopt;
    return map;
}

// The map of a pax sparse file in any of GNU tar's forms (0.0: offset and
// numbytes records; 0.1: one map record; 1.0: the map before the data, in
// blocks of its own), the real size, and where the data starts.
inline std::optional<TSparseMap> PaxSparseMap(const std::string& tar, const TTarRun& run, uint64_t& realSize,
                                              size_t& dataStart) {
    const std::vector<std::string>& records = run.paxRecords;
    auto value = [&records](const std::string& key) { return PaxValue(records, key); };
    dataStart = run.dataStart;
    if (value("GNU.sparse.major") == std::optional<std::string>("1")) {
        if (value("GNU.sparse.minor") != std::optional<std::string>("0")) return std::nullopt;
        const std::optional<uint64_t> real = Decimal(value("GNU.sparse.realsize").value_or(""));
        if (!real) return std::nullopt;
        realSize = *real;
        const std::string data = tar.substr(run.dataStart, run.dataSize);
        std::vector<std::string> lines;
        size_t at = 0;
        for (;;) {
            const size_t end = data.find('\n', at);
            if (end == std::string::npos) return std::nullopt;
            lines.push_back(data.substr(at, end - at));
            at = end + 1;
            const std::optional<uint64_t> count = Decimal(lines.front());
            if (!count || *count > data.size()) return std::nullopt;
            if (lines.size() == 1 + 2 * *count) break;
        }
        dataStart = run.dataStart + (at + TarBlock - 1) / TarBlock * TarBlock;
        if (dataStart > run.dataStart + run.dataSize) return std::nullopt;
        return PairsOf(std::vector<std::string>(lines.begin() + 1, lines.end()));
    }
    const std::optional<uint64_t> real = Decimal(value("GNU.sparse.size").value_or(""));
    if (!real) return std::nullopt;
    realSize = *real;
    if (const std::optional<std::string> map = value("GNU.sparse.map")) return PairsOf(SplitAt(*map, ','));
    std::vector<std::string> numbers;
    for (const std::string& record : records) {
        if (record.compare(0, 18, "GNU.sparse.offset=") == 0) numbers.push_back(record.substr(18));
        if (record.compare(0, 20, "GNU.sparse.numbytes=") == 0) numbers.push_back(record.substr(20));
    }
    if (numbers.empty()) return std::nullopt;
    return PairsOf(numbers);
}

// A sparse file's bytes: zeros, and the stored data laid out by its map.
// None when the map is not one every reader lays out alike (runs out of
// order, overlapping or past the real size, stored data of another length).
inline std::optional<std::string> SparseData(const std::string& tar, const TTarRun& run) {
    uint64_t realSize = 0;
    size_t dataStart = run.dataStart;
    const std::optional<TSparseMap> map =
        run.type == 'S' ? GnuSparseMap(tar, run, realSize) : PaxSparseMap(tar, run, realSize, dataStart);
    if (!map || realSize > LargestModelledSparseFile) return std::nullopt;
    uint64_t stored = 0, end = 0;
    for (const auto& [offset, length] : *map) {
        if (offset < end || offset > realSize || length > realSize - offset) return std::nullopt;
        end = offset + length;
        stored += length;
    }
    if (stored != run.dataStart + run.dataSize - dataStart) return std::nullopt;
    std::string data(static_cast<size_t>(realSize), '\0');
    size_t from = dataStart;
    for (const auto& [offset, length] : *map) {
        data.replace(static_cast<size_t>(offset), static_cast<size_t>(length), tar, from, static_cast<size_t>(length));
        from += static_cast<size_t>(length);
    }
    return data;
}

// The entries in archive order, as a tar reader makes entries of the blocks
// (files, folders, hard links, sparse files, and the links, devices and
// FIFOs this program does not make); none when the tar cannot be cut
// cleanly or readers differ on it (a pax record without '=', an extended
// header before a global one, a sparse file's name on another kind).
inline std::optional<std::vector<TModelEntry>> ModelEntries(const std::string& tar) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(tar.data());
    const std::optional<std::vector<TTarRun>> runs = CutTar(bytes, tar.size());
    if (!runs) return std::nullopt;
    std::vector<TModelEntry> entries;
    for (const TTarRun& run : *runs) {
        const char type = run.type;
        if (run.oddPax || (type == 'g' && run.header != run.start)) return std::nullopt;
        if (!IsFileType(type) && !IsFolderType(type) && type != '1' && type != 'S' && !IsNotMadeType(type)) continue;
        TModelEntry entry;
        entry.name = run.name;
        entry.type = IsFolderType(type)                   ? '5'
                     : type == '1' || IsNotMadeType(type) ? type
                     : type == 'S' || run.paxSparse       ? 'S'
                                                          : '0';
        if (!IsFileType(type) && run.paxSparse) return std::nullopt;
        if (entry.type == '5' && (entry.name.empty() || entry.name.back() != '/')) entry.name += '/';
        entry.linkName = run.linkName;
        if (entry.type == '0') entry.data.assign(tar, run.dataStart, run.dataSize);
        if (entry.type == 'S') entry.sparseData = SparseData(tar, run);
        entry.mtime = run.mtime;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A name as a hard link names a file: without its "." and empty parts.
inline std::string LinkKey(const std::string& name) {
    std::string key, part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/') {
            part += name[i];
            continue;
        }
        if (!part.empty() && part != ".") key += (key.empty() ? "" : "/") + part;
        part.clear();
    }
    return (!name.empty() && name[0] == '/' ? "/" : "") + key;
}

// The name as GNU tar takes a hard link's target: without the leading '/'
// and "../" parts that would leave the folder.
inline std::string InsideKey(const std::string& name) {
    std::string key = LinkKey(name);
    for (;;) {
        if (!key.empty() && key[0] == '/') {
            key.erase(0, 1);
        } else if (key == "..") {
            key.clear();
        } else if (key.compare(0, 3, "../") == 0) {
            key.erase(0, 3);
        } else {
            return key;
        }
    }
}

// What stands at a path: a folder, or a file and its bytes (none when the
// model does not know them), and its modification time where the model
// knows what it must be.
struct TModelFile {
    bool folder = false;
    std::optional<std::string> data;
    std::optional<int64_t> mtime;
};

// What the model expects to find after the entries were extracted one after
// the other, with failed[i] telling which the engine reported as failed; a
// failed entry leaves what stood there.  An error text when the engine
// extracted what it must refuse; none when the model cannot follow.
struct TModelOutcome {
    std::map<std::string, TModelFile> files;
    std::string wrong;
};

// Times the model holds files to: what every file system here keeps.
inline std::optional<int64_t> CheckedTime(const std::optional<int64_t>& mtime) {
    constexpr int64_t Earliest = -(int64_t(1) << 31), Latest = int64_t(1) << 34;
    if (!mtime || *mtime < Earliest || *mtime >= Latest) return std::nullopt;
    return mtime;
}

// A folder entry's time stands at the end of the run when every entry the
// run wrote into it came right after it: the run sets a folder's time when
// it leaves the folder (by the names as shown, '\' read as '/'), and whatever
// is written into it afterwards changes that time again.
inline bool FolderTimeStands(size_t folder, const std::vector<std::optional<std::string>>& shown,
                             const std::vector<std::optional<std::string>>& paths) {
    if (!shown[folder] || !paths[folder]) return false;
    std::string slashed = *shown[folder];
    for (char& c : slashed)
        if (c == '\\') c = '/';
    const std::string inside = *paths[folder] + "/";
    bool left = false;
    for (size_t k = folder + 1; k < paths.size(); ++k) {
        std::string name = shown[k] ? *shown[k] : std::string();
        for (char& c : name)
            if (c == '\\') c = '/';
        if (!shown[k] || name.compare(0, slashed.size(), slashed) != 0) left = true;
        // Anything of the same folder or in it after the run left it.
        const bool touches = !paths[k] || *paths[k] == *paths[folder] || paths[k]->compare(0, inside.size(), inside) == 0;
        if (touches && (left || *paths[k] == *paths[folder])) return false;
    }
    return true;
}

inline std::optional<TModelOutcome> ModelExtraction(const std::vector<TModelEntry>& entries,
                                                    const std::vector<bool>& failed) {
    TModelOutcome outcome;
    std::vector<std::optional<std::string>> shown, paths;
    std::set<std::string> filePaths, folderPaths;
    for (size_t i = 0; i < entries.size(); ++i) {
        shown.push_back(ShownName(entries[i].name));
        paths.push_back(shown.back() ? ModelPath(*shown.back()) : std::nullopt);
        if (shown.back() && !failed[i] && !IsNotMadeType(entries[i].type)) {
            // Refused before anything is made, on every system.
            if (WindowsChangesName(*shown.back()))
                outcome.wrong = "an entry Windows would write under another name was extracted: " + *shown.back();
            else if (LooksLikeMarker(*shown.back()))
                outcome.wrong = "an entry whose name the code page cannot hold was extracted: " + *shown.back();
            if (!outcome.wrong.empty()) return outcome;
        }
        if (!paths.back() && entries[i].FolderByName() && shown.back() && NamesFolderItself(*shown.back())) continue;
        if (!paths.back()) {
            // It may have gone anywhere below the folder.
            if (!failed[i]) return std::nullopt;
            continue;
        }
        const std::string& path = *paths.back();
        (entries[i].FolderByName() ? folderPaths : filePaths).insert(path);
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            folderPaths.insert(path.substr(0, slash));
    }
    std::map<std::string, std::string> spelling;
    for (const std::set<std::string>* set : {&filePaths, &folderPaths})
        for (const std::string& path : *set) {
            const auto [it, added] = spelling.emplace(Folded(path), path);
            if (!added && it->second != path) return std::nullopt;
        }
    for (const std::string& path : filePaths)
        if (folderPaths.count(path)) return std::nullopt;

    // What each entry makes, in order: a link takes what the entry it names
    // holds in the archive.
    std::vector<TModelFile> made(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const TModelEntry& entry = entries[i];
        if (entry.type == '0') made[i].data = entry.data;
        if (entry.type == 'S') made[i].data = entry.sparseData;
        if (IsNotMadeType(entry.type)) {
            if (!failed[i]) outcome.wrong = "a link, device or FIFO was made: " + entry.name;
            continue;
        }
        if (entry.FolderByName()) {
            made[i].folder = true;
            if (FolderTimeStands(i, shown, paths)) made[i].mtime = CheckedTime(entry.mtime);
            continue;
        }
        if (entry.type != '1') {
            made[i].mtime = CheckedTime(entry.mtime);
            continue;
        }
        // The entry the link names; a target that climbs or is absolute
        // names one only as GNU tar takes it, its leading "/" and "../"
        // dropped (where a link may be made at all: it is refused as well).
        std::optional<size_t> target;
        for (const std::string& key : {LinkKey(entry.linkName), InsideKey(entry.linkName)}) {
            for (size_t j = 0; j < i; ++j)
                if (LinkKey(entries[j].name) == key) target = j;
            if (target) break;
        }
        if (!target || entries[*target].type == '5' || IsNotMadeType(entries[*target].type)) {
            if (!failed[i]) outcome.wrong = "a hard link to what the archive does not hold before it was made: " + entry.name;
            continue;
        }
        made[i].data = made[*target].data;
    }
    for (size_t i = 0; i < entries.size(); ++i)
        if (paths[i] && !failed[i]) outcome.files[*paths[i]] = made[i];
    return outcome;
}

inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Why the folder out does not hold what the model expects; empty when it
// does.
inline std::string CompareWithModel(const std::filesystem::path& out, const TModelOutcome& outcome) {
    namespace fs = std::filesystem;
    if (!outcome.wrong.empty()) return outcome.wrong;
    for (const auto& [path, expected] : outcome.files) {
        const fs::path file = out / path;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(file, error);
        if (expected.folder) {
            if (!fs::is_directory(status)) return "the folder entry " + path + " made no folder";
            continue;
        }
        if (!fs::is_regular_file(status)) return "the entry " + path + " made no file";
        if (expected.data && ReadWhole(file) != *expected.data)
            return "the file " + path + " holds other bytes than its entry in the archive";
    }
    for (const auto& [path, expected] : outcome.files) {
        struct stat st {};
        if (!expected.mtime || lstat((out / path).c_str(), &st) != 0) continue;
        if (static_cast<int64_t>(st.st_mtim.tv_sec) != *expected.mtime || st.st_mtim.tv_nsec != 0)
            return "the " + std::string(expected.folder ? "folder " : "file ") + path + " has the time " +
                   std::to_string(st.st_mtim.tv_sec) + " where its entry says " + std::to_string(*expected.mtime);
    }
    // Every name of a linked file lies in the folder: the run linked none of
    // its files to a file elsewhere.
    std::map<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, std::string>> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(out, error), end; !error && it != end; it.increment(error)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto& [count, name] = names[{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}];
        ++count;
        name = it->path().string();
    }
    for (const auto& [id, seen] : names) {
        struct stat st {};
        if (lstat(seen.second.c_str(), &st) == 0 && st.st_nlink > seen.first)
            return "the extracted file " + seen.second + " is linked to a file outside the folder";
    }
    return std::string();
}

}  // namespace kqfuzz
