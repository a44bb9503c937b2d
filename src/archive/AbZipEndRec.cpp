// Finding the end record from the end of a stream, and the probes that tell a
// ZIP archive or a self-extracting one by its content.
#include "archive/AbZipTyp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbImgStm.h"
#include "archive/AbSpanSt.h"
#include "archive/AbTmpFile.h"
#include "archive/AbVMStrm.h"
#include "archive/AbZipBytes.h"
#include "deflate/AbDfBase.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

bool BytesAre(const uint8_t* bytes, const char* tag, size_t length) {
    return std::memcmp(bytes, tag, length) == 0;
}

// Puts a stream back where it was when a probe ends, also when the stream
// raised (the exception of the stream is the one that reaches the caller).
class TPositionKeeper {
public:
    explicit TPositionKeeper(TStream& stream) : stream_(stream), position_(stream.Position()) {}
    ~TPositionKeeper() {
        try {
            stream_.Seek(position_, soBeginning);
        } catch (...) {
        }
    }
    TPositionKeeper(const TPositionKeeper&) = delete;
    TPositionKeeper& operator=(const TPositionKeeper&) = delete;

private:
    TStream& stream_;
    int64_t position_;
};

// Reads count bytes from position 0 (fewer when the stream is shorter).
std::vector<uint8_t> LeadingBytes(TStream& stream, int32_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    stream.Seek(0, soBeginning);
    bytes.resize(static_cast<size_t>(ReadUpTo(stream, bytes.data(), count)));
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// End record search

namespace {

// The end record lies after the central directory, followed only by its
// comment (up to 65,535 bytes) and by whatever was appended to the archive.
// The search reads the stream backwards in windows that start at 512 bytes
// and double up to 64 KB, so an archive without a comment costs one 22-byte
// read and one with a short comment a 512-byte read.  Within a window every
// position from which a whole fixed record fits is a candidate, from the end
// towards the start; consecutive windows overlap by 21 bytes, so a record that
// begins just before a window's start lies whole in the next window and no
// position of the stream is skipped.  A candidate counts when its comment fits
// between it and the end of the stream; one that does not is passed over and
// the scan goes on.
constexpr int32_t kFirstWindow = 512;
constexpr int32_t kLargestWindow = 65536;
constexpr int32_t kWindowOverlap = AbZipEndCentralDirectorySize - 1;

// Whether the 22 bytes at record hold an end record signature whose comment
// fits into the bytesAfter bytes that follow the fixed part in the stream.
bool IsEndRecordThatFits(const uint8_t* record, int64_t bytesAfter) {
    if (SignatureAt(record) != AbZipEndCentralDirectorySignature) return false;
    const uint16_t commentLength = static_cast<uint16_t>(record[20] | (record[21] << 8));
    return commentLength <= bytesAfter;
}

// The record of an archive with nothing appended lies in its last 65,557
// bytes (the fixed record and the longest comment).
constexpr int64_t kTailLength = AbZipEndCentralDirectorySize + AbZipMaxCommentLength;

// Scans backwards from windowEnd down to lowest (exclusive of the bytes a
// record starting below lowest would need).
int64_t SearchWindows(TStream& stream, int64_t size, int64_t windowEnd, int64_t lowest) {
    std::vector<uint8_t> buffer;
    int64_t windowLength = kFirstWindow;
    for (;;) {
        const int64_t windowStart = std::max<int64_t>(lowest, windowEnd - windowLength);
        const int32_t wanted = static_cast<int32_t>(windowEnd - windowStart);
        buffer.resize(static_cast<size_t>(wanted));
        stream.Seek(windowStart, soBeginning);
        const int32_t n = ReadUpTo(stream, buffer.data(), wanted);
        for (int32_t at = n - AbZipEndCentralDirectorySize; at >= 0; --at) {
            const int64_t position = windowStart + at;
            if (IsEndRecordThatFits(&buffer[static_cast<size_t>(at)], size - position - AbZipEndCentralDirectorySize))
                return position;
        }
        if (windowStart == lowest) return -1;
        windowLength = std::min<int64_t>(windowLength * 2, kLargestWindow);
        windowEnd = windowStart + kWindowOverlap;
    }
}

int64_t SearchEndRecord(TStream& stream, int64_t size) {
    std::vector<uint8_t> buffer(AbZipEndCentralDirectorySize);

    // An archive without a comment: the record is the last 22 bytes.
    const int64_t last = size - AbZipEndCentralDirectorySize;
    stream.Seek(last, soBeginning);
    if (ReadUpTo(stream, buffer.data(), AbZipEndCentralDirectorySize) == AbZipEndCentralDirectorySize &&
        SignatureAt(buffer.data()) == AbZipEndCentralDirectorySignature && buffer[20] == 0 && buffer[21] == 0)
        return last;

    // The tail first; only a file with more appended after its archive (or
    // none at all) costs the search through the rest.
    const int64_t tailStart = std::max<int64_t>(0, size - kTailLength);
    const int64_t found = SearchWindows(stream, size, size, tailStart);
    if (found >= 0 || tailStart == 0) return found;
    return SearchWindows(stream, size, tailStart + kWindowOverlap, 0);
}

// The last search's answer for a file, so that the probe that tells a ZIP
// archive and the load that follows it search once.  Only a record found is
// remembered, and it is read again before it is believed; the file's size
// and time must match as well.
struct TEndRecordMemo {
    std::string path;
    int64_t size = -1;
    int32_t age = -1;
    int64_t found = -1;
};

TEndRecordMemo& EndRecordMemo() {
    static TEndRecordMemo memo;
    return memo;
}

std::string FileNameOf(TStream& stream) {
    if (auto* span = dynamic_cast<TAbSpanStream*>(&stream)) return span->VolumeName();
    if (auto* file = dynamic_cast<TFileStream*>(&stream)) return file->FileName();
    return std::string();
}

bool RecordStillThere(TStream& stream, int64_t size, int64_t at) {
    uint8_t record[AbZipEndCentralDirectorySize];
    stream.Seek(at, soBeginning);
    return ReadUpTo(stream, record, AbZipEndCentralDirectorySize) == AbZipEndCentralDirectorySize &&
           IsEndRecordThatFits(record, size - at - AbZipEndCentralDirectorySize);
}

int64_t SearchEndRecordOnce(TStream& stream, int64_t size) {
    const std::string path = FileNameOf(stream);
    if (path.empty()) return SearchEndRecord(stream, size);
    const int32_t age = FileAge(path);
    TEndRecordMemo& memo = EndRecordMemo();
    if (memo.path == path && memo.size == size && memo.age == age && RecordStillThere(stream, size, memo.found))
        return memo.found;
    const int64_t found = SearchEndRecord(stream, size);
    if (found >= 0) memo = TEndRecordMemo{path, size, age, found};
    return found;
}

}  // namespace

int32_t FindEndOfCentralDirectory(TStream& stream) {
    auto* span = dynamic_cast<TAbSpanStream*>(&stream);
    const bool stayedOnVolume = span && span->StayOnVolume;
    if (span) span->StayOnVolume = true;
    const int64_t start = stream.Position();

    int64_t found = -1;
    try {
        const int64_t size = stream.Size();
        // Archives are limited to 2 GiB - 1 bytes: offsets are signed 32-bit.
        if (size >= AbZipEndCentralDirectorySize && size <= std::numeric_limits<int32_t>::max())
            found = SearchEndRecordOnce(stream, size);
    } catch (...) {
        try {
            stream.Seek(start, soBeginning);
        } catch (...) {
        }
        if (span) span->StayOnVolume = stayedOnVolume;
        throw;
    }

    if (found < 0) {
        stream.Seek(start, soBeginning);
        if (span) span->StayOnVolume = stayedOnVolume;
        return -1;
    }
    stream.Seek(found, soBeginning);
    return static_cast<int32_t>(found);
}

// ---------------------------------------------------------------------------
// Probes

int IsZipStream(TStream& stream) {
    TPositionKeeper keeper(stream);
    const std::vector<uint8_t> head = LeadingBytes(stream, 4);
    if (head.size() == 4) {
        const uint32_t marker = SignatureAt(head.data());
        if (marker == AbZipSpannedSetSignature || marker == AbZipPossiblySpannedSignature) return 2;
    }
    if (FindEndOfCentralDirectory(stream) < 0) return 0;
    try {
        TAbZipDirectoryFileFooter footer;
        footer.ReadRecord(stream);
    } catch (const EAbZipInvalid&) {
        return 0;
    }
    return 1;
}

bool BeginsAsZipArchive(TStream& stream) {
    TPositionKeeper keeper(stream);
    const std::vector<uint8_t> head = LeadingBytes(stream, 4);
    return head.size() == 4 && SignatureAt(head.data()) == AbZipLocalFileHeaderSignature;
}

int IsSelfExtractingZipStream(TStream& stream) {
    TPositionKeeper keeper(stream);
    const std::vector<uint8_t> head = LeadingBytes(stream, 4);
    const bool windowsExe = head.size() >= 2 && BytesAre(head.data(), AbWindowsExeTag, 2);
    const bool elfExe = head.size() == 4 && BytesAre(head.data(), AbLinuxExeTag, 4);
    if (!windowsExe && !elfExe) return 0;
    return IsZipStream(stream) == 1 ? 3 : 0;
}

}  // namespace kq
