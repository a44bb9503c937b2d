#include "deflate/AbDfXlat.h"

#include "deflate/AbDfBase.h"
#include "deflate/AbDfHufD.h"

namespace kq {

namespace {

// Each entry that holds less than its predecessor takes the predecessor's
// value, so every index between two bases maps to the lower base's code.
void FillForward(uint8_t* table, int count) {
    for (int i = 1; i < count; ++i)
        if (table[i] < table[i - 1]) table[i] = table[i - 1];
}

}  // namespace

TAbDfTranslator::TAbDfTranslator() : lengthCodes_(), longDistanceCodes_{30, 31}, mediumDistanceCodes_(), shortDistanceCodes_() {
    for (int k = 0; k < 28; ++k) lengthCodes_[AbDfLengthBase[k] - 3] = static_cast<uint8_t>(k);
    lengthCodes_[255] = 28;  // length 258 has a code of its own
    FillForward(lengthCodes_, 256);
    for (int code = 0; code < 16; ++code) shortDistanceCodes_[AbDfDistanceBase[code] - 1] = static_cast<uint8_t>(code);
    FillForward(shortDistanceCodes_, 256);
    for (int code = 16; code < 30; ++code)
        mediumDistanceCodes_[((AbDfDistanceBase[code] - 1) >> 7) - 2] = static_cast<uint8_t>(code);
    FillForward(mediumDistanceCodes_, 256);
}

void TAbDfTranslator::Fail(const char* text) { throw EAssertionFailed(text); }

const TAbDfTranslator& AbDfTranslator() {
    static const TAbDfTranslator translator;
    return translator;
}

namespace {
// Built while the program starts, before any window exists.
[[maybe_unused]] const bool kTranslatorBuilt = (AbDfTranslator(), true);
}  // namespace

}  // namespace kq
