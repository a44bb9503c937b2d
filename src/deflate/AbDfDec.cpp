#include "deflate/AbDfDec.h"

#include <memory>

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

// One table look-up (two for codes longer than the root table's bits).
struct TableView {
    const uint32_t* table;
    uint32_t rootMask;
    int rootBits;
    explicit TableView(const TAbDfDecodeHuffmanTree& tree)
        : table(tree.Table()), rootMask((1u << tree.RootBits()) - 1), rootBits(tree.RootBits()) {}
    uint32_t Lookup(uint64_t bits) const {
        const uint32_t e = table[bits & rootMask];
        return TAbDfDecodeHuffmanTree::IsSubTable(e) ? TAbDfDecodeHuffmanTree::SubEntry(table, e, bits, rootBits) : e;
    }
};

inline uint32_t LowBits(uint64_t bits, uint32_t count) { return static_cast<uint32_t>(bits & ((1u << count) - 1)); }

// Decodes literals and matches until the end of block, mostly in a fast loop
// on local copies of the reader's and the window's state; the last bytes of
// the input and every window limit go through the checked calls.
void DecodeData(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TAbDfDecodeHuffmanTree& literalTree,
                const TAbDfDecodeHuffmanTree& distanceTree, bool deflate64) {
    const TableView lit(literalTree);
    const TableView dist(distanceTree);
    const uint32_t maxDistanceSymbol = deflate64 ? 31 : 29;
    const char* const badDistance = deflate64 ? kBadDistanceSymbol64 : kBadDistanceSymbol;

    for (;;) {
        bits.TopUp();
        TAbDfInBitStream::Cursor c = bits.BeginFast();
        uint8_t* const base = window.Data();
        uint8_t* out = base + window.Pos();
        uint8_t* const limit = base + window.Limit();
        bool endOfBlock = false;
        const char* failure = nullptr;
        while (c.HasSlack() && out < limit) {
            c.Refill();
            uint32_t e = lit.Lookup(c.bits);
            uint32_t symbol = e & 0xFFFF;
            uint32_t codeLength = (e >> 16) & 0xFF;
            if (symbol < 256) {
                c.Consume(static_cast<int>(codeLength));
                *out++ = static_cast<uint8_t>(symbol);
                // Literals come in runs: a second one from the same refill
                // when the bits for any code are still there.
                if (c.count >= 15 && out < limit) {
                    e = lit.Lookup(c.bits);
                    if ((e & 0xFFFF) < 256) {
                        c.Consume(static_cast<int>((e >> 16) & 0xFF));
                        *out++ = static_cast<uint8_t>(e);
                    }
                }
                continue;
            }
            if (symbol == 256) {
                c.Consume(static_cast<int>(codeLength));
                endOfBlock = true;
                break;
            }
            if (symbol > 285) {
                failure = kBadLengthSymbol;
                break;
            }
            uint32_t length;
            if (symbol == 285 && !deflate64) {
                length = 258;
                c.Consume(static_cast<int>(codeLength));
            } else {
                const uint32_t extra = e >> 24;
                length = AbDfLengthBase[symbol - 257] + LowBits(c.bits >> codeLength, extra);
                c.Consume(static_cast<int>(codeLength + extra));
                if (c.count < 29) c.Refill();
            }
            e = dist.Lookup(c.bits);
            symbol = e & 0xFFFF;
            if (symbol > maxDistanceSymbol) {
                failure = badDistance;
                break;
            }
            codeLength = (e >> 16) & 0xFF;
            const uint32_t extra = e >> 24;
            const uint32_t distance = AbDfDistanceBase[symbol] + LowBits(c.bits >> codeLength, extra);
            c.Consume(static_cast<int>(codeLength + extra));
            if (distance > static_cast<uint32_t>(out - base)) {
                failure = kDistanceTooFar;
                break;
            }
            out = TAbDfOutputWindow::Copy(out, length, distance);
        }
        bits.EndFast(c);
        window.SetPos(static_cast<size_t>(out - base));
        if (failure != nullptr) Corrupt(failure);
        window.AfterSymbol();
        if (endOfBlock) return;
        if (bits.BeginFast().HasSlack()) continue;

        // Near the end of the input: one symbol with the checked calls.
        const int litBits = literalTree.LookupBitLength();
        const uint32_t peek = bits.PeekBits(litBits + (deflate64 ? 16 : 5));
        uint32_t e = literalTree.Decode(LowBits(peek, static_cast<uint32_t>(litBits)));
        uint32_t symbol = e & 0xFFFF;
        uint32_t codeLength = (e >> 16) & 0xFF;
        if (symbol == 256) {
            bits.DiscardBits(static_cast<int>(codeLength));
            return;
        }
        if (symbol < 256) {
            bits.DiscardBits(static_cast<int>(codeLength));
            window.AddByte(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol > 285) Corrupt(kBadLengthSymbol);
        uint32_t length;
        if (symbol == 285 && !deflate64) {
            length = 258;
            bits.DiscardBits(static_cast<int>(codeLength));
        } else {
            const uint32_t extra = e >> 24;
            length = AbDfLengthBase[symbol - 257] + LowBits(peek >> codeLength, extra);
            bits.DiscardBits(static_cast<int>(codeLength + extra));
        }
        const int distBits = distanceTree.LookupBitLength();
        const uint32_t dpeek = bits.PeekBits(distBits + 14);
        e = distanceTree.Decode(LowBits(dpeek, static_cast<uint32_t>(distBits)));
        symbol = e & 0xFFFF;
        if (symbol > maxDistanceSymbol) Corrupt(badDistance);
        codeLength = (e >> 16) & 0xFF;
        const uint32_t extra = e >> 24;
        const uint32_t distance = AbDfDistanceBase[symbol] + LowBits(dpeek >> codeLength, extra);
        bits.DiscardBits(static_cast<int>(codeLength + extra));
        window.CopyMatch(static_cast<int32_t>(length), static_cast<int32_t>(distance));
    }
}

// Fills hlit + hdist code lengths from the run-length coded header.
void ReadLitDistCodeLengths(TAbDfInBitStream& bits, const TAbDfDecodeHuffmanTree& codeLengthTree, int total,
                            int* lengths) {
    const int lookup = codeLengthTree.LookupBitLength();
    int i = 0;
    while (i < total) {
        const uint32_t peek = bits.PeekBits(lookup + 7);
        const uint32_t e = codeLengthTree.Decode(LowBits(peek, static_cast<uint32_t>(lookup)));
        const uint32_t symbol = e & 0xFFFF;
        const int codeLength = static_cast<int>((e >> 16) & 0xFF);
        if (symbol > 18) Corrupt("decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}");
        if (codeLength == 0 || codeLength > lookup)
            Corrupt("decoded a code length out of range {ReadLitDistCodeLengths}");
        if (symbol <= 15) {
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
        while (repeat-- > 0) lengths[i++] = value;
    }
}

}  // namespace

void InflateStoredBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window) {
    bits.AlignToByte();
    uint8_t header[4];
    bits.ReadBuffer(header, 4);
    const uint32_t length = header[0] | (uint32_t(header[1]) << 8);
    const uint32_t notLength = header[2] | (uint32_t(header[3]) << 8);
    if (notLength != (~length & 0xFFFF))
        Corrupt("invalid stored block (length and NOT length do not match) [InflateStoredBlock]");
    // Straight into the window, as much as fits below its limit each time.
    int32_t left = static_cast<int32_t>(length);
    while (left > 0) {
        const auto room = static_cast<int32_t>(window.Limit() - window.Pos());
        const int32_t n = left < room ? left : room;
        bits.ReadBuffer(window.Data() + window.Pos(), n);
        window.SetPos(window.Pos() + static_cast<size_t>(n));
        window.AfterSymbol();
        left -= n;
    }
}

void InflateFixedBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64) {
    DecodeData(bits, window, AbDfFixedLiteralTree(), AbDfFixedDistanceTree(), deflate64);
}

void InflateDynamicBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64) {
    const int hlit = static_cast<int>(bits.ReadBits(5)) + 257;
    const int hdist = static_cast<int>(bits.ReadBits(5)) + 1;
    const int hclen = static_cast<int>(bits.ReadBits(4)) + 4;
    if (hlit > 286) Corrupt("count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]");
    if (!deflate64 && hdist > 30)
        Corrupt("count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]");

    int codeLengthLengths[19] = {};
    for (int i = 0; i < hclen; ++i) codeLengthLengths[AbDfCodeLengthOrder[i]] = static_cast<int>(bits.ReadBits(3));
    TAbDfDecodeHuffmanTree codeLengthTree(19, 7, TAbHuffmanUsage::huDecoding);
    codeLengthTree.Build(codeLengthLengths, 0, 19, AbDfLengthExtraBits, 19);

    int lengths[318] = {};
    ReadLitDistCodeLengths(bits, codeLengthTree, hlit + hdist, lengths);

    TAbDfDecodeHuffmanTree literalTree(286, 15, TAbHuffmanUsage::huDecoding);
    literalTree.Build(lengths, 0, hlit, AbDfLengthExtraBits, 257);
    TAbDfDecodeHuffmanTree distanceTree(deflate64 ? 32 : 30, 15, TAbHuffmanUsage::huDecoding);
    distanceTree.Build(lengths, hlit, hdist, AbDfDistanceExtraBits, 0);
    DecodeData(bits, window, literalTree, distanceTree, deflate64);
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

    uint32_t result = 0;
    int64_t produced = 0;
    try {
        TAbDfInBitStream bits(*source, helper.InputSize, helper.OnPercentDone());
        TAbDfOutputWindow window(aDest, deflate64, (options & dfc_UseAdler32) == 0, helper.PartSize, testOnly);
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
                    InflateDynamicBlock(bits, window, deflate64);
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
        } catch (const EAbAbortProgress&) {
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
