// Copying bytes from a stream into a file of ours with progress, an abort
// and the CRC-32 of what was written; and the words of a write that failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "rtl/FileSys.h"

namespace kq {

class TStream;

// Progress of a copy: the bytes copied so far; setting abort fails it.
using TAbCopyProgress = std::function<void(int64_t copied, bool& abort)>;

// Copies count bytes from source's position into target, reporting
// progress after each piece; an abort raises EAbUserAbort, a short write
// EInOutError naming target's file and the system's reason.  With crc, the
// CRC-32 of the bytes written is kept there.
void CopyBytesWithProgress(TStream& source, int64_t count, TFileStream& target, const TAbCopyProgress& progress,
                           uint32_t* crc = nullptr);

// The text of a write that failed on file: its path and the system's
// reason ("There is not enough space on the disk").
std::string WriteFailureText(const TFileStream& file);

}  // namespace kq
