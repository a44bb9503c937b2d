// Arbitrary input for the unreduce decoder (see legacy_unzip.h).
#include "legacy_unzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzLegacyMethod(2, 4, data, size);
}
