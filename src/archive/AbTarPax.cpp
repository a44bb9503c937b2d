/*
 * Reads and writes pax records and reads the sparse maps of GNU tar's old header form and of the
 * pax forms 0.0, 0.1 and 1.0. A sparse entry is handled in order: its map is read
 * (ReadPaxSparseMap or ReadGnuSparseMap, each leaving the stream at the first run), CheckSparseMap
 * tests it against the stored size, and WriteSparseFile then writes runs and holes. Each fault in
 * a map raises EAbException with AbCode::InvalidStream through BadMap; AddSparseRun caps the
 * number of runs for every form.
 */
#include "archive/AbTarPax.h"

#include <algorithm>
#include <array>
#include <limits>

#include "archive/AbConst.h"
#include "archive/AbExcept.h"
#include "archive/AbTarTyp.h"

namespace kq {

namespace {

constexpr int64_t Block = 512;
// Files of 2^31 bytes and more are beyond what this engine's entries hold.
constexpr int64_t LargestFile = std::numeric_limits<int32_t>::max();
// More runs than a file of that size can have blocks: the map is damaged.
constexpr size_t MostRuns = 1 << 20;

[[noreturn]] void BadMap(const std::string& why) {
    throw EAbException("Sparse file map " + why, AbCode::InvalidStream);
}

bool ParseDecimal(const std::string& text, int64_t& value) {
    // At most 18 digits keep std::stoll within int64_t; no sign, space or fraction is taken.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoll(text);
    return true;
}

int64_t Decimal(const std::string& text, const char* what) {
    int64_t value = 0;
    if (!ParseDecimal(text, value)) BadMap(std::string("has no readable ") + what);
    return value;
}

// One decimal line of the 1.0 map at the front of the data.
int64_t MapLine(TStream& data, int64_t& used, int64_t storedSize) {
    std::string line;
    for (;;) {
        // Checked before each byte, so the map never reads beyond the storedSize stored bytes;
        // used counts the bytes taken, which the caller pads to a block.
        if (used >= storedSize) BadMap("ends before its last line");
        char c = 0;
        data.ReadBuffer(&c, 1);
        ++used;
        if (c == '\n') break;
        // Stops a line without a newline from growing up to storedSize; Decimal refuses more than
        // 18 digits anyway.
        if (line.size() > 18) BadMap("has a line too long");
        line += c;
    }
    return Decimal(line, "line");
}

}  // namespace

bool PaxSeconds(const std::string& text, int64_t& seconds) {
    if (text.empty()) return false;
    // An optional '-' then digits; the fraction is cut off, so "12.9" gives 12 and "-1.5" gives
    // -1, while "" and "-" give false.
    const size_t digits = text.find_first_not_of("0123456789", text[0] == '-' ? 1 : 0);
    const std::string whole = text.substr(0, digits == std::string::npos ? text.size() : digits);
    if (whole.empty() || whole == "-" || whole.size() > 18) return false;
    seconds = std::stoll(whole);
    return true;
}

namespace {

// The length of the record at at, "<length> <key>=<value>\n" as far as its
// frame goes (digits, a space, the newline its length ends on); 0 when the
// frame is broken.
size_t PaxRecordLength(const std::string& data, size_t at) {
    const size_t space = data.find(' ', at);
    // A space at at means no digits; at most 9 digits keep std::stoul in range.
    if (space == std::string::npos || space == at || space - at > 9) return 0;
    const std::string digits = data.substr(at, space - at);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const size_t length = std::stoul(digits);
    // The length must leave a body after the digits and space, lie within data and end on a
    // newline; "12 path=a/b\n" has length 12, its newline at at + 11.
    if (length <= space - at + 1 || length > data.size() - at || data[at + length - 1] != '\n') return 0;
    return length;
}

// The text between the length's space and the newline.
std::string PaxRecordBody(const std::string& data, size_t at, size_t length) {
    const size_t space = data.find(' ', at);
    // For "12 path=a/b\n" at 0: space is 2, and substr(3, 12 - 2 - 2) gives "path=a/b".
    return data.substr(space + 1, at + length - space - 2);
}

}  // namespace

bool ParsePaxRecords(const std::string& data, TAbTarPaxRecords& records) {
    for (size_t at = 0, length = 0; at < data.size(); at += length) {
        length = PaxRecordLength(data, at);
        const std::string record = length == 0 ? std::string() : PaxRecordBody(data, at, length);
        const size_t equals = record.find('=');
        if (length == 0 || equals == std::string::npos)
            return data.find_first_not_of('\0', at) == std::string::npos;
        records.emplace_back(record.substr(0, equals), record.substr(equals + 1));
    }
    return true;
}

TAbTarKeptPax KeepPaxRecords(const std::string& data, const std::function<bool(const std::string&)>& keep) {
    TAbTarKeptPax kept;
    // Once a record without '=' is met, it and every later record go to rest.
    bool taken = true;
    for (size_t at = 0, length = 0; at < data.size(); at += length) {
        length = PaxRecordLength(data, at);
        if (length == 0) {
            // A broken frame: the bytes from here on are copied as they are.
            kept.rest.append(data, at, std::string::npos);
            break;
        }
        const std::string record = PaxRecordBody(data, at, length);
        const size_t equals = record.find('=');
        taken = taken && equals != std::string::npos;
        // A record without '=' has no key to judge and is always kept.
        if (equals == std::string::npos || keep(record.substr(0, equals)))
            (taken ? kept.taken : kept.rest).append(data, at, length);
    }
    return kept;
}

std::string PaxRecord(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) length = std::to_string(length).size() + body.size();
    return std::to_string(length) + body;
}

void AddSparseRun(TAbTarSparseMap& map, int64_t offset, int64_t length) {
    // Checked before the push, so a map never holds more than MostRuns runs.
    if (map.runs.size() >= MostRuns) BadMap("has too many runs");
    map.runs.push_back({offset, length});
}

std::string PaxValue(const TAbTarPaxRecords& records, const std::string& key) {
    // From the back, so the last record with the key wins.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->first == key) return it->second;
    return std::string();
}

bool IsPaxSparse(const TAbTarPaxRecords& records) {
    // The first 11 bytes match "GNU.sparse.", the prefix of every record of those forms.
    return std::any_of(records.begin(), records.end(),
                       [](const auto& record) { return record.first.compare(0, 11, "GNU.sparse.") == 0; });
}

std::string PaxSparseName(const TAbTarPaxRecords& records) { return PaxValue(records, "GNU.sparse.name"); }

int64_t PaxSparseRealSize(const TAbTarPaxRecords& records) {
    int64_t value = -1;
    // realsize is tried first, then size; a value that is no plain decimal counts as none.
    for (const char* key : {"GNU.sparse.realsize", "GNU.sparse.size"})
        if (ParseDecimal(PaxValue(records, key), value)) return value;
    return -1;
}

TAbTarSparseMap ReadPaxSparseMap(const TAbTarPaxRecords& records, TStream& data, int64_t storedSize) {
    TAbTarSparseMap map;
    map.realSize = PaxSparseRealSize(records);
    if (map.realSize < 0) BadMap("gives no file size");
    // The 1.0 form keeps the map in the data and is read only in its version 1.0.
    if (PaxValue(records, "GNU.sparse.major") == "1") {
        if (PaxValue(records, "GNU.sparse.minor") != "0") BadMap("is of an unknown version");
        int64_t used = 0;
        // The first line counts the runs; an offset line and a length line follow for each.
        const int64_t count = MapLine(data, used, storedSize);
        for (int64_t i = 0; i < count; ++i) {
            const int64_t offset = MapLine(data, used, storedSize);
            AddSparseRun(map, offset, MapLine(data, used, storedSize));
        }
        // The map's lines are padded to a whole block: 10 bytes of lines take 512.
        map.mapBytes = (used + Block - 1) / Block * Block;
        if (map.mapBytes > storedSize) BadMap("is longer than the stored data");
        // Passes the padding, leaving data at the first run.
        data.Seek(map.mapBytes - used, soCurrent);
        return map;
    }
    const std::string list = PaxValue(records, "GNU.sparse.map");
    if (!list.empty()) {
        std::vector<int64_t> numbers;
        // at goes up to list.size(), so a trailing comma gives an empty number, which Decimal
        // refuses.
        for (size_t at = 0; at <= list.size();) {
            size_t comma = list.find(',', at);
            if (comma == std::string::npos) comma = list.size();
            numbers.push_back(Decimal(list.substr(at, comma - at), "number"));
            // Stops a huge list before it is all parsed; AddSparseRun would refuse it only later.
            if (numbers.size() > 2 * MostRuns) BadMap("has too many runs");
            at = comma + 1;
        }
        if (numbers.size() % 2 != 0) BadMap("has an offset without a length");
        for (size_t i = 0; i < numbers.size(); i += 2) AddSparseRun(map, numbers[i], numbers[i + 1]);
        return map;
    }
    // 0.0: offset and numbytes records in turn, in the order written.
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].first != "GNU.sparse.offset") continue;
        // Each offset must have its numbytes record directly after it.
        if (i + 1 >= records.size() || records[i + 1].first != "GNU.sparse.numbytes") BadMap("has an offset without a length");
        AddSparseRun(map, Decimal(records[i].second, "offset"), Decimal(records[i + 1].second, "length"));
    }
    return map;
}

namespace {

// Adds the old GNU map slots (offset, numbytes: twelve bytes each, octal or,
// from 8 GiB on, base 256 as a size field) to the map; an empty slot ends
// it.  False when a slot cannot be read.
bool AddGnuSparseSlots(const uint8_t* slots, int count, TAbTarSparseMap& map) {
    for (int i = 0; i < count; ++i) {
        // A slot is 24 bytes, a 12-byte offset then a 12-byte length.
        const uint8_t* slot = slots + i * 24;
        // An empty slot ends the map without error.
        if (slot[0] == 0) return true;
        const int64_t offset = TarSizeValue(slot, 12), length = TarSizeValue(slot + 12, 12);
        // TarSizeValue gives -1 for a negative base-256 value or one that overflows.
        if (offset < 0 || length < 0) return false;
        AddSparseRun(map, offset, length);
    }
    return true;
}

}  // namespace

TAbTarSparseMap ReadGnuSparseMap(TStream& source, int64_t dataStart, int64_t realSize) {
    // The header's 4 slots run from 386 to 482; an extension block's 21 fill its first 504 bytes.
    constexpr int HeaderSlotsOffset = 386, HeaderSlots = 4, ExtensionSlots = 21;
    std::array<uint8_t, Block> block{};
    TAbTarSparseMap map;
    map.realSize = realSize;
    source.ReadBuffer(block.data(), Block);
    bool readable = AddGnuSparseSlots(&block[HeaderSlotsOffset], HeaderSlots, map);
    // The count of extension blocks comes from dataStart: every block before it is read as one.
    while (readable && source.Position() < dataStart) {
        source.ReadBuffer(block.data(), Block);
        readable = AddGnuSparseSlots(block.data(), ExtensionSlots, map);
    }
    if (!readable) BadMap("has an unreadable run");
    // The position is set even when an empty slot ended the map before the last block.
    source.SetPosition(dataStart);
    return map;
}

void CheckSparseMap(const TAbTarSparseMap& map, int64_t storedSize) {
    // A file size beyond int32_t cannot be held by an entry.
    if (map.realSize < 0 || map.realSize > LargestFile) BadMap("gives a file size this archive cannot hold");
    int64_t end = 0, stored = 0;
    for (const TAbTarSparseRun& run : map.runs) {
        // offset below end means runs overlap or are out of order; comparing with realSize -
        // length avoids overflow: with realSize 100, the run (90, 20) fails as 90 > 80.
        if (run.offset < end || run.length < 0 || run.length > map.realSize || run.offset > map.realSize - run.length)
            BadMap("has runs out of order or outside the file");
        end = run.offset + run.length;
        stored += run.length;
    }
    // The runs must fill the stored data after the map exactly: 1024 stored with 512 of map needs
    // runs of 512 in all, such as 300 and 212.
    if (stored != storedSize - map.mapBytes) BadMap("does not match the stored data");
}

void WriteSparseFile(TStream& source, const TAbTarSparseMap& map, TStream& target, bool seekOverHoles) {
    static const std::array<uint8_t, 65536> zeros{};
    const int64_t start = target.Position();
    auto passHole = [&](int64_t count) {
        if (count > 0 && seekOverHoles) target.Seek(count, soCurrent);
        // Zeros are written in pieces of at most 65536 bytes, the last one shorter.
        for (; count > 0 && !seekOverHoles; count -= static_cast<int64_t>(zeros.size()))
            target.WriteBuffer(zeros.data(), static_cast<int32_t>(std::min<int64_t>(count, zeros.size())));
    };
    int64_t written = 0;
    for (const TAbTarSparseRun& run : map.runs) {
        // The hole runs from the end of the last run to this one's offset; a run of length 0 just
        // moves written.
        passHole(run.offset - written);
        if (run.length > 0) target.CopyFrom(source, run.length);
        written = run.offset + run.length;
    }
    // The hole between the last run and the end of the file.
    passHole(map.realSize - written);
    // A hole at the end has no byte after it to give the file its length.
    if (seekOverHoles && target.Size() < start + map.realSize) target.SetSize(start + map.realSize);
}

}  // namespace kq
