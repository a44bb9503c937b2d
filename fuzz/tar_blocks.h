// A tar read block by block, without the engine, for the save fuzz target:
// the file cut into runs (the extended headers of an entry, its header and
// its data; or any other header and what it carries), so that a saved tar
// can be compared with the original run by run.  Only what a comparison
// needs is read: the header checksum, the size (octal or base-256, or a pax
// size record), the names (pax path, GNU long name, prefix and name), the
// time (a pax mtime record or the header's) and the old GNU sparse extension
// blocks.  A file this reader cannot cut cleanly
// (a bad sum, a size past the end, a block cut off) gets no runs at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kqfuzz {

constexpr size_t TarBlock = 512;

struct TTarRun {
    size_t start = 0, end = 0;  // bytes of the file
    size_t header = 0;          // the main header's block
    size_t dataStart = 0, dataSize = 0;  // the stored data after the header (and its sparse extensions)
    char type = 0;
    std::string name, linkName;
    // "key=value", the names excepted (path, and GNU.sparse.name, the real
    // name of a sparse file that GNU tar takes over the path).
    std::vector<std::string> paxRecords;
    bool paxSparse = false;  // GNU.sparse records describe its holes
    bool longName = false;   // the name came from an 'L' block
    // A pax record readers take in different ways (no '=', a length of more
    // than nine digits).
    bool oddPax = false;
    // The modification time: a pax mtime record's whole seconds or the
    // header's field; none when the model cannot tell (a negative base-256
    // number, a pax time of another form or a negative one with a fraction).
    std::optional<int64_t> mtime;
};

inline bool ZeroBlock(const uint8_t* block) {
    for (size_t i = 0; i < TarBlock; ++i)
        if (block[i] != 0) return false;
    return true;
}

inline std::string Field(const uint8_t* block, size_t offset, size_t width) {
    const char* text = reinterpret_cast<const char*>(block + offset);
    return std::string(text, strnlen(text, width));
}

inline std::optional<uint64_t> Number(const uint8_t* field, size_t width) {
    if (field[0] & 0x80) {
        uint64_t value = field[0] & 0x3F;
        for (size_t i = 1; i < width; ++i) {
            if (value >> 55) return std::nullopt;
            value = value << 8 | field[i];
        }
        return (field[0] & 0x40) ? std::nullopt : std::optional<uint64_t>(value);
    }
    uint64_t value = 0;
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value >> 60) return std::nullopt;
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    }
    return value;
}

// The sum as readers check it: unsigned or signed bytes, the sum field
// counted as spaces.
inline bool SumHolds(const uint8_t* block) {
    const std::optional<uint64_t> stored = Number(block + 148, 8);
    if (!stored) return false;
    int64_t unsignedSum = 0, signedSum = 0;
    for (size_t i = 0; i < TarBlock; ++i) {
        const uint8_t byte = (i >= 148 && i < 156) ? ' ' : block[i];
        unsignedSum += byte;
        signedSum += static_cast<int8_t>(byte);
    }
    return static_cast<int64_t>(*stored) == unsignedSum || static_cast<int64_t>(*stored) == signedSum;
}

// "length key=value\n" records; false when they do not add up.
inline bool PaxRecords(const std::string& data, std::vector<std::string>& records, bool& oddPax) {
    for (size_t at = 0; at < data.size();) {
        size_t length = 0, digits = at;
        while (digits < data.size() && data[digits] >= '0' && data[digits] <= '9') {
            length = length * 10 + static_cast<size_t>(data[digits] - '0');
            if (length > data.size()) return false;
            ++digits;
        }
        if (digits == at || digits >= data.size() || data[digits] != ' ' || length <= digits - at + 1 ||
            at + length > data.size() || data[at + length - 1] != '\n')
            return false;
        records.push_back(data.substr(digits + 1, at + length - digits - 2));
        if (digits - at > 9 || records.back().find('=') == std::string::npos) oddPax = true;
        at += length;
    }
    return true;
}

// The last record of the key wins, as in every reader.
inline std::optional<std::string> PaxValue(const std::vector<std::string>& records, const std::string& key) {
    std::optional<std::string> value;
    for (const std::string& record : records)
        if (record.compare(0, key.size() + 1, key + "=") == 0) value = record.substr(key.size() + 1);
    return value;
}

// A pax time: digits, perhaps a '-' before them and a fraction after;
// none for other forms and for a negative time with a fraction, which
// readers round either way.
inline std::optional<int64_t> PaxSeconds(const std::string& text) {
    const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t digits = text.find_first_not_of("0123456789", start);
    const size_t end = digits == std::string::npos ? text.size() : digits;
    if (end == start || end - start > 17) return std::nullopt;
    if (end < text.size()) {
        if (text[end] != '.' || text.find_first_not_of("0123456789", end + 1) != std::string::npos) return std::nullopt;
        if (start == 1 && text.find_first_not_of('0', end + 1) != std::string::npos) return std::nullopt;
    }
    const int64_t whole = std::strtoll(text.substr(start, end - start).c_str(), nullptr, 10);
    return start == 1 ? -whole : whole;
}

inline bool IsPosixUstar(const uint8_t* block) { return std::memcmp(block + 257, "ustar\0", 6) == 0; }

// The runs up to the end marker (a zero block where a header belongs, or
// the end of the file); none when the tar cannot be cut cleanly.
inline std::optional<std::vector<TTarRun>> CutTar(const uint8_t* data, size_t size) {
    std::vector<TTarRun> runs;
    std::vector<std::string> global;  // every global record so far: the last path names the entries after it
    size_t at = 0;
    while (at + TarBlock <= size && !ZeroBlock(data + at)) {
        TTarRun run;
        run.start = at;
        std::string longName, longLink;
        std::vector<std::string> pax;
        for (;;) {
            if (at + TarBlock > size) return std::nullopt;
            const uint8_t* block = data + at;
            if (ZeroBlock(block) || !SumHolds(block)) return std::nullopt;
            const char type = static_cast<char>(block[156]);
            std::optional<uint64_t> length = Number(block + 124, 12);
            const std::optional<std::string> paxSize = PaxValue(pax, "size");
            if (paxSize && !paxSize->empty() && type != 'x' && type != 'g' && type != 'L' && type != 'K')
                length = std::strtoull(paxSize->c_str(), nullptr, 10);
            else if (type == '1')
                length = 0;  // a hard link holds no data whatever its size field says, as GNU tar reads it
            if (!length || *length > size) return std::nullopt;
            size_t next = at + TarBlock;
            if (type == 'S' && block[482] != 0) {
                for (bool more = true; more; next += TarBlock) {
                    if (next + TarBlock > size) return std::nullopt;
                    more = data[next + 504] != 0;
                }
            }
            const size_t dataStart = next;
            const size_t blocks = (static_cast<size_t>(*length) + TarBlock - 1) / TarBlock;
            if (blocks > (size - dataStart) / TarBlock) return std::nullopt;
            next = dataStart + blocks * TarBlock;
            const std::string carried(reinterpret_cast<const char*>(data + dataStart), static_cast<size_t>(*length));
            at = next;
            if (type == 'x') {
                if (!PaxRecords(carried, pax, run.oddPax)) return std::nullopt;
                continue;
            }
            if (type == 'L' || type == 'K') {
                (type == 'L' ? longName : longLink) = carried.substr(0, carried.find('\0'));
                continue;
            }
            run.header = static_cast<size_t>(block - data);
            run.dataStart = dataStart;
            run.dataSize = static_cast<size_t>(*length);
            run.type = type;
            if (type == 'g') {
                if (!PaxRecords(carried, global, run.oddPax)) return std::nullopt;
            }
            const std::optional<std::string> paxTime = PaxValue(pax, "mtime");
            if (paxTime) {
                run.mtime = PaxSeconds(*paxTime);
            } else if (!(block[136] & 0x80) || !(block[136] & 0x40)) {
                if (const std::optional<uint64_t> time = Number(block + 136, 12)) run.mtime = static_cast<int64_t>(*time);
            }
            std::string name = Field(block, 0, 100);
            if (IsPosixUstar(block) && block[345] != 0) name = Field(block, 345, 155) + "/" + name;
            // Each name counts where it is not empty.
            const std::optional<std::string> globalPath = PaxValue(global, "path");
            if (globalPath && !globalPath->empty() && type != 'g') name = *globalPath;
            if (!longName.empty()) {
                name = longName;
                run.longName = true;
            }
            const std::optional<std::string> paxPath = PaxValue(pax, "path");
            if (paxPath && !paxPath->empty()) name = *paxPath;
            const std::optional<std::string> sparseName = PaxValue(pax, "GNU.sparse.name");
            if (sparseName && !sparseName->empty()) name = *sparseName;
            run.name = name;
            run.linkName = !longLink.empty() ? longLink : Field(block, 157, 100);
            const std::optional<std::string> paxLink = PaxValue(pax, "linkpath");
            if (paxLink && !paxLink->empty()) run.linkName = *paxLink;
            for (const std::string& record : pax) {
                run.paxSparse = run.paxSparse || record.compare(0, 11, "GNU.sparse.") == 0;
                if (record.compare(0, 5, "path=") != 0 && record.compare(0, 16, "GNU.sparse.name=") != 0)
                    run.paxRecords.push_back(record);
            }
            break;
        }
        run.end = at;
        runs.push_back(std::move(run));
    }
    if (at < size && at + TarBlock > size) return std::nullopt;  // a block cut off where a header belongs
    return runs;
}

inline bool SameBytes(const uint8_t* a, const TTarRun& ra, const uint8_t* b, const TTarRun& rb) {
    return ra.end - ra.start == rb.end - rb.start && std::memcmp(a + ra.start, b + rb.start, ra.end - ra.start) == 0;
}

// Whether a renamed entry's run keeps all but its name: the header's fields
// other than the name, the prefix (of a POSIX header) and the sum, the pax
// records other than the names, and the data.
inline bool SameButTheName(const uint8_t* a, const TTarRun& ra, const uint8_t* b, const TTarRun& rb) {
    const uint8_t* ha = a + ra.header;
    const uint8_t* hb = b + rb.header;
    const bool posix = IsPosixUstar(ha);
    if (IsPosixUstar(hb) != posix) return false;
    if (std::memcmp(ha + 100, hb + 100, 48) != 0 || std::memcmp(ha + 156, hb + 156, posix ? 189 : 356) != 0)
        return false;
    if (posix && std::memcmp(ha + 500, hb + 500, 12) != 0) return false;
    if (ra.paxRecords != rb.paxRecords || ra.type != rb.type || ra.linkName != rb.linkName) return false;
    const size_t dataA = ra.end - (ra.header + TarBlock), dataB = rb.end - (rb.header + TarBlock);
    return dataA == dataB && std::memcmp(a + ra.header + TarBlock, b + rb.header + TarBlock, dataA) == 0;
}

}  // namespace kqfuzz
