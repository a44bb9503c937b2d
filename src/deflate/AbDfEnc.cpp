/*
 * Compresses a stream into deflate or Deflate64 format. Deflate copies the caller's settings and
 * turns -1 limits into INT_MAX. When a passphrase is set, it wraps the destination in an
 * encrypting stream. It then picks stored, static-only, dynamic-only or best-of output from the
 * low three option bits. DeflateStaticDynamic runs the LZ77 token search (FindTokens) over an
 * input window, flushes a block whenever the token stream reports full, and always writes a final
 * block. In best-of mode WriteDynamicBlock may fall back to a static or stored block when that
 * costs fewer bits.
 */
#include "deflate/AbDfEnc.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "deflate/AbDfCryS.h"
#include "deflate/AbDfHufD.h"
#include "deflate/AbDfInW.h"
#include "deflate/AbDfPkMg.h"
#include "deflate/AbDfStrm.h"

namespace kq {

namespace {

// Encode returns a packed code: the code bits in the low 16 bits and their count in bits 16 to 23;
// symbol 256 is end-of-block.
void WriteEndOfBlock(TAbDfOutBitStream& bits, const TAbDfDecodeHuffmanTree& literalTree) {
    const uint32_t e = literalTree.Encode(256);
    bits.WriteBits(e & 0xFFFF, (e >> 16) & 0xFF);
}

// Bits of a dynamic block without its 3-bit header.
int64_t CalcDynamicBitCount(bool deflate64, const int32_t* literalCounters, const int32_t* distanceCounters,
                            int hclen, int hdist, int hlit, const int* codeLengthLengths, const int* codeLengths,
                            const int32_t* codeLengthCounters) {
    const int32_t* c = codeLengthCounters;
    const int* l = codeLengthLengths;
    // 14 bits are HLIT, HDIST and HCLEN (5 + 5 + 4), plus 3 bits for each code length code length
    // sent.
    int64_t bits = 14 + 3 * hclen;
    // Repeat symbols 16, 17 and 18 carry 2, 3 and 7 extra bits on top of their codes.
    bits += int64_t(c[16]) * (l[16] + 2) + int64_t(c[17]) * (l[17] + 3) + int64_t(c[18]) * (l[18] + 7);
    // The first three order entries are skipped because symbols 16 to 18 were counted above; the
    // assert requires every later entry to be a plain length 0 to 15.
    for (int pos = 3; pos < hclen; ++pos) {
        const int s = AbDfCodeLengthOrder[pos];
        AbDfAssert(s <= 15, "CalcDynamicBitCount: the index array of codelengths is corrupted");
        bits += int64_t(c[s]) * l[s];
    }
    for (int s = 0; s < hlit; ++s) {
        int extra = s >= 257 ? AbDfLengthExtraBits[s - 257] : 0;
        // Symbol 285 takes 16 extra bits in Deflate64 and none in plain deflate.
        if (s == 285) extra = deflate64 ? 16 : 0;
        bits += int64_t(literalCounters[s]) * (codeLengths[s] + extra);
    }
    for (int d = 0; d < hdist; ++d)
        bits += int64_t(distanceCounters[d]) * (codeLengths[hlit + d] + AbDfDistanceExtraBits[d]);
    return bits;
}

// Saturates instead of overflowing: 20000 gives 40000, but 1,500,000,000 gives INT_MAX.
int32_t Doubled(int32_t value) { return value > INT_MAX / 2 ? INT_MAX : value * 2; }

uint32_t DeflateStored(TStream& source, TStream& dest, const TAbDeflateHelper& settings) {
    // InputSize 0 or less means everything from the current position to the end of the source.
    int64_t count = settings.InputSize > 0 ? settings.InputSize : source.Size() - source.Position();
    TAbDfChecksum checksum((settings.Options() & dfc_UseAdler32) == 0);
    static const uint8_t kEmptyFinalBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    // The buffer holds at least 1 and at most 65,535 bytes, the largest stored block.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), 65535)));
    int64_t done = 0;
    // Empty input still yields a valid stream: one final stored block of length zero.
    if (count <= 0) dest.WriteBuffer(kEmptyFinalBlock, 5);
    while (count > 0) {
        const auto wanted = static_cast<int32_t>(std::min<int64_t>(count, 65535));
        const int32_t n = source.Read(buffer.data(), wanted);
        if (n <= 0) {
            // The source ended before the announced size: close the stream.
            dest.WriteBuffer(kEmptyFinalBlock, 5);
            break;
        }
        done += n;
        if (settings.OnPercentDone()) settings.OnPercentDone()(AbPercentDone(done, settings.InputSize));
        checksum.Update(buffer.data(), static_cast<size_t>(n));
        // The first byte holds BFINAL (set when this read ends the count) and BTYPE 00; LEN and
        // NLEN follow, low byte first. For n = 300 the four bytes are 0x2C, 0x01, 0xD3, 0xFE.
        const uint8_t header[5] = {static_cast<uint8_t>(n == count ? 1 : 0), static_cast<uint8_t>(n),
                                   static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                                   static_cast<uint8_t>(~n >> 8)};
        dest.WriteBuffer(header, 5);
        dest.WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return checksum.Final();
}

// The LZ77 loop over the whole input, with one kind of match search (see
// TAbDfInputWindow::PairedLinks); writeBlock(final) writes the tokens so far.
// Each kind is a function of its own: inlined side by side into one, the two
// loops shared the registers badly.
template <bool kPaired, class WriteBlock>
[[gnu::noinline]] void FindTokens(TAbDfInputWindow& window, TAbDfLZStream& tokens, TAbDeflateHelper& settings,
                const WriteBlock& writeBlock) {
    // Local copies, refreshed when the once-only tweak below raises the settings.
    int32_t goodEnough = settings.GoodEnoughLength();
    int32_t lazyLimit = settings.LazyMatchLimit();
    TAbDfMatch pending;
    bool hasPending = false;
    bool full = false;
    bool tweakArmed = true;
    TAbDfMatch match;
    // Matching needs three bytes of lookahead; what is left after the loop is handled below it.
    while (window.LookAheadCount() == 3) {
        // Text without zero bytes in its first kilobyte is taken to pay for a
        // deeper search: the normal preset doubles its limits once.
        if (tweakArmed && tokens.StoredSize() == 1024) {
            if (settings.OptionLetter() == 'n' && tokens.LiteralCounters()[0] == 0) {
                settings.SetGoodEnoughLength(Doubled(settings.GoodEnoughLength()));
                settings.SetLazyMatchLimit(Doubled(settings.LazyMatchLimit()));
                settings.SetMaxChainLength(Doubled(settings.MaxChainLength()));
                window.SetChainLength(settings.MaxChainLength());
                goodEnough = settings.GoodEnoughLength();
                lazyLimit = settings.LazyMatchLimit();
            }
            tweakArmed = false;
        }
        // The block is written at the top of the next pass, after the token that filled it has
        // been added.
        if (full) {
            writeBlock(false);
            tokens.Reset();
            full = false;
        }
        // The pending match's length is passed in, or 0 when no match is pending.
        bool found = window.FindLongestMatch<kPaired>(goodEnough, match, hasPending ? pending.Length : 0);
        // A short match far back costs more bits than its three literals.
        if (found && match.Length == 3 && match.Distance > 4096) found = false;
        if (found) {
            // A match found one byte after a pending one demotes the pending match to a literal,
            // its first byte, and takes its place.
            if (hasPending) full = tokens.AddLiteralToken(pending.Literal);
            pending = match;
            hasPending = true;
            window.AdvanceOne();
            // A match that reaches lazyLimit goes out at once; with a limit of 0 every match does.
            if (lazyLimit <= pending.Length) {
                full = tokens.AddMatchToken(pending.Length, pending.Distance);
                window.Advance<kPaired>(pending.Length - 1, pending.Length - 1);
                hasPending = false;
            }
        } else if (hasPending) {
            // The position after the match's start was inserted by this search.
            full = tokens.AddMatchToken(pending.Length, pending.Distance);
            // The match started one byte back and the window already advanced one, so Length-1
            // bytes remain. Only Length-2 of them still need inserting.
            window.Advance<kPaired>(pending.Length - 1, pending.Length - 2);
            hasPending = false;
        } else {
            full = tokens.AddLiteralToken(match.Literal);
            window.AdvanceOne();
        }
    }
    // Fewer than three bytes remain. A pending match must then be of length 3 and covers them;
    // otherwise each byte goes out as a literal.
    const int left = window.LookAheadCount();
    if (left > 0) {
        if (hasPending) {
            AbDfAssert(pending.Length == 3, "DeflateStaticDynamic: previous match should be length 3");
            tokens.AddMatchToken(pending.Length, pending.Distance);
        } else {
            for (int i = 0; i < left; ++i) tokens.AddLiteralToken(window.NextByte());
        }
    }
}

uint32_t DeflateStaticDynamic(bool staticOnly, bool useBest, TStream& source, TStream& dest,
                              TAbDeflateHelper& settings) {
    const bool deflate64 = (settings.Options() & dfc_UseDeflate64) != 0;
    TAbDfInputWindow window(source, settings.InputSize, settings.WindowSize(), settings.MaxChainLength(), deflate64,
                            (settings.Options() & dfc_UseAdler32) == 0, settings.OnPercentDone(),
                            settings.Workspace());
    TAbDfOutBitStream bits(dest);
    TAbDfLZStream tokens(window, deflate64);
    auto writeBlock = [&](bool final) {
        if (staticOnly)
            WriteStaticBlock(final, deflate64, tokens, bits);
        else
            WriteDynamicBlock(final, deflate64, useBest, tokens, bits);
    };
    // Chooses the instantiation once, so the search kind is fixed for the whole input.
    if (window.PairedLinks())
        FindTokens<true>(window, tokens, settings, writeBlock);
    else
        FindTokens<false>(window, tokens, settings, writeBlock);
    // The final block is always written, even with no tokens, so the stream is properly closed.
    writeBlock(true);
    bits.Close();
    return window.Checksum();
}

}  // namespace

void WriteStaticBlock(bool final, bool deflate64, TAbDfLZStream& tokens, TAbDfOutBitStream& bits) {
    // Three header bits: BFINAL in bit 0 and BTYPE 01, giving 3 for a final block and 2 otherwise.
    bits.WriteBits(final ? 3 : 2, 3);
    tokens.Encode(bits, AbDfFixedLiteralTree(), deflate64, AbDfFixedDistanceTree());
    WriteEndOfBlock(bits, AbDfFixedLiteralTree());
}

void WriteStoredBlocks(bool final, TAbDfLZStream& tokens, TAbDfOutBitStream& bits, int32_t count) {
    // The bytes pass through in pieces of 16 KB, which keeps the call's heap
    // small; the source stream keeps its own position, so the extra seeks
    // cost nothing.
    constexpr int32_t kPiece = 16384;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int32_t>(std::max<int32_t>(count, 1), kPiece)));
    // A block of more than 65,535 bytes goes out in pieces; only the last
    // piece of a final block carries BFINAL.
    do {
        // For count 70,000 this writes 65,535 bytes and then 4,465 bytes. The do-while still
        // writes one empty block when count is 0.
        const int32_t n = std::min<int32_t>(count, 65535);
        bits.WriteBits(final && n == count ? 1 : 0, 3);
        // A stored block's LEN and NLEN start on a byte boundary after the 3 header bits.
        bits.AlignToByte();
        const uint8_t header[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                                   static_cast<uint8_t>(~n >> 8)};
        bits.WriteBuffer(header, 4);
        for (int32_t done = 0; done < n;) {
            const int32_t piece = std::min(n - done, kPiece);
            tokens.ReadStoredBuffer(buffer.data(), piece);
            bits.WriteBuffer(buffer.data(), piece);
            done += piece;
        }
        count -= n;
    } while (count > 0);
    // The tokens' bytes have all been copied out, so the stream starts empty for the next block.
    tokens.Reset();
}

void WriteDynamicBlock(bool final, bool deflate64, bool useBest, TAbDfLZStream& tokens, TAbDfOutBitStream& bits) {
    // One array holds up to 286 literal/length lengths followed by up to 32 distance lengths.
    int lengths[318] = {};
    GenerateCodeLengths(15, tokens.LiteralCounters(), 286, lengths, 0);
    int hlit = 286;
    while (hlit > 257 && lengths[hlit - 1] == 0) --hlit;
    GenerateCodeLengths(15, tokens.DistanceCounters(), 32, lengths, hlit);
    int hdist = 32;
    while (hdist > 1 && lengths[hlit + hdist - 1] == 0) --hdist;

    TAbDfCodeLenStream codeLengthItems;
    codeLengthItems.Build(lengths, hlit + hdist);
    int codeLengthLengths[19] = {};
    GenerateCodeLengths(7, codeLengthItems.Counters(), 19, codeLengthLengths, 0);
    int hclen = 19;
    while (hclen > 4 && codeLengthLengths[AbDfCodeLengthOrder[hclen - 1]] == 0) --hclen;

    if (useBest) {
        // Equal sizes: dynamic beats static, and either beats stored.
        const int64_t dynamicBits =
            CalcDynamicBitCount(deflate64, tokens.LiteralCounters(), tokens.DistanceCounters(), hclen, hdist, hlit,
                                codeLengthLengths, lengths, codeLengthItems.Counters());
        const int64_t staticBits = tokens.StaticBitCount();
        // Stored cost is the raw bytes plus 4 bytes of LEN/NLEN, ignoring alignment padding.
        const int64_t storedBits = (int64_t(tokens.StoredSize()) + 4) * 8;
        // Strict comparisons make ties go to dynamic over static and to either over stored.
        if (staticBits < dynamicBits) {
            if (storedBits < staticBits)
                WriteStoredBlocks(final, tokens, bits, tokens.StoredSize());
            else
                WriteStaticBlock(final, deflate64, tokens, bits);
            return;
        }
        if (storedBits < dynamicBits) {
            WriteStoredBlocks(final, tokens, bits, tokens.StoredSize());
            return;
        }
    }

    TAbDfDecodeHuffmanTree codeLengthTree(19, 7, TAbHuffmanUsage::huEncoding);
    codeLengthTree.Build(codeLengthLengths, 0, 19, AbDfLengthExtraBits, 19);
    TAbDfDecodeHuffmanTree literalTree(286, 15, TAbHuffmanUsage::huEncoding);
    literalTree.Build(lengths, 0, hlit, AbDfLengthExtraBits, 257);
    TAbDfDecodeHuffmanTree distanceTree(deflate64 ? 32 : 30, 15, TAbHuffmanUsage::huEncoding);
    distanceTree.Build(lengths, hlit, hdist, AbDfDistanceExtraBits, 0);

    // BTYPE 10: 5 for a final block, 4 otherwise.
    bits.WriteBits(final ? 5 : 4, 3);
    // For example, hlit 260, hdist 10 and hclen 15 pack as 3 + 9·32 + 11·1024 = 11,555.
    bits.WriteBits(static_cast<uint32_t>((hlit - 257) + (hdist - 1) * 32 + (hclen - 4) * 1024), 14);
    for (int i = 0; i < hclen; ++i) bits.WriteBits(static_cast<uint32_t>(codeLengthLengths[AbDfCodeLengthOrder[i]]), 3);
    codeLengthItems.Encode(bits, codeLengthTree);
    tokens.Encode(bits, literalTree, deflate64, distanceTree);
    WriteEndOfBlock(bits, literalTree);
}

uint32_t Deflate(TStream& aSource, TStream& aDest, TAbDeflateHelper* aHelper) {
    // The low three option bits select stored, static and dynamic; at least one must be set.
    AbDfAssert(aHelper == nullptr || (aHelper->Options() & 7) != 0,
               "Deflate: aHelper.Options must enable some kind of archiving");
    TAbDeflateHelper settings;
    if (aHelper != nullptr) settings.CopySettingsFrom(*aHelper);
    const int64_t sourceStart = aSource.Position();
    const int64_t destStart = aDest.Position();
    AbDfPrepareProgress(settings, aSource);
    // Without lazy matching every match of four or more goes out at once.
    if ((settings.Options() & dfc_UseLazyMatch) == 0) settings.SetLazyMatchLimit(0);
    // A value of -1 means no limit and becomes INT_MAX.
    if (settings.GoodEnoughLength() == -1) settings.SetGoodEnoughLength(INT_MAX);
    if (settings.LazyMatchLimit() == -1) settings.SetLazyMatchLimit(INT_MAX);
    if (settings.MaxChainLength() == -1) settings.SetMaxChainLength(INT_MAX);

    std::unique_ptr<TAbDfEncryptStream> encrypt;
    TStream* dest = &aDest;
    // With a passphrase every compressed byte goes through the encrypting stream into aDest.
    if (!settings.Passphrase().empty()) {
        encrypt = std::make_unique<TAbDfEncryptStream>(aDest, settings.Passphrase(), settings.HeaderCheck());
        dest = encrypt.get();
    }

    uint32_t result;
    try {
        // Any combination of two or more kinds falls to the default and chooses per block.
        switch (settings.Options() & 7) {
        case dfc_CanUseStored:
            result = DeflateStored(aSource, *dest, settings);
            break;
        case dfc_CanUseStatic:
            result = DeflateStaticDynamic(true, false, aSource, *dest, settings);
            break;
        case dfc_CanUseDynamic:
            result = DeflateStaticDynamic(false, false, aSource, *dest, settings);
            break;
        default:
            result = DeflateStaticDynamic(false, true, aSource, *dest, settings);
            break;
        }
    } catch (const EAbInternalDeflateError& e) {
        // Internal failures reach the caller as EAbDeflateError with the same message.
        throw EAbDeflateError(e.Message());
    }
    if (aHelper != nullptr) {
        aHelper->UncompressedSize = static_cast<int32_t>(aSource.Position() - sourceStart);
        // This size is measured on aDest, so it includes any bytes the encrypting stream added.
        // Both sizes are narrowed to 32 bits.
        aHelper->CompressedSize = static_cast<int32_t>(aDest.Position() - destStart);
    }
    return result;
}

}  // namespace kq
