// Maps a match length or distance to its deflate code with two or three table
// look-ups instead of a search over the base tables.  One shared instance is
// built when the program starts and is read-only afterwards.
#pragma once

#include <cstdint>

namespace kq {

class TAbDfTranslator {
public:
    TAbDfTranslator();

    // The literal/length code, 257 to 285, of a length of 3 to 65536.
    int TranslateLength(uint32_t length) const {
        if (length < 3 || length > 65536) Fail("TAbDfTranslator.Translate: length should be 3..65536");
        if (length > 258) return 285;
        return lengthCodes_[length - 3] + 257;
    }
    // The distance code, 0 to 31, of a distance of 1 to 65536 (30 and 31
    // only above 32768, that is in Deflate64).
    int TranslateDistance(uint32_t distance) const {
        if (distance < 1 || distance > 65536) Fail("TAbDfTranslator.Translate: distance should be 1..65536");
        if (distance <= 256) return shortDistanceCodes_[distance - 1];
        if (distance <= 32768) return mediumDistanceCodes_[((distance - 1) >> 7) - 2];
        return longDistanceCodes_[((distance - 1) >> 14) - 2];
    }

private:
    [[noreturn]] static void Fail(const char* text);

    uint8_t lengthCodes_[256];
    uint8_t longDistanceCodes_[2];
    uint8_t mediumDistanceCodes_[256];
    uint8_t shortDistanceCodes_[256];
};

const TAbDfTranslator& AbDfTranslator();

}  // namespace kq
