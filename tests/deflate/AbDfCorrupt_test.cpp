// Corrupt input: truncated and bit-flipped streams end in EAbInflateError (or,
// for a flip that keeps the stream valid, in some output), never in a crash,
// a read or write outside a buffer, or a hang.  Inputs the fuzzer once found
// troublesome are kept here as small regression cases.
#include <gtest/gtest.h>

#include "DeflateTestSupport.h"

using namespace kq;
using namespace dftest;

namespace {

std::vector<Bytes> SampleStreams() {
    std::vector<Bytes> streams;
    const Bytes text = Text(20000, 31);
    for (char letter : {'s', 'n', 'x', '0'}) {
        TAbDeflateHelper h;
        h.SetOptionLetter(letter);
        streams.push_back(OurDeflate(text, &h).data);
    }
    TAbDeflateHelper fixed;
    fixed.SetOptions(0x02 | 0x08);
    streams.push_back(OurDeflate(Binary(5000, 32), &fixed).data);
    return streams;
}

bool InflateSurvives(const Bytes& stream, int32_t options) {
    TAbDeflateHelper h;
    h.SetOptions(options);
    try {
        OurInflate(stream, &h);
        return true;
    } catch (const EAbInflateError&) {
        return false;
    }
}

}  // namespace

TEST(CorruptInput, EveryTruncationFails) {
    for (const Bytes& full : SampleStreams()) {
        ASSERT_TRUE(InflateSurvives(full, 0x0F));
        // Every cut loses bits the stream needs (its last byte holds the end
        // of the final block), so each one is an error.
        const size_t step = full.size() > 3000 ? full.size() / 700 : 1;
        for (size_t cut = 0; cut < full.size(); cut += step) {
            const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
            EXPECT_FALSE(InflateSurvives(part, 0x0F)) << "cut at " << cut << " of " << full.size();
        }
        EXPECT_FALSE(InflateSurvives(Bytes(full.begin(), full.end() - 1), 0x0F));
    }
}

TEST(CorruptInput, BitFlipsNeverCrash) {
    Random rnd(99);
    int failures = 0, runs = 0;
    for (const Bytes& full : SampleStreams()) {
        for (int round = 0; round < 150; ++round) {
            Bytes damaged = full;
            const int flips = 1 + static_cast<int>(rnd.Next() % 4);
            for (int f = 0; f < flips; ++f) damaged[rnd.Next() % damaged.size()] ^= static_cast<uint8_t>(1u << (rnd.Next() % 8));
            const int32_t options = (round & 1) ? (0x0F | dfc_UseDeflate64) : 0x0F;
            failures += InflateSurvives(damaged, options) ? 0 : 1;
            ++runs;
        }
    }
    // Flips inside stored data or literal codes still decode; the rest fail.
    EXPECT_GT(failures, runs / 8);
}

TEST(CorruptInput, HeaderCorruptions) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    const Case cases[] = {
        // Dynamic block whose code-length code is all zeros.
        {"no_code_length_codes", {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // Dynamic block starting its lengths with a repeat code 16.
        {"repeat_first", {0x05, 0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // HLIT of 287 and more.
        {"hlit_too_big", {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // Over-subscribed code-length code: every length 1.
        {"oversubscribed", {0x05, 0xE0, 0xFF, 0x24, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x00}},
        // Stored block claiming more bytes than follow.
        {"stored_short", {0x01, 0x10, 0x00, 0xEF, 0xFF, 'a', 'b'}},
        // A non-final block and then nothing.
        {"no_final_block", {0x02, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(InflateSurvives(c.stream, 0x0F));
        EXPECT_FALSE(InflateSurvives(c.stream, 0x0F | dfc_UseDeflate64));
    }
}
