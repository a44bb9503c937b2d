#include "deflate/AbDfDec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "deflate/AbDfCryS.h"
#include "deflate/AbDfHufD.h"
#include "deflate/AbDfOutW.h"
#include "deflate/AbDfStrm.h"

namespace kq {

namespace {

[[noreturn]] void Corrupt(const char* text) { throw EAbInternalInflateError(text); }

const char* const kBadLengthSymbol = "decoded an invalid length symbol: greater than 285 [DecodeData]";
const char* const kBadDistanceSymbol = "decoded an invalid distance symbol: greater than 29 [DecodeData]";
const char* const kBadDistanceSymbol64 = "decoded an invalid distance symbol: greater than 31 [DecodeData]";
const char* const kDistanceTooFar = "distance is greater than the data produced so far [DecodeData]";

using TTable = TAbDfInflateTable;
// Compressed bytes left from which a block's tables are built wide.
constexpr int64_t kWideTableInput = 4096;
// The literal run of the decoding loop takes four root entries per refill and
// looks up the fifth before it refills.
static_assert(5 * TTable::kLiteralRootBits <= 56, "four literal entries and a look-up must fit one refill");

inline uint32_t LowBits(uint64_t bits, uint32_t count) { return static_cast<uint32_t>(bits & ((1u << count) - 1)); }

// One or two literals of a literal entry; the second byte is written either
// way (the window has slack) and kept only for a pair.
inline void PutLiterals(uint8_t*& out, uint32_t e) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const auto both = static_cast<uint16_t>(e >> 16);
    std::memcpy(out, &both, 2);
#else
    out[0] = static_cast<uint8_t>(e >> 16);
    out[1] = static_cast<uint8_t>(e >> 24);
#endif
    out += 1 + ((e >> 13) & 1);
}

// Decodes literals and matches until the end of block, mostly in a fast loop
// on local copies of the reader's and the window's state; the last bytes of
// the input and every window limit go through the checked calls.
#if defined(__GNUC__)
#define KQ_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KQ_ALWAYS_INLINE inline
#endif

template <bool kDeflate64, bool kFullRoot>
KQ_ALWAYS_INLINE void DecodeData(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TTable& literalTable,
                const TTable& distanceTable) {
    // Copies in locals: the output stores cannot then make the compiler
    // reload the tables' fields.
    const auto lit = literalTable.GetLiteralView<kFullRoot>();
    const auto dist = distanceTable.GetDistanceView<kFullRoot>();
    const char* const badDistance = kDeflate64 ? kBadDistanceSymbol64 : kBadDistanceSymbol;

    for (;;) {
        bits.TopUp();
        TAbDfInBitStream::Cursor c = bits.BeginFast();
        uint8_t* const base = window.Data();
        uint8_t* out = base + window.Pos();
        uint8_t* const limit = base + window.Limit();
        bool endOfBlock = false;
        const char* failure = nullptr;
        // The next literal/length entry is looked up before the current
        // symbol's output is written (software pipelining): its load then
        // overlaps the stores and the copy's branches.
        if (c.HasSlack()) {
            // The loop tests the input pointer against a bound taken once.
            const uint8_t* const inputFastEnd = c.end - TAbDfInBitStream::Cursor::kSlack;
            c.Refill();
            uint32_t e = lit.Root(c.bits);
            // Literals are tested on the root entry alone: a sub-table pointer
            // is special, and its second look-up waits for the special path.
            while (c.next <= inputFastEnd && out < limit) {
                // 56 bits or more: room for four root literal entries (of up to
                // 11 bits) and the look-up after them, or a length (up to 20
                // bits) and its distance (up to 28).
                if (e & TTable::kLiteral) {
                    c.ConsumeEntry(e);
                    uint32_t next = lit.Root(c.bits);
                    PutLiterals(out, e);
                    e = next;
                    if (e & TTable::kLiteral) {
                        c.ConsumeEntry(e);
                        next = lit.Root(c.bits);
                        PutLiterals(out, e);
                        e = next;
                        if (e & TTable::kLiteral) {
                            // A root literal entry takes at most the root
                            // bits, so three leave enough for a fourth.
                            c.ConsumeEntry(e);
                            next = lit.Root(c.bits);
                            PutLiterals(out, e);
                            e = next;
                            if (e & TTable::kLiteral) {
                                // The look-up before the refill: it needs
                                // only the root bits left, and the refill
                                // then runs beside its load.
                                c.ConsumeEntry(e);
                                next = lit.Root(c.bits);
                                c.Refill();
                                PutLiterals(out, e);
                                e = next;
                                continue;
                            }
                        }
                    }
                    // The entry stays valid: a refill only adds bits above.
                    c.Refill();
                }
                if (e & TTable::kSpecial) {
                    if (e & TTable::kSubTable) {
                        e = lit.Sub(e, c.bits);
                        if (e & TTable::kLiteral) {
                            c.ConsumeEntry(e);
                            PutLiterals(out, e);
                            c.Refill();
                            e = lit.Root(c.bits);
                            continue;
                        }
                    }
                    if (e & TTable::kSpecial) {
                        if (e & TTable::kEndOfBlock) {
                            c.ConsumeEntry(e);
                            endOfBlock = true;
                        } else {
                            failure = kBadLengthSymbol;
                        }
                        break;
                    }
                }
                // Each refill runs while a table load is in flight, so the
                // chain from one code to the next is only shift, mask, load:
                // after the length (up to 31 bits with Deflate64) at least
                // 25 bits are left for the distance look-up, and after the
                // distance (up to 29) at least 27 for the next one.
                const uint32_t length = TTable::Value(e, c.bits);
                c.ConsumeEntry(e);
                uint32_t d = dist.Root(c.bits);
                c.Refill();
                if (d & TTable::kSpecial) {
                    // A sub-table pointer is special too: one test for both.
                    if (d & TTable::kSubTable) d = dist.Sub(d, c.bits);
                    if (d & TTable::kSpecial) {
                        failure = badDistance;
                        break;
                    }
                }
                const uint32_t distance = TTable::Value(d, c.bits);
                c.ConsumeEntry(d);
                e = lit.Root(c.bits);
                c.Refill();
                if (distance > static_cast<uint32_t>(out - base)) {
                    failure = kDistanceTooFar;
                    break;
                }
                out = TAbDfOutputWindow::Copy(out, length, distance);
            }
        }
        bits.EndFast(c);
        window.SetPos(static_cast<size_t>(out - base));
        if (failure != nullptr) Corrupt(failure);
        window.AfterSymbol();
        if (endOfBlock) return;
        if (bits.BeginFast().HasSlack()) continue;

        // Near the end of the input: one symbol with the checked calls (a
        // literal pair counts as its first literal only).
        const uint32_t peek = bits.PeekBits(32);
        const uint32_t entry = lit.Entry(peek);
        if (entry & TTable::kLiteral) {
            bits.DiscardBits(static_cast<int>(TTable::CodeLength(entry)));
            window.AddByte(static_cast<uint8_t>(entry >> 16));
            continue;
        }
        if (entry & TTable::kSpecial) {
            if (!(entry & TTable::kEndOfBlock)) Corrupt(kBadLengthSymbol);
            bits.DiscardBits(static_cast<int>(TTable::Bits(entry)));
            return;
        }
        const uint32_t length = TTable::Value(entry, peek);
        bits.DiscardBits(static_cast<int>(TTable::Bits(entry)));
        const uint32_t dpeek = bits.PeekBits(32);
        const uint32_t d = dist.Entry(dpeek);
        if (d & TTable::kSpecial) Corrupt(badDistance);
        const uint32_t distance = TTable::Value(d, dpeek);
        bits.DiscardBits(static_cast<int>(TTable::Bits(d)));
        window.CopyMatch(static_cast<int32_t>(length), static_cast<int32_t>(distance));
    }
}

template <bool kDeflate64, bool kFullRoot>
void DecodePortable(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TTable& lit, const TTable& dist) {
    DecodeData<kDeflate64, kFullRoot>(bits, window, lit, dist);
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// The same loop where the processor has shifts and masks by a register
// without the flags (BMI2): fewer instructions per symbol.
template <bool kDeflate64, bool kFullRoot>
__attribute__((target("bmi2"))) void DecodeBmi2(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TTable& lit,
                                                const TTable& dist) {
    DecodeData<kDeflate64, kFullRoot>(bits, window, lit, dist);
}
const bool kHasBmi2 = (__builtin_cpu_init(), __builtin_cpu_supports("bmi2") != 0);
#else
constexpr bool kHasBmi2 = false;
template <bool kDeflate64, bool kFullRoot>
void DecodeBmi2(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TTable& lit, const TTable& dist) {
    DecodeData<kDeflate64, kFullRoot>(bits, window, lit, dist);
}
#endif

template <bool kDeflate64, bool kFullRoot>
void DecodeWith(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TTable& lit, const TTable& dist) {
    if (kHasBmi2)
        DecodeBmi2<kDeflate64, kFullRoot>(bits, window, lit, dist);
    else
        DecodePortable<kDeflate64, kFullRoot>(bits, window, lit, dist);
}

// The loop of full-width tables masks with constants; a small block's narrow
// tables take their masks from a register.
void DecodeBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TTable& lit, const TTable& dist,
                 bool deflate64) {
    const bool full = lit.FullRoot() && dist.FullRoot();
    if (deflate64)
        full ? DecodeWith<true, true>(bits, window, lit, dist) : DecodeWith<true, false>(bits, window, lit, dist);
    else
        full ? DecodeWith<false, true>(bits, window, lit, dist) : DecodeWith<false, false>(bits, window, lit, dist);
}

// The symbols of a block's two alphabets that have codes, ascending.
struct TUsedSymbols {
    uint16_t literal[288];
    uint16_t distance[32];
    int literalCount = 0;
    int distanceCount = 0;
    void Note(int i, int hlit) {
        if (i < hlit)
            literal[literalCount++] = static_cast<uint16_t>(i);
        else
            distance[distanceCount++] = static_cast<uint16_t>(i - hlit);
    }
};

// Fills hlit + hdist code lengths from the run-length coded header, noting
// the symbols that get a code.
void ReadLitDistCodeLengths(TAbDfInBitStream& bits, const TAbDfCodeLengthTable& codeLengthTable, int hlit, int total,
                            int* lengths, TUsedSymbols& used) {
    int i = 0;
    while (i < total) {
        const uint32_t peek = bits.PeekBits(TAbDfCodeLengthTable::kBits + 7);
        const uint32_t e = codeLengthTable.Lookup(peek);
        const uint32_t symbol = e & 0xFF;
        const int codeLength = static_cast<int>(e >> 8);
        if (codeLength == 0) Corrupt("decoded a code length out of range {ReadLitDistCodeLengths}");
        if (symbol <= 15) {
            if (symbol != 0) used.Note(i, hlit);
            lengths[i++] = static_cast<int>(symbol);
            bits.DiscardBits(codeLength);
            continue;
        }
        int repeat;
        int value = 0;
        if (symbol == 16) {
            if (i == 0) Corrupt("a repeat code has no previous length {ReadLitDistCodeLengths}");
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>((peek >> codeLength) & 3);
            bits.DiscardBits(codeLength + 2);
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>((peek >> codeLength) & 7);
            bits.DiscardBits(codeLength + 3);
        } else {
            repeat = 11 + static_cast<int>((peek >> codeLength) & 0x7F);
            bits.DiscardBits(codeLength + 7);
        }
        if (i + repeat > total) Corrupt("a repeat code runs past the code lengths {ReadLitDistCodeLengths}");
        while (repeat-- > 0) {
            if (value != 0) used.Note(i, hlit);
            lengths[i++] = value;
        }
    }
}

}  // namespace

struct TAbDfInflateWorkspace::TParts {
    TAbDfBlock<uint8_t> window;
    std::vector<uint8_t> input;
    TAbDfInflateTable literal;
    TAbDfInflateTable distance;
};

TAbDfInflateWorkspace::TAbDfInflateWorkspace() : parts_(std::make_unique<TParts>()) {}
TAbDfInflateWorkspace::~TAbDfInflateWorkspace() = default;

void InflateStoredBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window) {
    bits.AlignToByte();
    uint8_t header[4];
    bits.ReadBuffer(header, 4);
    const uint32_t length = header[0] | (uint32_t(header[1]) << 8);
    const uint32_t notLength = header[2] | (uint32_t(header[3]) << 8);
    if (notLength != (~length & 0xFFFF))
        Corrupt("invalid stored block (length and NOT length do not match) [InflateStoredBlock]");
    window.AddStored(static_cast<int32_t>(length), [&bits](uint8_t* to, int32_t n) { bits.ReadBuffer(to, n); });
}

void InflateFixedBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64) {
    DecodeBlock(bits, window, AbDfFixedLiteralTable(deflate64), AbDfFixedDistanceTable(deflate64), deflate64);
}

namespace {

void InflateDynamicBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64,
                         TAbDfInflateTable& literalTable, TAbDfInflateTable& distanceTable) {
    const uint32_t counts = bits.ReadBits(14);
    const int hlit = static_cast<int>(counts & 31) + 257;
    const int hdist = static_cast<int>((counts >> 5) & 31) + 1;
    const int hclen = static_cast<int>(counts >> 10) + 4;
    if (hlit > 286) Corrupt("count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]");
    if (!deflate64 && hdist > 30)
        Corrupt("count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]");

    // The code-length code's lengths, five 3-bit fields to a read.
    int codeLengthLengths[19] = {};
    for (int i = 0; i < hclen;) {
        const int fields = std::min(5, hclen - i);
        uint32_t group = bits.ReadBits(3 * fields);
        for (int end = i + fields; i < end; ++i, group >>= 3) codeLengthLengths[AbDfCodeLengthOrder[i]] = static_cast<int>(group & 7);
    }
    const TAbDfCodeLengthTable codeLengthTable(codeLengthLengths);

    // Every one of the hlit + hdist lengths is read before it is used.
    int lengths[318];
    TUsedSymbols used;
    ReadLitDistCodeLengths(bits, codeLengthTable, hlit, hlit + hdist, lengths, used);

    // A block of a small entry is decoded in fewer steps than a wide table
    // with literal pairs takes to build.
    const bool wide = bits.InputLeft() >= kWideTableInput;
    literalTable.Build(lengths, used.literal, used.literalCount, TAbDfInflateTable::TKind::LiteralLength, deflate64,
                       wide);
    distanceTable.Build(lengths + hlit, used.distance, used.distanceCount, TAbDfInflateTable::TKind::Distance,
                        deflate64, wide);
    DecodeBlock(bits, window, literalTable, distanceTable, deflate64);
}

}  // namespace

void InflateDynamicBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64) {
    TAbDfInflateTable literalTable;
    TAbDfInflateTable distanceTable;
    InflateDynamicBlock(bits, window, deflate64, literalTable, distanceTable);
}

uint32_t Inflate(TStream& aSource, TStream& aDest, TAbDeflateHelper* aHelper) {
    TAbDeflateHelper helper;
    if (aHelper != nullptr) helper.CopySettingsFrom(*aHelper);
    AbDfPrepareProgress(helper, aSource);
    const int64_t sourceStart = aSource.Position();
    const int64_t destStart = aDest.Position();
    const int32_t options = helper.Options();
    const bool deflate64 = (options & dfc_UseDeflate64) != 0;
    const bool testOnly = (options & dfc_TestOnly) != 0;

    // An encrypted stream starts with the 12-byte header; a wrong passphrase
    // leaves the source on its first byte, so the caller can try another.
    std::unique_ptr<TAbDfDecryptStream> decrypt;
    TStream* source = &aSource;
    if (!helper.Passphrase().empty()) {
        decrypt = std::make_unique<TAbDfDecryptStream>(aSource, helper.Passphrase(), helper.HeaderCheck());
        if (!decrypt->CheckHeader()) throw EAbInflatePasswordError();
        source = decrypt.get();
    }

    // Without a workspace the call takes its own, for this stream only.
    std::unique_ptr<TAbDfInflateWorkspace> ownWorkspace;
    TAbDfInflateWorkspace* workspace = aHelper != nullptr ? aHelper->InflateWorkspace : nullptr;
    if (workspace == nullptr) {
        ownWorkspace = std::make_unique<TAbDfInflateWorkspace>();
        workspace = ownWorkspace.get();
    }
    TAbDfInflateWorkspace::TParts& parts = workspace->Parts();

    uint32_t result = 0;
    int64_t produced = 0;
    try {
        TAbDfInBitStream bits(*source, helper.InputSize, helper.OnPercentDone(), &parts.input);
        TAbDfOutputWindow window(aDest, deflate64, (options & dfc_UseAdler32) == 0, helper.PartSize, testOnly,
                                 &parts.window);
        try {
            bool final;
            do {
                final = bits.ReadBit() != 0;
                switch (bits.ReadBits(2)) {
                case 0:
                    InflateStoredBlock(bits, window);
                    break;
                case 1:
                    InflateFixedBlock(bits, window, deflate64);
                    break;
                case 2:
                    InflateDynamicBlock(bits, window, deflate64, parts.literal, parts.distance);
                    break;
                default:
                    Corrupt("starting new block, but invalid block type [Inflate]");
                }
            } while (!final);
            result = window.Checksum();
        } catch (const EAbPartSizedInflate&) {
            // A probe has seen enough; what the window holds still goes out.
            window.FlushWindow(true);
            result = 0;
        }
        produced = window.Position();
    } catch (const EAbInternalInflateError& e) {
        throw EAbInflateError(e.Message());
    }

    if (aHelper != nullptr) {
        aHelper->UncompressedSize = static_cast<int32_t>(testOnly ? produced : aDest.Position() - destStart);
        aHelper->CompressedSize = static_cast<int32_t>(aSource.Position() - sourceStart);
    }
    return result;
}

}  // namespace kq
