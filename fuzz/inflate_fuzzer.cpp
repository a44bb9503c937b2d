// Feeds arbitrary bytes to Inflate in plain and Deflate64 mode, with and
// without a part-size limit.  Corrupt data must end in EAbInflateError, never
// in a crash, a read or write outside a buffer, or a hang.
#include <cstddef>
#include <cstdint>

#include "deflate/AbDfBase.h"
#include "deflate/AbDfDec.h"
#include "rtl/Classes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the mode; the rest is the stream.
    const uint8_t mode = data[0];
    kq::TMemoryStream source;
    if (size > 1) source.WriteBuffer(data + 1, static_cast<int32_t>(size - 1));
    source.SetPosition(0);
    kq::TMemoryStream dest;
    kq::TAbDeflateHelper helper;
    int32_t options = helper.Options();
    if (mode & 1) options |= kq::dfc_UseDeflate64;
    if (mode & 2) options |= kq::dfc_TestOnly;
    if (mode & 4) options |= kq::dfc_UseAdler32;
    helper.SetOptions(options);
    if (mode & 8) helper.PartSize = 512;
    try {
        kq::Inflate(source, dest, &helper);
    } catch (const kq::EAbInflateError&) {
    }
    return 0;
}
