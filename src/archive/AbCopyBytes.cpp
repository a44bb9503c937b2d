/*
 * Copies count bytes from a stream into a file in pieces of up to 65,536 bytes. A short write
 * raises EInOutError, and EAbUserAbort is raised when the progress handler sets abort.
 */
#include "archive/AbCopyBytes.h"

#include <algorithm>
#include <vector>

#include "archive/AbExcept.h"
#include "rtl/AbCrc32.h"
#include "rtl/SysUtils.h"

namespace kq {

std::string WriteFailureText(const TFileStream& file) {
    const int code = file.LastWriteError();
    return "Cannot write \"" + file.FileName() + "\". " + (code != 0 ? SysErrorMessage(code) : "Stream write error");
}

void CopyBytesWithProgress(TStream& source, int64_t count, TFileStream& target, const TAbCopyProgress& progress,
                           uint32_t* crc) {
    constexpr int32_t Chunk = 1 << 16;
    // The buffer holds min(65,536, count) bytes but at least one; when count is 0 or less the loop
    // never runs and *crc stays 0.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(Chunk, std::max<int64_t>(count, 1))));
    uint32_t running = 0xFFFFFFFFu;
    if (crc) *crc = 0;
    for (int64_t done = 0; done < count;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), count - done));
        source.ReadBuffer(buffer.data(), n);
        if (target.Write(buffer.data(), n) != n) throw EInOutError(WriteFailureText(target), target.LastWriteError());
        // The CRC is finalized after every piece, so an abort still leaves the CRC of the bytes
        // written so far.
        if (crc) *crc = ~(running = Crc32Update(running, buffer.data(), static_cast<size_t>(n)));
        done += n;
        if (!progress) continue;
        bool abort = false;
        progress(done, abort);
        if (abort) throw EAbUserAbort();
    }
}

}  // namespace kq
