// Shrunk, reduced and imploded entries: small encoders of our own, written
// from the format's description, pack sample data; the entries are
// extracted byte for byte and tested, Info-ZIP's unzip -t checks the shrunk
// and imploded ones, and damaged or cut data ends in an error, never in a
// hang or a read outside the decoder's tables.
#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbUnzLegacy.h"
#include "deflate/AbDfBase.h"
#include "deflate/AbDfCryS.h"

using namespace kq;
using namespace ziptest;

namespace {

// Bits low first, as the ZIP methods read them.
class BitWriter {
public:
    // Writes the low `count` bits of `value`, lowest first, filling each byte from its bit 0
    // upward. For example, Put(5, 3) on an empty writer appends one byte 0x05 and leaves used_ at
    // 3; a later Put(1, 6) sets bit 3 of that byte and spills two zero bits into a second byte.
    void Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            // A new zero byte is started only when the previous one is full or none exists yet, so
            // bytes_.back() always exists on the next line.
            if (used_ == 0) bytes_.push_back('\0');
            if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
            used_ = (used_ + 1) % 8;
        }
    }
    // The last byte is included even when partly filled; its unused high bits stay zero, which is
    // the padding the decoders skip.
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
    // Bits already taken in the last byte, from 0 to 7; 0 means the next bit needs a fresh byte.
    int used_ = 0;
};

// --- shrink: LZW, 9 to 13 bit codes, partial clear when the table is full --

constexpr uint16_t Free = 0xFFFF;

// Mirrors the decoder's LZW table of 8192 codes. Codes 0 to 255 are the single bytes, with prefix
// 0. A prefix of Free marks a slot as unused. Code 256 is the control code and is never assigned,
// because nextFree starts at 257 and every search for a free slot starts there.
struct ShrinkTable {
    std::vector<uint16_t> prefix = std::vector<uint16_t>(8192, Free);
    std::vector<uint8_t> suffix = std::vector<uint8_t>(8192, 0);
    // Lowest free code at or above 257; 8192 means the table is full.
    int nextFree = 257;
    ShrinkTable() {
        for (int c = 0; c < 256; ++c) {
            prefix[c] = 0;
            suffix[c] = static_cast<uint8_t>(c);
        }
    }
    // Stores the string "parent's string plus c" at nextFree, then moves nextFree to the next
    // unused slot. After a partial clear that slot may lie beyond codes that are still in use.
    void Add(uint32_t parent, uint8_t c) {
        prefix[nextFree] = static_cast<uint16_t>(parent);
        suffix[nextFree] = c;
        while (nextFree < 8192 && prefix[nextFree] != Free) ++nextFree;
    }
    // Frees every code that no other code continues.
    void PartialClear() {
        // Marks the codes that are the prefix of some other code. Prefixes below 257 are left out
        // because single bytes are never freed.
        std::vector<bool> parent(8192, false);
        // Shrink calls this only once nextFree has reached 8192, so every assigned code is
        // scanned.
        for (int c = 257; c < nextFree; ++c)
            if (prefix[c] != Free && prefix[c] >= 257) parent[prefix[c]] = true;
        for (int c = 257; c < nextFree; ++c)
            if (!parent[c]) prefix[c] = Free;
        nextFree = 257;
        while (nextFree < 8192 && prefix[nextFree] != Free) ++nextFree;
    }
};

// A greedy LZW encoder. The longest known string starting at i goes out as one code. Then the
// string "previous code plus the first byte of this one" is added, as the decoder adds it once it
// reads this code. Empty input gives empty output.
std::string Shrink(const std::string& data) {
    BitWriter out;
    ShrinkTable table;
    // Entries are never erased, even on a partial clear, so lookup must confirm each hit against
    // the table.
    std::unordered_map<uint32_t, uint16_t> child;  // (code << 8 | byte) -> code
    int width = 9;
    auto emit = [&](uint32_t code) {
        // While the code does not fit, the control code 256 and sub-code 1 are written at the old
        // width, and the width grows by one bit. For example, code 600 at width 9 (largest code
        // 511) writes 256 and 1 in 9 bits each, then writes 600 in 10 bits.
        while (code >= (1u << width)) {
            out.Put(256, width);
            out.Put(1, width);
            ++width;
        }
        out.Put(code, width);
    };
    auto lookup = [&](uint32_t code, uint8_t c) -> int {
        const auto it = child.find(code << 8 | c);
        if (it == child.end()) return -1;
        const int x = it->second;
        // After a partial clear, a map entry may name a code that was freed or reused for another
        // string; comparing the prefix and suffix rejects it.
        return table.prefix[x] == code && table.suffix[x] == c ? x : -1;
    };
    int previous = -1;
    // i is advanced by the inner loop, which stops at the first byte that extends no known string.
    for (size_t i = 0; i < data.size();) {
        const auto first = static_cast<uint8_t>(data[i]);
        uint32_t code = first;
        for (++i; i < data.size(); ++i) {
            const int x = lookup(code, static_cast<uint8_t>(data[i]));
            if (x < 0) break;
            code = static_cast<uint32_t>(x);
        }
        emit(code);
        // The first code has no predecessor, so nothing is added for it. A full table takes no new
        // entry until it has been cleared.
        if (previous >= 0 && table.nextFree < 8192) {
            // The map is updated before Add, because Add moves nextFree on.
            child[static_cast<uint32_t>(previous) << 8 | first] = static_cast<uint16_t>(table.nextFree);
            table.Add(static_cast<uint32_t>(previous), first);
        }
        // On a full table, sub-code 2 is sent and the clear happens at once, so encoder and
        // decoder free the same leaf codes before the next entry is added.
        if (table.nextFree >= 8192) {
            out.Put(256, width);
            out.Put(2, width);
            table.PartialClear();
        }
        previous = static_cast<int>(code);
    }
    return out.Bytes();
}

// --- matches shared by reduce and implode -----------------------------------

struct Token {
    // Each token is either one literal byte, or a match that copies `length` bytes from `distance`
    // bytes back.
    int literal = -1;  // a byte, or -1 for a match
    int distance = 0;
    int length = 0;
};

// A greedy LZ77 parse. For each position, the earlier positions with the same next three bytes are
// candidates; up to 48 of the newest within maxDistance are compared byte by byte. The longest
// match that `usable` accepts becomes a match token if it is at least minLength long; otherwise
// the position becomes one literal. With fewer than three bytes left, only literals remain.
std::vector<Token> FindMatches(const std::string& data, int maxDistance, int minLength, int maxLength,
                               bool (*usable)(int distance, int length) = nullptr) {
    std::vector<Token> tokens;
    std::unordered_map<uint32_t, std::vector<int>> heads;
    auto key = [&](size_t p) {
        return static_cast<uint32_t>(static_cast<uint8_t>(data[p])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(data[p + 1])) << 8 | static_cast<uint8_t>(data[p + 2]);
    };
    for (size_t p = 0; p < data.size();) {
        int bestLength = 0, bestDistance = 0;
        if (p + 3 <= data.size()) {
            const auto& candidates = heads[key(p)];
            int tried = 0;
            // Candidates run from newest to oldest, so distance only grows; the first candidate
            // beyond maxDistance ends the search.
            for (auto it = candidates.rbegin(); it != candidates.rend() && tried < 48; ++it, ++tried) {
                const int distance = static_cast<int>(p) - *it;
                if (distance > maxDistance) break;
                int length = 0;
                // The compared bytes may overlap the current position, as LZ77 copies allow: at
                // distance 1, a run of one byte matches up to maxLength.
                while (length < maxLength && p + length < data.size() && data[p + length] == data[*it + length])
                    ++length;
                // The strict comparison keeps the nearest candidate among matches of equal length.
                if (length > bestLength && (!usable || usable(distance, length))) {
                    bestLength = length;
                    bestDistance = distance;
                }
            }
        }
        const size_t step = bestLength >= minLength ? static_cast<size_t>(bestLength) : 1;
        if (step > 1) tokens.push_back(Token{-1, bestDistance, bestLength});
        else tokens.push_back(Token{static_cast<uint8_t>(data[p]), 0, 0});
        // Every position that the token covers is added to heads, so later matches can start
        // inside an earlier match.
        for (size_t q = p; q < p + step; ++q)
            if (q + 3 <= data.size()) heads[key(q)].push_back(static_cast<int>(q));
        p += step;
    }
    return tokens;
}

// --- reduce: DLE-escaped matches, follower sets ------------------------------

std::string Reduce(const std::string& data, int factor, bool followerSets) {
    // The low bits of the second match byte that carry the length. Factor 1 gives 0x7F and factor
    // 4 gives 0x0F; the bits above them carry the high bits of the distance.
    const int mask = 0xFF >> factor;
    // usable must stay captureless to convert to the function pointer that FindMatches takes, so
    // it reads the factor through this static.
    static int currentFactor;
    currentFactor = factor;
    // V = 0 would read as an escaped DLE.
    auto usable = [](int distance, int length) { return !(length == 3 && distance <= 256) || currentFactor < 0; };
    // The farthest distance is 256 << factor, which is 4096 for factor 4. The longest match is
    // mask plus one extra byte of 255 plus 3, which is 385 for factor 1.
    const auto tokens = FindMatches(data, 256 << factor, 3, mask + 255 + 3, usable);
    std::vector<uint8_t> symbols;
    for (const Token& t : tokens) {
        if (t.literal >= 0) {
            symbols.push_back(static_cast<uint8_t>(t.literal));
            // A literal 144 is sent as 144 followed by 0.
            if (t.literal == 144) symbols.push_back(0);
            continue;
        }
        // Example for factor 2, distance 300, length 10: len is 7, high is 1 and mask is 63, so
        // the symbols are 144, then 1 << 6 | 7 = 71, then 299 & 0xFF = 43.
        const int len = t.length - 3;
        const int high = (t.distance - 1) >> 8;
        symbols.push_back(144);
        symbols.push_back(static_cast<uint8_t>(high << (8 - factor) | std::min(len, mask)));
        // A len that reaches mask fills the length field, and the rest of it follows in one more
        // byte.
        if (len >= mask) symbols.push_back(static_cast<uint8_t>(len - mask));
        symbols.push_back(static_cast<uint8_t>((t.distance - 1) & 0xFF));
    }
    // Each byte's most frequent followers, up to 24 of them.
    std::array<std::vector<uint8_t>, 256> sets;
    if (followerSets) {
        // For each symbol, counts how often each symbol follows it. The stream starts with 0 as
        // the previous symbol, as the coding loop below does.
        std::array<std::map<uint8_t, int>, 256> counts;
        uint8_t previous = 0;
        for (uint8_t s : symbols) {
            ++counts[previous][s];
            previous = s;
        }
        for (int v = 0; v < 256; ++v) {
            std::vector<std::pair<int, uint8_t>> byCount;
            for (const auto& [s, n] : counts[v]) byCount.push_back({-n, s});
            // Sorting by negative count puts the most frequent followers first, with ties broken
            // by the lower byte.
            std::sort(byCount.begin(), byCount.end());
            for (size_t i = 0; i < byCount.size() && i < 24; ++i) sets[v].push_back(byCount[i].second);
        }
    }
    BitWriter out;
    // The sets are written from byte 255 down to 0, each as a 6-bit count followed by its bytes;
    // without follower sets, every count is 0.
    for (int v = 255; v >= 0; --v) {
        out.Put(static_cast<uint32_t>(sets[v].size()), 6);
        for (uint8_t b : sets[v]) out.Put(b, 8);
    }
    uint8_t previous = 0;
    for (uint8_t s : symbols) {
        const auto& set = sets[previous];
        // A symbol whose predecessor has no set goes out as a plain 8-bit byte with no flag bit.
        if (set.empty()) {
            out.Put(s, 8);
        } else {
            const auto at = std::find(set.begin(), set.end(), s);
            // A symbol outside the set costs a flag bit 1 plus 8 bits. One inside costs a flag bit
            // 0 plus its index in just enough bits: 24 followers take 5 bits, 3 or 4 take 2, and
            // sets of 1 or 2 take 1 bit.
            if (at == set.end()) {
                out.Put(1, 1);
                out.Put(s, 8);
            } else {
                int bits = 1;
                if (set.size() > 2)
                    for (bits = 0; (1u << bits) < set.size(); ++bits) {
                    }
                out.Put(0, 1);
                out.Put(static_cast<uint32_t>(at - set.begin()), bits);
            }
        }
        previous = s;
    }
    return out.Bytes();
}

// --- implode: Shannon-Fano trees ---------------------------------------------

struct SfCode {
    // The code is stored reversed, so BitWriter's low-first Put sends its top bit first.
    uint16_t bits = 0;  // low `length` bits, in the order they are written
    int length = 0;
};

// Lengths given as runs of at most 16 values, then the codes: sorted by
// length, assigned from the longest up, and read from the top bit down.
std::vector<SfCode> WriteTree(BitWriter& out, const std::vector<int>& lengths) {
    // Each run byte holds count-1 in its high four bits and length-1 in its low four, which caps a
    // run at 16 values and a length at 16.
    std::vector<std::pair<int, int>> runs;  // (count, length)
    for (int l : lengths) {
        if (!runs.empty() && runs.back().second == l && runs.back().first < 16) ++runs.back().first;
        else runs.push_back({1, l});
    }
    // The first byte holds the number of run bytes minus one.
    out.Put(static_cast<uint32_t>(runs.size() - 1), 8);
    for (const auto& [count, length] : runs) out.Put(static_cast<uint32_t>((count - 1) << 4 | (length - 1)), 8);
    std::vector<int> order(lengths.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // The stable sort keeps values of equal length in value order. Walking it backwards assigns
    // codes from the longest length up, starting at 0; each code is the previous one plus 2^(16 -
    // previous length). For example, the first value of length 7 gets code 0, and the next gets
    // 512, whose top 7 bits are 0000001.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lengths[a] < lengths[b]; });
    std::vector<SfCode> codes(lengths.size());
    uint16_t code = 0, increment = 0;
    int last = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        code = static_cast<uint16_t>(code + increment);
        if (lengths[*it] != last) {
            last = lengths[*it];
            increment = static_cast<uint16_t>(1u << (16 - last));
        }
        SfCode& c = codes[*it];
        c.length = last;
        // Copies the top `last` bits of the 16-bit code into c.bits in reverse order.
        for (int b = 0; b < last; ++b) c.bits |= static_cast<uint16_t>(((code >> (15 - b)) & 1) << b);
    }
    return codes;
}

// Complete trees with three bit lengths each.
std::vector<int> TreeLengths(int values) {
    std::vector<int> lengths(values);
    const int base = values == 256 ? 7 : 5;
    // The first quarter of the values gets base bits, the second quarter base+1, and the rest
    // base+2. The Kraft sum 1/2 + 1/4 + 1/4 = 1 makes the tree complete: for 64 values, 16 codes
    // of 5 bits, 16 of 6 and 32 of 7.
    for (int i = 0; i < values; ++i) lengths[i] = i < values / 4 ? base : i < values / 2 ? base + 1 : base + 2;
    return lengths;
}

// The literal tree is written only when literalTree is set, then the length and distance trees. A
// literal is a 1 bit followed by its tree code or 8 raw bits. A match is a 0 bit, the low distance
// bits raw (7 with the 8K dictionary, 6 with 4K), the high distance bits through the distance
// tree, then the length through the length tree.
std::string ImplodeTokens(const std::vector<Token>& tokens, bool bigDictionary, bool literalTree) {
    const int lowBits = bigDictionary ? 7 : 6;
    const int minLength = literalTree ? 3 : 2;
    BitWriter out;
    std::vector<SfCode> literals;
    if (literalTree) literals = WriteTree(out, TreeLengths(256));
    const auto lengths = WriteTree(out, TreeLengths(64));
    const auto distances = WriteTree(out, TreeLengths(64));
    auto put = [&](const SfCode& c) { out.Put(c.bits, c.length); };
    for (const Token& t : tokens) {
        if (t.literal >= 0) {
            out.Put(1, 1);
            if (literalTree) put(literals[t.literal]);
            else out.Put(static_cast<uint32_t>(t.literal), 8);
            continue;
        }
        const int d = t.distance - 1;
        out.Put(0, 1);
        out.Put(static_cast<uint32_t>(d & ((1 << lowBits) - 1)), lowBits);
        // d >> lowBits stays below 64 in both dictionaries: 8191 >> 7 and 4095 >> 6 are both 63.
        put(distances[d >> lowBits]);
        const int len = t.length - minLength;
        put(lengths[std::min(len, 63)]);
        // Example: length 300 with the literal tree gives len 297, so code 63 is sent and an extra
        // byte of 234 follows.
        if (len >= 63) out.Put(static_cast<uint32_t>(len - 63), 8);
    }
    return out.Bytes();
}

std::string Implode(const std::string& data, bool bigDictionary, bool literalTree) {
    const int minLength = literalTree ? 3 : 2;
    // The longest length is minLength + 63 + 255, the most that code 63 plus one extra byte can
    // state: 321 with the literal tree.
    const auto tokens = FindMatches(data, bigDictionary ? 8192 : 4096, 3, minLength + 63 + 255);
    return ImplodeTokens(tokens, bigDictionary, literalTree);
}

// --- a one-entry archive -----------------------------------------------------

void Put16(std::string& s, uint32_t v) {
    // Little-endian, as the ZIP headers store their numbers.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// The register starts at all ones and is inverted at the end, as the ZIP CRC-32 is defined.
uint32_t Crc(const std::string& data) {
    uint32_t crc = 0xFFFFFFFF;
    UpdateCrc32Buffer(crc, data.data(), data.size());
    return ~crc;
}

struct Entry {
    uint16_t method;
    uint16_t flags;
    std::string packed;
    std::string original;
    // Tests that cut or damage the packed data keep the full size here, so the headers promise
    // more output than the data yields.
    uint32_t declaredSize;  // uncompressed size in the headers
};

// Writes one archive: a local header at offset 0 followed by the name and the packed data, then a
// single central header, then the end record pointing at it. There are no extra fields and no
// comments.
std::string WriteZip(const std::string& name, const Entry& e) {
    const std::string file = Join(FreshDir("legacy-" + name), name + ".zip");
    auto common = [&](std::string& s) {
        Put16(s, 10);  // version needed: 1.0
        Put16(s, e.flags);
        Put16(s, e.method);
        Put16(s, 0x6000);  // 12:00
        Put16(s, 0x5A21);  // 2025-01-01
        Put32(s, Crc(e.original));
        Put32(s, static_cast<uint32_t>(e.packed.size()));
        Put32(s, e.declaredSize);
        Put16(s, static_cast<uint32_t>(name.size()));
        Put16(s, 0);
    };
    std::string zip;
    Put32(zip, 0x04034B50);
    common(zip);
    zip += name + e.packed;
    const size_t central = zip.size();
    Put32(zip, 0x02014B50);
    // In the central header, the version made by (2.0) comes before the fields it shares with the
    // local header.
    Put16(zip, 20);
    common(zip);
    Put16(zip, 0);   // comment
    Put16(zip, 0);   // disk
    Put16(zip, 0);   // internal attributes
    Put32(zip, 0);   // external attributes
    Put32(zip, 0);   // local header offset
    zip += name;
    const size_t centralSize = zip.size() - central;
    Put32(zip, 0x06054B50);
    // The two 16-bit disk numbers are both 0, and one entry is recorded, both on this disk and in
    // total.
    Put32(zip, 0);
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, static_cast<uint32_t>(centralSize));
    Put32(zip, static_cast<uint32_t>(central));
    Put16(zip, 0);
    WriteAll(file, zip);
    return file;
}

Entry MakeEntry(uint16_t method, uint16_t flags, const std::string& packed, const std::string& original) {
    return Entry{method, flags, packed, original, static_cast<uint32_t>(original.size())};
}

// Text, noise that fills the shrink table fast, then text again.
std::string Sample() { return TextBytes(40000) + NoiseBytes(30000) + TextBytes(25000) + std::string(3000, '\x90'); }

// Writes the archive, extracts entry 0 and compares it with the original, then tests all entries.
// Outside Windows, when asked, Info-ZIP's unzip -t must also exit with 0.
void ExpectExtractsAndTests(const std::string& name, const Entry& e, bool infoZipChecks) {
    const std::string zip = WriteZip(name, e);
    auto archive = OpenZip(zip);
    ASSERT_EQ(1, archive->Count());
    EXPECT_TRUE(ExtractToString(*archive, 0) == e.original) << name;
    TestAll(*archive);
#if !defined(_WIN32)
    if (infoZipChecks) {
        std::string log;
        EXPECT_EQ(0, Shell("unzip -t " + Quote(zip), &log)) << name << "\n" << log;
    }
#else
    static_cast<void>(infoZipChecks);
#endif
}

TEST(LegacyMethods, ShrunkEntryWithWidthChangesAndPartialClears) {
    const std::string data = Sample();
    ExpectExtractsAndTests("shrunk", MakeEntry(1, 0, Shrink(data), data), true);
    ExpectExtractsAndTests("shrunk-empty", MakeEntry(1, 0, Shrink(""), ""), true);
    ExpectExtractsAndTests("shrunk-one", MakeEntry(1, 0, Shrink("x"), "x"), true);
}

// A code equal to the next free one is the previous string and its first
// byte; a control sub-code other than 1 and 2 is ignored.
TEST(LegacyMethods, ShrunkCodeNotYetDefinedAndUnknownSubCode) {
    BitWriter out;
    // Trace: 97 gives "a"; 257 is the next free code, so it means "a" plus "a"; 256 then 7 is
    // ignored; 258 is then the next free code, so it means "aa" plus "a". Together they give six
    // "a".
    for (uint32_t code : {97u, 257u, 256u, 7u, 258u}) out.Put(code, 9);
    ExpectExtractsAndTests("kwkwk", MakeEntry(1, 0, out.Bytes(), "aaaaaa"), false);
}

TEST(LegacyMethods, ImplodedEntriesWithBothDictionariesAndTreeCounts) {
    const std::string data = Sample();
    for (bool big : {false, true})
        for (bool literalTree : {false, true}) {
            // A flags value of 2 selects the 8K dictionary and 4 the literal tree, matching what
            // Implode is given.
            const uint16_t flags = static_cast<uint16_t>((big ? 2 : 0) | (literalTree ? 4 : 0));
            const std::string name = std::string("imploded-") + (big ? "8k" : "4k") + (literalTree ? "-3" : "-2");
            ExpectExtractsAndTests(name, MakeEntry(6, flags, Implode(data, big, literalTree), data), true);
        }
}

// A match reaching before the start of the output copies zeros; a length
// of 63 takes eight more bits.
TEST(LegacyMethods, ImplodedMatchBeforeStartAndLongLength) {
    // Trace: the first match reaches 10 bytes before any output and yields five zeros; then "x"
    // follows; then a copy from distance 1 repeats it 300 times, giving 301 "x". The length 300
    // takes the extra byte.
    const std::vector<Token> tokens = {{-1, 10, 5}, {'x', 0, 0}, {-1, 1, 300}};
    const std::string expected = std::string(5, '\0') + std::string(301, 'x');
    ExpectExtractsAndTests("imploded-zeros", MakeEntry(6, 4, ImplodeTokens(tokens, false, true), expected), true);
}

TEST(LegacyMethods, ReducedEntriesWithEveryFactor) {
    const std::string data = Sample();
    for (int factor = 1; factor <= 4; ++factor)
        for (bool sets : {false, true}) {
            const std::string name = "reduced-" + std::to_string(factor) + (sets ? "-sets" : "-plain");
            // Factors 1 to 4 are methods 2 to 5.
            ExpectExtractsAndTests(name, MakeEntry(static_cast<uint16_t>(factor + 1), 0, Reduce(data, factor, sets), data),
                                   false);
        }
}

// Factor 4 reaches 4,096 bytes back, also beyond 32 KiB of output.
TEST(LegacyMethods, ReducedFarMatchBeyondTheWindowStart) {
    std::string data = NoiseBytes(36000, 7);
    // Copies 600 bytes from 4096 back, so the match distance is exactly 4096, the factor-4 limit
    // (256 << 4), at a position past 32 KiB of output.
    data += data.substr(data.size() - 4096, 600);
    ExpectExtractsAndTests("reduced-far", MakeEntry(5, 0, Reduce(data, 4, false), data), false);
}

// `packed` encrypted with `password`.  The encryption header is random, so
// one wrong password in 256 passes its check byte (the entry then fails its
// CRC instead): it is sealed again until every one of `wrong` fails the check.
std::string SealRefusing(const std::string& packed, const std::string& password, uint32_t check,
                         const std::vector<std::string>& wrong) {
    // Each wrong password passes the check byte with a chance of about 1 in 256 per seal, so few
    // rounds are needed.
    for (;;) {
        TMemoryStream sealed;
        {
            // The inner block ends the encrypting stream before sealed is read.
            TAbDfEncryptStream encrypt(sealed, password, check);
            encrypt.WriteBuffer(packed.data(), static_cast<int32_t>(packed.size()));
        }
        const std::string bytes(reinterpret_cast<const char*>(sealed.Memory()), static_cast<size_t>(sealed.Size()));
        const bool allRefused = std::all_of(wrong.begin(), wrong.end(), [&](const std::string& candidate) {
            TMemoryStream source;
            source.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
            source.SetPosition(0);
            TAbDfDecryptStream decrypt(source, candidate, check);
            return !decrypt.CheckHeader();
        });
        if (allRefused) return bytes;
    }
}

// An encrypted entry: the right password decodes it, wrong ones end in
// EAbZipInvalidPassword after the retries.
TEST(LegacyMethods, EncryptedImplodedEntry) {
    const std::string data = TextBytes(30000);
    const std::string packed = Implode(data, true, true);
    const std::string bytes = SealRefusing(packed, "secret", Crc(data), {"wrong", "still wrong"});
    // Flag 1 marks the entry as encrypted; 6 is the 8K dictionary with the literal tree, as
    // Implode(data, true, true) packs it.
    const std::string zip = WriteZip("encrypted", MakeEntry(6, 6 | 1, bytes, data));
    auto archive = OpenZip(zip);
    archive->Password = "secret";
    EXPECT_TRUE(ExtractToString(*archive, 0) == data);
    TestAll(*archive);
    archive->Password = "wrong";
    // The handler always answers "still wrong", so every retry fails; afterwards the archive's
    // Password is still the preset one.
    int asked = 0;
    archive->OnNeedPassword = [&](TAbArchive*, std::string& password) {
        ++asked;
        password = "still wrong";
    };
    EXPECT_THROW(ExtractToString(*archive, 0), EAbZipInvalidPassword);
    EXPECT_GT(asked, 0);
    EXPECT_EQ("wrong", archive->Password);
#if !defined(_WIN32)
    std::string log;
    EXPECT_EQ(0, Shell("unzip -t -P secret " + Quote(zip), &log)) << log;
#endif
}

// Cut, damaged and random data, and sizes that promise more than there is:
// each ends with an error (a CRC or size failure, or a read error), never
// with a hang or a sanitizer report.
TEST(LegacyMethods, DamagedDataFailsCleanly) {
    const std::string data = TextBytes(20000) + NoiseBytes(5000);
    struct Variant {
        uint16_t method, flags;
        std::string packed;
    };
    std::vector<Variant> variants = {{1, 0, Shrink(data)},         {2, 0, Reduce(data, 1, true)},
                                     {5, 0, Reduce(data, 4, false)}, {6, 0, Implode(data, false, false)},
                                     {6, 6, Implode(data, true, true)}};
    int cases = 0;
    for (const Variant& v : variants) {
        // Four damaged forms per variant: the first half, the first 3 bytes, 3000 noise bytes
        // seeded by method and flags, and a copy with every 997th byte from offset 17 flipped.
        std::vector<std::string> damaged = {v.packed.substr(0, v.packed.size() / 2), v.packed.substr(0, 3),
                                            NoiseBytes(3000, v.method * 31u + v.flags)};
        std::string flipped = v.packed;
        for (size_t i = 17; i < flipped.size(); i += 997) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
        damaged.push_back(flipped);
        for (const std::string& packed : damaged) {
            // The headers keep the CRC and size of the full data, so cut data promises more than
            // it holds.
            Entry e{v.method, v.flags, packed, data, static_cast<uint32_t>(data.size())};
            const std::string zip = WriteZip("damaged" + std::to_string(cases++), e);
            auto archive = OpenZip(zip);
            EXPECT_THROW(ExtractToString(*archive, 0), EAbException) << v.method << " case " << cases;
            EXPECT_THROW(TestAll(*archive), EAbException) << v.method << " case " << cases;
        }
    }
    // A shrunk chain that keeps returning to an undefined code: an entry of
    // codes that all name themselves.
    BitWriter loops;
    loops.Put(65, 9);
    // Code 300 is neither defined nor the next free code (257 after the single literal), and it
    // repeats 2000 times.
    for (int i = 0; i < 2000; ++i) loops.Put(300, 9);
    Entry e{1, 0, loops.Bytes(), data, static_cast<uint32_t>(data.size())};
    auto archive = OpenZip(WriteZip("loops", e));
    EXPECT_THROW(ExtractToString(*archive, 0), EAbException);
}

TEST(LegacyMethods, CompressedSizeBeyondTheArchiveIsAReadError) {
    const std::string data = TextBytes(5000);
    Entry e = MakeEntry(6, 0, Implode(data, false, false), data);
    // The sizes promise 1 MiB; the data ends with the stream.
    const uint32_t big = 1u << 20;
    TMemoryStream in;
    in.WriteBuffer(e.packed.data(), static_cast<int32_t>(e.packed.size()));
    in.SetPosition(0);
    TMemoryStream out;
    // The helper decodes straight from the stream with no archive headers, so the declared sizes
    // below are all it knows about the entry.
    TAbUnzipHelper helper(in, nullptr, out);
    helper.CompressionMethod = 6;
    helper.CompressedSize = static_cast<int32_t>(big);
    helper.UncompressedSize = static_cast<int32_t>(big);
    // Only the packed bytes are in `in`, so decoding toward 1 MiB runs past the end of the stream.
    EXPECT_THROW(helper.Execute(), EAbReadError);
}

}  // namespace
