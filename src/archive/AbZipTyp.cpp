#include "archive/AbZipTyp.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/AbExcept.h"
#include "archive/AbSpanSt.h"

namespace kq {

namespace {

// Reads until count bytes are in or the stream has no more.  A span stream's
// read stops at the end of a volume and the next one goes on on the next
// volume, so a record that straddles two volumes arrives in two pieces.
int32_t ReadUpTo(TStream& stream, uint8_t* buffer, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        const int32_t n = stream.Read(buffer + total, count - total);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

// A record that the stream ends in the middle of is a damaged archive.
void ReadRecordBytes(TStream& stream, std::vector<uint8_t>& bytes, size_t count) {
    bytes.resize(count);
    if (count > 0 && ReadUpTo(stream, bytes.data(), static_cast<int32_t>(count)) != static_cast<int32_t>(count))
        throw EAbZipInvalid();
}

// Reads a variable part of length bytes into a zero-terminated buffer; with
// alwaysPresent a length of 0 still gives a buffer holding only the zero.
std::vector<uint8_t> ReadZeroTerminated(TStream& stream, uint16_t length, bool alwaysPresent) {
    std::vector<uint8_t> buffer;
    if (length == 0 && !alwaysPresent) return buffer;
    ReadRecordBytes(stream, buffer, length);
    buffer.push_back(0);
    return buffer;
}

std::vector<uint8_t> ZeroTerminated(const void* bytes, size_t length) {
    std::vector<uint8_t> buffer;
    if (length == 0) return buffer;
    const auto* first = static_cast<const uint8_t*>(bytes);
    buffer.assign(first, first + length);
    buffer.push_back(0);
    return buffer;
}

// Variable parts are counted by 16-bit fields.
uint16_t CheckedLength(size_t length, const char* operation) {
    if (length > AbZipMaxCommentLength)
        throw EAssertionFailed(std::string(operation) + ": more than 65,535 bytes");
    return static_cast<uint16_t>(length);
}

bool BytesAre(const uint8_t* bytes, const char* tag, size_t length) {
    return std::memcmp(bytes, tag, length) == 0;
}

uint32_t SignatureAt(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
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
// Field coding

// Little-endian fields in record order over the fixed part of a record, read
// whole from the stream first.
class TAbZipFieldReader {
public:
    TAbZipFieldReader(TStream& stream, int32_t fixedSize) { ReadRecordBytes(stream, bytes_, fixedSize); }
    uint16_t U16() {
        const uint16_t v = static_cast<uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
        at_ += 2;
        return v;
    }
    uint32_t U32() {
        const uint32_t v = static_cast<uint32_t>(bytes_[at_]) | (static_cast<uint32_t>(bytes_[at_ + 1]) << 8) |
                           (static_cast<uint32_t>(bytes_[at_ + 2]) << 16) |
                           (static_cast<uint32_t>(bytes_[at_ + 3]) << 24);
        at_ += 4;
        return v;
    }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    int32_t S32() { return static_cast<int32_t>(U32()); }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

// Builds a whole record in memory so that it reaches the stream in one write.
class TAbZipFieldWriter {
public:
    void U16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Bytes(const void* data, uint16_t length) {
        if (length == 0) return;
        const auto* first = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + length);
    }
    void WriteTo(TStream& stream) const { stream.WriteBuffer(bytes_.data(), static_cast<int32_t>(bytes_.size())); }

private:
    std::vector<uint8_t> bytes_;
};

// ---------------------------------------------------------------------------
// Headers

uint8_t TAbZipFileHeader::ImplodeDictionaryCode() const {
    if (CompressionMethod() != 6) return 0;
    return (GeneralPurposeBitFlag & 0x0002) ? 2 : 1;
}

uint8_t TAbZipFileHeader::ShannonFanoTreeCount() const {
    if (CompressionMethod() != 6) return 0;
    return (GeneralPurposeBitFlag & 0x0004) ? 3 : 2;
}

void TAbZipFileHeader::SetFileName(const std::string& name) {
    fileName_ = ZeroTerminated(name.data(), CheckedLength(name.size(), "TAbZipFileHeader.SetFileName"));
}

void TAbZipFileHeader::SetExtraField(const void* bytes, uint16_t length) {
    extraField_ = ZeroTerminated(bytes, length);
}

// The 26 bytes from version needed to extract to the extra field length
// stand in the same order in local and central headers.
void TAbZipFileHeader::DecodeSharedFields(TAbZipFieldReader& field, uint16_t& nameLength, uint16_t& extraLength) {
    VersionNeededToExtract = field.U16();
    GeneralPurposeBitFlag = field.U16();
    compressionMethod_ = field.U16();
    LastModFileTime = field.U16();
    LastModFileDate = field.U16();
    CRC32 = field.U32();
    CompressedSize = field.U32();
    UncompressedSize = field.U32();
    nameLength = field.U16();
    extraLength = field.U16();
}

void TAbZipFileHeader::EncodeSharedFields(TAbZipFieldWriter& field) const {
    field.U16(VersionNeededToExtract);
    field.U16(GeneralPurposeBitFlag);
    field.U16(compressionMethod_);
    field.U16(LastModFileTime);
    field.U16(LastModFileDate);
    field.U32(CRC32);
    field.U32(CompressedSize);
    field.U32(UncompressedSize);
    field.U16(FileNameLength());
    field.U16(ExtraFieldLength());
}

void TAbZipFileHeader::ReadNameAndExtraField(TStream& stream, uint16_t nameLength, uint16_t extraLength) {
    fileName_ = ReadZeroTerminated(stream, nameLength, true);
    extraField_ = ReadZeroTerminated(stream, extraLength, false);
}

void TAbZipFileHeader::WriteNameAndExtraField(TAbZipFieldWriter& field) const {
    field.Bytes(FileName(), FileNameLength());
    field.Bytes(ExtraField(), ExtraFieldLength());
}

// Each record is read into a new one first, so that a short read leaves this
// record as it was.
void TAbZipLocalFileHeader::ReadRecord(TStream& stream) {
    TAbZipFieldReader field(stream, AbZipLocalFileHeaderSize);
    TAbZipLocalFileHeader next;
    next.Signature = field.U32();
    uint16_t nameLength, extraLength;
    next.DecodeSharedFields(field, nameLength, extraLength);
    next.ReadNameAndExtraField(stream, nameLength, extraLength);

    *this = std::move(next);
    if (Signature != ValidSignature()) throw EAbZipInvalid();
}

void TAbZipLocalFileHeader::WriteRecord(TStream& stream) const {
    TAbZipFieldWriter field;
    field.U32(ValidSignature());
    EncodeSharedFields(field);
    WriteNameAndExtraField(field);
    field.WriteTo(stream);
}

void TAbZipDirectoryFileHeader::SetFileComment(const std::string& comment) {
    fileComment_ = ZeroTerminated(comment.data(),
                                  CheckedLength(comment.size(), "TAbZipDirectoryFileHeader.SetFileComment"));
}

void TAbZipDirectoryFileHeader::ReadRecord(TStream& stream) {
    TAbZipFieldReader field(stream, AbZipDirectoryFileHeaderSize);
    TAbZipDirectoryFileHeader next;
    next.Signature = field.U32();
    next.VersionMadeBy = field.U16();
    uint16_t nameLength, extraLength;
    next.DecodeSharedFields(field, nameLength, extraLength);
    const uint16_t commentLength = field.U16();
    next.DiskNumberStart = field.S16();
    next.InternalFileAttributes = field.U16();
    next.ExternalFileAttributes = field.U32();
    next.RelativeOffset = field.S32();
    next.ReadNameAndExtraField(stream, nameLength, extraLength);
    next.fileComment_ = ReadZeroTerminated(stream, commentLength, false);

    *this = std::move(next);
    if (Signature != ValidSignature()) throw EAbZipInvalid();
}

void TAbZipDirectoryFileHeader::WriteRecord(TStream& stream) const {
    TAbZipFieldWriter field;
    field.U32(ValidSignature());
    field.U16(VersionMadeBy);
    EncodeSharedFields(field);
    field.U16(FileCommentLength());
    field.U16(static_cast<uint16_t>(DiskNumberStart));
    field.U16(InternalFileAttributes);
    field.U32(ExternalFileAttributes);
    field.U32(static_cast<uint32_t>(RelativeOffset));
    WriteNameAndExtraField(field);
    field.Bytes(FileComment(), FileCommentLength());
    field.WriteTo(stream);
}

// ---------------------------------------------------------------------------
// End record and data descriptor

void TAbZipDirectoryFileFooter::SetZipfileComment(const std::string& comment) {
    comment_ = ZeroTerminated(comment.data(),
                              CheckedLength(comment.size(), "TAbZipDirectoryFileFooter.SetZipfileComment"));
}

void TAbZipDirectoryFileFooter::ReadRecord(TStream& stream) {
    TAbZipFieldReader field(stream, AbZipEndCentralDirectorySize);
    TAbZipDirectoryFileFooter next;
    next.Signature = field.U32();
    next.DiskNumber = field.U16();
    next.StartDiskNumber = field.S16();
    next.EntriesOnDisk = field.U16();
    next.TotalEntries = field.U16();
    next.DirectorySize = field.U32();
    next.DirectoryOffset = field.S32();
    next.comment_ = ReadZeroTerminated(stream, field.U16(), false);

    *this = std::move(next);
    if (Signature != ValidSignature()) throw EAbZipInvalid();
}

void TAbZipDirectoryFileFooter::WriteRecord(TStream& stream) const {
    TAbZipFieldWriter field;
    field.U32(ValidSignature());
    field.U16(DiskNumber);
    field.U16(static_cast<uint16_t>(StartDiskNumber));
    field.U16(EntriesOnDisk);
    field.U16(TotalEntries);
    field.U32(DirectorySize);
    field.U32(static_cast<uint32_t>(DirectoryOffset));
    field.U16(ZipfileCommentLength());
    field.Bytes(ZipfileComment(), ZipfileCommentLength());
    field.WriteTo(stream);
}

void TAbZipDataDescriptor::WriteRecord(TStream& stream) const {
    TAbZipFieldWriter field;
    field.U32(CRC32);
    field.U32(CompressedSize);
    field.U32(UncompressedSize);
    field.WriteTo(stream);
}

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

int64_t SearchEndRecord(TStream& stream, int64_t size) {
    std::vector<uint8_t> buffer(AbZipEndCentralDirectorySize);

    // An archive without a comment: the record is the last 22 bytes.
    const int64_t last = size - AbZipEndCentralDirectorySize;
    stream.Seek(last, soBeginning);
    if (ReadUpTo(stream, buffer.data(), AbZipEndCentralDirectorySize) == AbZipEndCentralDirectorySize &&
        SignatureAt(buffer.data()) == AbZipEndCentralDirectorySignature && buffer[20] == 0 && buffer[21] == 0)
        return last;

    int64_t windowEnd = size;
    int64_t windowLength = kFirstWindow;
    for (;;) {
        const int64_t windowStart = std::max<int64_t>(0, windowEnd - windowLength);
        const int32_t wanted = static_cast<int32_t>(windowEnd - windowStart);
        buffer.resize(static_cast<size_t>(wanted));
        stream.Seek(windowStart, soBeginning);
        const int32_t n = ReadUpTo(stream, buffer.data(), wanted);
        for (int32_t at = n - AbZipEndCentralDirectorySize; at >= 0; --at) {
            const int64_t position = windowStart + at;
            if (IsEndRecordThatFits(&buffer[static_cast<size_t>(at)], size - position - AbZipEndCentralDirectorySize))
                return position;
        }
        if (windowStart == 0) return -1;
        windowLength = std::min<int64_t>(windowLength * 2, kLargestWindow);
        windowEnd = windowStart + kWindowOverlap;
    }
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
            found = SearchEndRecord(stream, size);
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

int IsSelfExtractingZipStream(TStream& stream) {
    TPositionKeeper keeper(stream);
    const std::vector<uint8_t> head = LeadingBytes(stream, 4);
    const bool windowsExe = head.size() >= 2 && BytesAre(head.data(), AbWindowsExeTag, 2);
    const bool elfExe = head.size() == 4 && BytesAre(head.data(), AbLinuxExeTag, 4);
    if (!windowsExe && !elfExe) return 0;
    return IsZipStream(stream) == 1 ? 3 : 0;
}

// ---- ZIP items and archives ----

}  // namespace kq
