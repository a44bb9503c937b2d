// TAbUnzipHelper: the decoders of shrunk, reduced and imploded ZIP entries
// and the bit input and buffered output they share.
#include "archive/AbUnzLegacy.h"

#include <algorithm>

#include "archive/AbExcept.h"
#include "archive/AbSWStm.h"
#include "archive/AbUtils.h"
#include "deflate/AbDfBase.h"
#include "deflate/AbZipCry.h"

namespace kq {

namespace {

// Input is taken from the archive in pieces of at most 4096 bytes; output collects up to 32768
// bytes before it is written to writer_ and added to the CRC.
constexpr size_t InputBufferSize = 4096;
constexpr size_t OutputBufferSize = 32768;
// The 12 bytes the decoder checks before the data; they count in CompressedSize but are no part of
// the compressed stream.
constexpr int64_t EncryptionHeaderSize = 12;

// Shrink tables.
constexpr int ShrinkTableSize = 8192;
// Marks an unused slot in the shrink prefix table; no code of an 8192-slot table can equal it.
constexpr uint16_t FreeCode = 0xFFFF;
// Code 256 is an escape: the next code, at the current width, is a command (1 widens codes by a
// bit, 2 clears partly).
constexpr uint32_t ShrinkControlCode = 256;
// Codes 0 to 255 are single bytes and 256 is the escape, so strings the decoder learns start at
// 257.
constexpr int ShrinkFirstFreeCode = 257;
constexpr int ShrinkMaxWidth = 13;
// One more than the table size: a chain walk that reaches this depth can only be a loop in damaged
// data.
constexpr size_t ShrinkStackSize = 8193;

// Reduce follower sets.
constexpr int MaxFollowers = 32;
constexpr uint8_t Dle = 144;

// Implode trees.
constexpr int MaxCodeLength = 16;

// Reverses the bit order of all 16 bits, e.g. 0x0001 becomes 0x8000: tree codes are built high bit
// first, but ReadBits hands bits low first.
uint16_t Reverse16(uint16_t value) {
    uint16_t result = 0;
    for (int i = 0; i < 16; ++i) {
        result = static_cast<uint16_t>((result << 1) | (value & 1));
        value = static_cast<uint16_t>(value >> 1);
    }
    return result;
}

// Bits for an index into a follower set of count members.
int FollowerIndexBits(int count) {
    // One bit for sets of 1 or 2, otherwise the bits of count-1: count 3 gives 2 bits, 5 gives 3,
    // 32 gives 5.
    if (count <= 2) return 1;
    int bits = 0;
    for (int v = count - 1; v > 0; v >>= 1) ++bits;
    return bits;
}

}  // namespace

// Keeps references only, so both streams must outlive the helper; decoder may be null, and then
// the entry is read unencrypted.
TAbUnzipHelper::TAbUnzipHelper(TStream& input, TAbZDecoder* decoder, TStream& output)
    : input_(input), decoder_(decoder), output_(output) {}

// Repeats of the same percent are dropped; an abort the handler sets surfaces as EAbUserAbort from
// whatever write or flush called this.
void TAbUnzipHelper::DoProgress(int percent) {
    if (!OnProgress || percent == lastPercent_) return;
    lastPercent_ = percent;
    bool abort = false;
    OnProgress(static_cast<uint8_t>(percent), abort);
    if (abort) throw EAbUserAbort();
}

uint32_t TAbUnzipHelper::Execute() {
    outBuf_.assign(OutputBufferSize, 0);
    inBuf_.assign(InputBufferSize, 0);
    outPos_ = 0;
    bytesSent_ = 0;
    crc_ = 0xFFFFFFFF;
    inCount_ = inIndex_ = 0;
    eof_ = false;
    bitsLeft_ = 0;
    // Read as unsigned, so a size stored above 2 GiB in the int32 field is not taken as negative.
    inputLeft_ = static_cast<uint32_t>(CompressedSize);

    std::unique_ptr<TabSlidingWindowStream> window;
    // Methods 2 to 6 copy from earlier output, which ByteAt reads back through writer_; shrink
    // never reads back and writes to output directly.
    if (CompressionMethod >= 2 && CompressionMethod <= 6) window = std::make_unique<TabSlidingWindowStream>(output_);
    writer_ = window ? static_cast<TStream*>(window.get()) : &output_;
    try {
        if (decoder_) {
            decoder_->CheckPasswordHeader();
            // The check consumed the encryption header, so its 12 bytes leave the count; the clamp
            // keeps a size under 12 from going negative.
            inputLeft_ = std::max<int64_t>(0, inputLeft_ - EncryptionHeaderSize);
        }
        switch (CompressionMethod) {
            case 1: Unshrink(); break;
            case 2:
            case 3:
            case 4:
            case 5: Unreduce(); break;
            case 6: Explode(); break;
            default: throw EAbZipInvalidMethod();
        }
        // The helper's buffer goes into writer_ first, then the window passes it on to output; the
        // reverse order would leave the last bytes unwritten.
        FlushOutput();
        if (window) window->Flush();
    } catch (...) {
        // What was decoded stays written; a second failure while writing it
        // out must not hide the first.
        try {
            FlushOutput();
            if (window) window->Flush();
        } catch (...) {
        }
        throw;
    }
    // crc_ started at all ones; inverting it at the end gives the standard CRC-32 of the bytes
    // written.
    return ~crc_;
}

// --- input -------------------------------------------------------------------

void TAbUnzipHelper::ReadNextInput() {
    // Running out of compressed bytes is not an error here: eof_ is set and the decoder ends the
    // entry.
    if (inputLeft_ <= 0) {
        eof_ = true;
        return;
    }
    int64_t want = std::min<int64_t>(InputBufferSize, inputLeft_);
    // A spanned entry must end within the current volume, so an empty remainder of the stream is a
    // broken set.
    if (Spanned) {
        const int64_t inStream = input_.Size() - input_.Position();
        if (inStream <= 0) throw EAbZipBadSpanStream();
        want = std::min(want, inStream);
    }
    const int32_t got = input_.Read(inBuf_.data(), static_cast<int32_t>(want));
    // Compressed bytes are still due, so a read that yields nothing means the archive is cut
    // short.
    if (got <= 0) throw EAbReadError();
    // Bytes are decrypted in place before any bit of them is taken.
    if (decoder_) decoder_->DecodeBuffer(inBuf_.data(), got);
    inputLeft_ -= got;
    inCount_ = static_cast<size_t>(got);
    inIndex_ = 0;
}

// Bits low first.  Past the end of the input the bits read are zeros and
// the end-of-input flag is set; every decoder checks it after reading.
uint32_t TAbUnzipHelper::ReadBits(int count) {
    // E.g. byte 0b10110101 and count 3 give 0b101 = 5, leaving 0b10110 with 5 bits; a following
    // count 4 gives 0b0110 = 6.
    uint32_t result = 0;
    int done = 0;
    while (done < count) {
        if (bitsLeft_ == 0) {
            if (inIndex_ >= inCount_) ReadNextInput();
            if (eof_) return result;
            curByte_ = inBuf_[inIndex_++];
            bitsLeft_ = 8;
        }
        const int take = std::min(count - done, bitsLeft_);
        result |= static_cast<uint32_t>(curByte_ & ((1u << take) - 1)) << done;
        curByte_ = static_cast<uint8_t>(curByte_ >> take);
        bitsLeft_ -= take;
        done += take;
    }
    return result;
}

// --- output ------------------------------------------------------------------

// Bytes beyond the entry's uncompressed size are never written.
void TAbUnzipHelper::WriteByte(uint8_t value) {
    if (OutputDone()) return;
    outBuf_[outPos_++] = value;
    // Flushing at the last byte writes the entry's end at once and lets progress reach 100.
    if (outPos_ == outBuf_.size() || OutputDone()) FlushOutput();
}

void TAbUnzipHelper::FlushOutput() {
    if (outPos_ > 0) {
        writer_->WriteBuffer(outBuf_.data(), static_cast<int32_t>(outPos_));
        UpdateCrc32Buffer(crc_, outBuf_.data(), outPos_);
        bytesSent_ += static_cast<int64_t>(outPos_);
        outPos_ = 0;
    }
    // Called on every flush, also an empty one from Execute; DoProgress drops repeats.
    DoProgress(PercentOf(bytesSent_, Uncompressed()));
}

// An earlier output byte; before the start of the output there are zeros.
uint8_t TAbUnzipHelper::ByteAt(int64_t position) {
    // A distance longer than the output so far reads zeros.
    if (position < 0) return 0;
    // CopyBack always asks for a position below OutputCount, so a byte not yet flushed lies in
    // outBuf_ at its offset from bytesSent_.
    if (position >= bytesSent_) return outBuf_[static_cast<size_t>(position - bytesSent_)];
    // An older byte is read back from writer_: everything is flushed first, and the position is
    // put back to the end so the next write appends.
    FlushOutput();
    const int64_t end = writer_->Position();
    writer_->SetPosition(position);
    uint8_t value = 0;
    writer_->ReadBuffer(&value, 1);
    writer_->SetPosition(end);
    return value;
}

// Copies length bytes one at a time from distance bytes back, so a copy may
// overlap what it writes.
void TAbUnzipHelper::CopyBack(int64_t distance, int64_t length) {
    // With distance 1 after an 'a', length 4 writes "aaaa": each byte is read after the one before
    // it was written.
    for (int64_t i = 0; i < length && !OutputDone(); ++i) WriteByte(ByteAt(OutputCount() - distance));
}

// --- shrunk ------------------------------------------------------------------

void TAbUnzipHelper::Unshrink() {
    std::vector<uint16_t> prefix(ShrinkTableSize, FreeCode);
    std::vector<uint8_t> suffix(ShrinkTableSize, 0);
    std::vector<uint8_t> stack;
    stack.reserve(ShrinkStackSize);
    // Single-byte codes get prefix 0 only so they do not count as free; the chain walk stops below
    // 257 and never follows it.
    for (int c = 0; c < 256; ++c) {
        prefix[c] = 0;
        suffix[c] = static_cast<uint8_t>(c);
    }
    int width = 9;
    int nextFree = ShrinkFirstFreeCode;

    // Leaves (codes no other code names as its prefix) are freed; the next
    // free code becomes the lowest free one.
    auto partialClear = [&]() {
        // Every used code from 257 is marked, any code another code names as prefix is unmarked,
        // and the rest are freed. E.g. 257 ('a'+'b') and 258 (257+'c'): 257 is a parent and stays,
        // 258 is freed, nextFree becomes 258.
        std::vector<bool> marked(ShrinkTableSize, false);
        for (int c = ShrinkFirstFreeCode; c < nextFree; ++c) marked[c] = prefix[c] != FreeCode;
        for (int c = ShrinkFirstFreeCode; c < nextFree; ++c) {
            if (prefix[c] == FreeCode) continue;
            const int parent = prefix[c];
            if (parent >= ShrinkFirstFreeCode && parent < ShrinkTableSize) marked[parent] = false;
        }
        for (int c = ShrinkFirstFreeCode; c < nextFree; ++c)
            if (marked[c]) prefix[c] = FreeCode;
        nextFree = ShrinkFirstFreeCode;
        while (nextFree < ShrinkTableSize && prefix[nextFree] != FreeCode) ++nextFree;
    };

    // The first code is written as a byte; it also starts the string the next code extends.
    uint32_t code = ReadBits(width);
    if (eof_) return;
    uint8_t lead = static_cast<uint8_t>(code & 0xFF);
    WriteByte(lead);
    uint32_t previous = code;

    while (!eof_ && !OutputDone()) {
        code = ReadBits(width);
        // Escapes may follow one another; widening stops at 13 bits, and commands other than 1 and
        // 2 are read and ignored.
        while (code == ShrinkControlCode && !eof_) {
            const uint32_t sub = ReadBits(width);
            if (sub == 1 && width < ShrinkMaxWidth) ++width;
            else if (sub == 2) partialClear();
            code = ReadBits(width);
        }
        if (eof_) break;

        // The chain walk overwrites code, but the next table entry must extend the code as it came
        // in.
        const uint32_t incoming = code;
        stack.clear();
        // A code not defined yet is the previous string and its first byte.
        if (prefix[code] == FreeCode) {
            stack.push_back(lead);
            code = previous;
        }
        // Walks to the root byte, stacking suffixes last first; the stack bound ends a chain that
        // loops.
        while (code >= ShrinkFirstFreeCode && stack.size() < ShrinkStackSize) {
            // A slot freed by a partial clear inside the chain reads the same way as an undefined
            // code.
            if (prefix[code] == FreeCode) {
                stack.push_back(lead);
                code = previous;
            } else {
                stack.push_back(suffix[code]);
                code = prefix[code];
            }
        }
        // A chain longer than any string the table can hold loops: the data
        // is damaged and the entry ends here.
        if (code >= ShrinkFirstFreeCode) break;

        // The root is the string's first byte, written before the stacked bytes in reverse; it
        // becomes lead for the next code.
        lead = suffix[code];
        WriteByte(lead);
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) WriteByte(*it);

        // The new string is the previous one plus this string's first byte; a full table takes
        // none, and nextFree skips slots a partial clear left in use.
        if (nextFree < ShrinkTableSize) {
            prefix[nextFree] = static_cast<uint16_t>(previous);
            suffix[nextFree] = lead;
            while (nextFree < ShrinkTableSize && prefix[nextFree] != FreeCode) ++nextFree;
        }
        previous = incoming;
    }
}

// --- reduced -----------------------------------------------------------------

void TAbUnzipHelper::Unreduce() {
    // Methods 2 to 5 give factors 1 to 4, the bits the back-reference distance takes from the
    // length byte.
    const int factor = CompressionMethod - 1;
    struct FollowerSet {
        int declared = 0;  // as the data says, up to 63
        int kept = 0;      // at most MaxFollowers
        uint8_t bytes[MaxFollowers] = {};
    };
    // One follower set for each byte value, stored from 255 down to 0: a 6-bit count, then that
    // many bytes.
    std::vector<FollowerSet> sets(256);
    for (int v = 255; v >= 0 && !eof_; --v) {
        FollowerSet& set = sets[v];
        set.declared = static_cast<int>(ReadBits(6));
        for (int j = 0; j < set.declared; ++j) {
            const auto b = static_cast<uint8_t>(ReadBits(8));
            // All declared bytes are read to stay aligned with the data; only the first 32 are
            // kept.
            if (j < MaxFollowers) set.bytes[set.kept++] = b;
        }
    }

    // The length field is the low 8-factor bits of the byte after DLE.
    const uint32_t lengthMask = 0xFFu >> factor;  // 0x7F, 0x3F, 0x1F, 0x0F
    uint8_t previous = 0;
    int state = 0;
    uint32_t v = 0;
    uint32_t length = 0;
    while (!eof_ && !OutputDone()) {
        const FollowerSet& set = sets[previous];
        uint8_t symbol = 0;
        // An empty set, or a 1 bit, means a plain 8-bit byte follows; otherwise an index into the
        // set of the last byte decoded.
        if (set.declared == 0 || ReadBits(1) == 1) {
            symbol = static_cast<uint8_t>(ReadBits(8));
        } else {
            const uint32_t index = ReadBits(FollowerIndexBits(set.declared));
            // An index past the bytes kept decodes to 0 instead of reading beyond the set.
            symbol = index < static_cast<uint32_t>(set.kept) ? set.bytes[index] : 0;
        }
        if (eof_) break;
        previous = symbol;

        // 0 plain bytes, 1 after DLE, 2 an extra length byte follows, 3 the distance byte follows.
        switch (state) {
            case 0:
                if (symbol == Dle) state = 1;
                else WriteByte(symbol);
                break;
            case 1:
                // DLE followed by 0 stands for the byte 144 itself.
                if (symbol == 0) {
                    WriteByte(Dle);
                    state = 0;
                } else {
                    v = symbol;
                    length = v & lengthMask;
                    // A length field of all ones means the next byte adds to it.
                    state = length == lengthMask ? 2 : 3;
                }
                break;
            case 2:
                length += symbol;
                state = 3;
                break;
            default: {
                // E.g. factor 1, v = 0x85 and symbol 0x10: length 5, high bits 0x85 >> 7 = 1,
                // distance 256 + 16 + 1 = 273, and 8 bytes are copied.
                const int64_t distance = static_cast<int64_t>(v >> (8 - factor)) * 256 + symbol + 1;
                CopyBack(distance, static_cast<int64_t>(length) + 3);
                state = 0;
                break;
            }
        }
    }
}

// --- imploded ----------------------------------------------------------------

// Bit lengths come as runs; values beyond the tree's size are ignored and
// values not described get no code.
std::vector<TAbUnzipHelper::SfEntry> TAbUnzipHelper::ReadTree(int valueCount) {
    std::vector<SfEntry> tree(static_cast<size_t>(valueCount));
    for (int i = 0; i < valueCount; ++i) tree[i] = SfEntry{0, 0, static_cast<uint16_t>(i)};
    // A count of run bytes less one, then runs: high nibble count-1, low nibble bit length-1, so
    // 0x23 gives three values of length 4.
    const int bytes = static_cast<int>(ReadBits(8)) + 1;
    int next = 0;
    for (int i = 0; i < bytes && !eof_; ++i) {
        const uint32_t run = ReadBits(8);
        const int count = static_cast<int>(run >> 4) + 1;
        const auto length = static_cast<uint8_t>((run & 0x0F) + 1);
        for (int k = 0; k < count && next < valueCount; ++k) tree[next++].length = length;
    }
    // The stable sort keeps value order within a length. Codes go from the longest length up, each
    // adding 2^(16-length) left-aligned: B and A of length 2 and C of length 1 give B=00, A=01,
    // C=1. Length 0 sorts first and never matches, as DecodeSymbol starts at 1.
    std::stable_sort(tree.begin(), tree.end(),
                     [](const SfEntry& a, const SfEntry& b) { return a.length < b.length; });
    uint16_t code = 0;
    uint16_t increment = 0;
    int lastLength = 0;
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        code = static_cast<uint16_t>(code + increment);
        if (it->length != lastLength) {
            lastLength = it->length;
            increment = static_cast<uint16_t>(1u << (16 - lastLength));
        }
        it->code = Reverse16(code);
    }
    return tree;
}

// Reads bits until they match a code of exactly that length; 0 when none
// of the sixteen lengths matches.
uint32_t TAbUnzipHelper::DecodeSymbol(const std::vector<SfEntry>& tree) {
    // Each new bit lands above the earlier ones, matching the reversed codes; sorted entries let
    // the scan skip shorter lengths.
    uint32_t bits = 0;
    auto entry = tree.begin();
    for (int length = 1; length <= MaxCodeLength; ++length) {
        bits |= ReadBits(1) << (length - 1);
        if (eof_) return 0;
        while (entry != tree.end() && entry->length < length) ++entry;
        for (auto e = entry; e != tree.end() && e->length == length; ++e)
            if (e->code == bits) return e->value;
    }
    // No match decodes as value 0.
    return 0;
}

void TAbUnzipHelper::Explode() {
    // With the 8 KiB dictionary 7 low distance bits come plain, otherwise 6; the distance tree
    // gives the high bits.
    const int lowBits = DictionarySize == 8192 ? 7 : 6;
    const bool literalTree = ShannonFanoTreeCount == 3;
    // Without a literal tree the shortest match is 2 bytes, with one 3.
    const int minMatch = literalTree ? 3 : 2;
    std::vector<SfEntry> literals;
    // Trees come in this order: literals when present, then lengths, then distances.
    if (literalTree) literals = ReadTree(256);
    const std::vector<SfEntry> lengths = ReadTree(64);
    const std::vector<SfEntry> distances = ReadTree(64);

    while (!eof_ && !OutputDone()) {
        // A 1 bit starts a literal, a 0 bit a copy.
        if (ReadBits(1) == 1) {
            const uint32_t literal = literalTree ? DecodeSymbol(literals) : ReadBits(8);
            if (eof_) break;
            WriteByte(static_cast<uint8_t>(literal));
            continue;
        }
        const uint32_t low = ReadBits(lowBits);
        const uint32_t high = DecodeSymbol(distances);
        // E.g. 8 KiB, low 5 and high 2 give (2 << 7) | 5 = 261, copied from 262 bytes back.
        const uint32_t distance = (high << lowBits) | low;
        uint32_t length = DecodeSymbol(lengths);
        // Length code 63 is followed by an 8-bit byte that adds to it.
        if (length == 63) length += ReadBits(8);
        if (eof_) break;
        CopyBack(static_cast<int64_t>(distance) + 1, static_cast<int64_t>(length) + minMatch);
    }
}

}  // namespace kq
