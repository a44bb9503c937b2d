// The driver the legacy-method fuzz programs share: the first byte picks the
// variant (reduce factor, implode dictionary and tree count), the next two
// the uncompressed size, the rest is the compressed data.  Any input may
// raise the engine's exceptions; none may crash, hang or write past the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "archive/AbUnzLegacy.h"
#include "rtl/Classes.h"

inline int FuzzLegacyMethod(int firstMethod, int methodCount, const uint8_t* data, size_t size) {
    using namespace kq;
    if (size < 3) return 0;
    const int variant = data[0];
    const int32_t uncompressed = (data[1] | data[2] << 8) * 4;
    TMemoryStream in;
    in.WriteBuffer(data + 3, static_cast<int32_t>(size - 3));
    in.SetPosition(0);
    TMemoryStream out;
    {
        TAbUnzipHelper helper(in, nullptr, out);
        helper.CompressionMethod = static_cast<uint8_t>(firstMethod + variant % methodCount);
        helper.DictionarySize = (variant & 0x10) ? 8192 : 4096;
        helper.ShannonFanoTreeCount = (variant & 0x20) ? 3 : 2;
        helper.CompressedSize = static_cast<int32_t>(size - 3);
        helper.UncompressedSize = uncompressed;
        try {
            helper.Execute();
        } catch (const std::exception&) {
            return 0;
        }
    }
    if (out.Size() > uncompressed) std::abort();
    return 0;
}
