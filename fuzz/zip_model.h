// A ZIP file's central directory read without the engine, for the fuzz
// programs' checks: each entry's name, times, sizes and CRC-32 as the
// central record gives them, and whether the rest of the file agrees with
// it (its local header, or the data descriptor after its data, give the
// same CRC-32 and sizes), so that what an extraction yields can be held to
// it.  Only plain archives are read: one end record, no Zip64 record or
// field, no data before the first entry, the directory where the end
// record says; anything else gets no entries at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kqfuzz {

struct TZipModelEntry {
    std::string name;
    uint16_t flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0, compressedSize = 0, size = 0, localOffset = 0;
    // The local header (and the data descriptor, where one follows) states
    // the central record's CRC-32 and sizes: the entry reads alike
    // whichever a reader believes.
    bool consistent = false;
    // The local header's own time and date.
    uint16_t localTime = 0, localDate = 0;
};

inline uint32_t Le(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

inline void JudgeLocal(const std::string& bytes, TZipModelEntry& entry) {
    const size_t at = entry.localOffset;
    if (at > bytes.size() || bytes.size() - at < 30 || Le(bytes, at, 4) != 0x04034B50) return;
    entry.localTime = static_cast<uint16_t>(Le(bytes, at + 10, 2));
    entry.localDate = static_cast<uint16_t>(Le(bytes, at + 12, 2));
    const size_t dataStart = at + 30 + Le(bytes, at + 26, 2) + Le(bytes, at + 28, 2);
    if (dataStart > bytes.size() || bytes.size() - dataStart < entry.compressedSize) return;
    const uint32_t crc = Le(bytes, at + 14, 4), compressed = Le(bytes, at + 18, 4), size = Le(bytes, at + 22, 4);
    if (!(entry.flags & 8)) {
        entry.consistent = crc == entry.crc && compressed == entry.compressedSize && size == entry.size;
        return;
    }
    // A descriptor, with or without its signature, right after the data.
    size_t descriptor = dataStart + entry.compressedSize;
    if (bytes.size() - descriptor >= 16 && Le(bytes, descriptor, 4) == 0x08074B50) descriptor += 4;
    if (bytes.size() - descriptor < 12) return;
    entry.consistent = Le(bytes, descriptor, 4) == entry.crc && Le(bytes, descriptor + 4, 4) == entry.compressedSize &&
                       Le(bytes, descriptor + 8, 4) == entry.size && (crc == 0 || crc == entry.crc);
}

// The entries of a plain archive in directory order; none for any other.
inline std::optional<std::vector<TZipModelEntry>> ZipModelEntries(const std::string& bytes) {
    constexpr size_t EndSize = 22;
    if (bytes.size() < EndSize) return std::nullopt;
    std::optional<size_t> end;
    for (size_t at = bytes.size() - EndSize + 1; at-- > 0 && bytes.size() - at <= EndSize + 0xFFFF;)
        if (Le(bytes, at, 4) == 0x06054B50) {
            if (end) return std::nullopt;  // two end records: readers pick either
            end = at;
        }
    if (!end || *end + EndSize + Le(bytes, *end + 20, 2) != bytes.size()) return std::nullopt;
    if (*end >= 20 && Le(bytes, *end - 20, 4) == 0x07064B50) return std::nullopt;
    const uint32_t disk = Le(bytes, *end + 4, 2), directoryDisk = Le(bytes, *end + 6, 2);
    const uint32_t here = Le(bytes, *end + 8, 2), count = Le(bytes, *end + 10, 2);
    const uint32_t directorySize = Le(bytes, *end + 12, 4), directoryOffset = Le(bytes, *end + 16, 4);
    if (disk != 0 || directoryDisk != 0 || here != count || count == 0xFFFF || directorySize == 0xFFFFFFFF ||
        directoryOffset == 0xFFFFFFFF || static_cast<uint64_t>(directoryOffset) + directorySize != *end)
        return std::nullopt;
    std::vector<TZipModelEntry> entries;
    size_t at = directoryOffset;
    for (uint32_t i = 0; i < count; ++i) {
        if (*end - at < 46 || Le(bytes, at, 4) != 0x02014B50) return std::nullopt;
        TZipModelEntry entry;
        entry.flags = static_cast<uint16_t>(Le(bytes, at + 8, 2));
        entry.method = static_cast<uint16_t>(Le(bytes, at + 10, 2));
        entry.time = static_cast<uint16_t>(Le(bytes, at + 12, 2));
        entry.date = static_cast<uint16_t>(Le(bytes, at + 14, 2));
        entry.crc = Le(bytes, at + 16, 4);
        entry.compressedSize = Le(bytes, at + 20, 4);
        entry.size = Le(bytes, at + 24, 4);
        const size_t nameLength = Le(bytes, at + 28, 2), extraLength = Le(bytes, at + 30, 2),
                     commentLength = Le(bytes, at + 32, 2);
        if (Le(bytes, at + 34, 2) != 0) return std::nullopt;
        entry.localOffset = Le(bytes, at + 42, 4);
        if (entry.compressedSize == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || entry.localOffset == 0xFFFFFFFF)
            return std::nullopt;
        const size_t recordEnd = at + 46 + nameLength + extraLength + commentLength;
        if (recordEnd > *end) return std::nullopt;
        entry.name = bytes.substr(at + 46, nameLength);
        JudgeLocal(bytes, entry);
        entries.push_back(std::move(entry));
        at = recordEnd;
    }
    if (at != *end || (!entries.empty() && entries.front().localOffset != 0)) return std::nullopt;
    return entries;
}

}  // namespace kqfuzz
