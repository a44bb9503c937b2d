// Little-endian bytes and short reads of the ZIP archive's readers, shared by
// its records, its end-record search, its probes and its load.
#ifndef KQ_ARCHIVE_ABZIPBYTES_H
#define KQ_ARCHIVE_ABZIPBYTES_H

#include <cstdint>

#include "rtl/Classes.h"

namespace kq {

// Reads until count bytes are in or the stream has no more.  A span stream's
// read stops at the end of a volume and the next one goes on on the next
// volume, so a record that straddles two volumes arrives in two pieces.
inline int32_t ReadUpTo(TStream& stream, uint8_t* buffer, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        const int32_t n = stream.Read(buffer + total, count - total);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

inline uint32_t SignatureAt(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace kq

#endif
