#include "archive/AbZipTyp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbImgStm.h"
#include "archive/AbSpanSt.h"
#include "archive/AbTmpOut.h"
#include "archive/AbVMStrm.h"
#include "deflate/AbDfBase.h"
#include "rtl/FileSys.h"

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
    buffer.reserve(static_cast<size_t>(length) + 1);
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
    // The fixed parts are at most kLongestFixedPart bytes: held in place, no
    // allocation per record.
    static constexpr int32_t kLongestFixedPart = AbZipDirectoryFileHeaderSize;
    TAbZipFieldReader(TStream& stream, int32_t fixedSize) {
        if (fixedSize > kLongestFixedPart)
            throw EAssertionFailed("TAbZipFieldReader: a fixed part longer than any record's");
        if (ReadUpTo(stream, bytes_, fixedSize) != fixedSize) throw EAbZipInvalid();
    }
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
    uint8_t bytes_[kLongestFixedPart] = {};
    size_t at_ = 0;
};

// Builds a whole record in memory so that it reaches the stream in one write.
// Made with the record's length, it allocates once: a save of many entries
// writes two records for each.
class TAbZipFieldWriter {
public:
    explicit TAbZipFieldWriter(size_t recordLength) { bytes_.reserve(recordLength); }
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
    TAbZipFieldWriter field(AbZipLocalFileHeaderSize + static_cast<size_t>(FileNameLength()) + ExtraFieldLength());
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
    TAbZipFieldWriter field(AbZipDirectoryFileHeaderSize + static_cast<size_t>(FileNameLength()) +
                            ExtraFieldLength() + FileCommentLength());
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
    TAbZipFieldWriter field(AbZipEndCentralDirectorySize + static_cast<size_t>(ZipfileCommentLength()));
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
    TAbZipFieldWriter field(AbZipDataDescriptorSize);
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

int IsSelfExtractingZipStream(TStream& stream) {
    TPositionKeeper keeper(stream);
    const std::vector<uint8_t> head = LeadingBytes(stream, 4);
    const bool windowsExe = head.size() >= 2 && BytesAre(head.data(), AbWindowsExeTag, 2);
    const bool elfExe = head.size() == 4 && BytesAre(head.data(), AbLinuxExeTag, 4);
    if (!windowsExe && !elfExe) return 0;
    return IsZipStream(stream) == 1 ? 3 : 0;
}

// ZIP items and archives.

namespace {

constexpr int32_t NoVolumeLimit = 0x7FFFFFFF;

// Names in the central directory are in the OEM code page; the program's
// strings are ANSI whenever the system's file functions are.
std::string CentralToProgramName(const std::string& name) {
    return FileApisAreAnsi() ? OemToAnsiText(name) : name;
}
std::string ProgramToCentralName(const std::string& name) {
    return FileApisAreAnsi() ? AnsiToOemText(name) : name;
}

// A path that does not depend on the current or base folder.
bool IsRootedPath(const std::string& path) {
    return ClassifyPath(path) == pkAbsolute || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

void RaiseUserAbortIf(bool abort) {
    if (abort) throw EAbUserAbort();
}

// Offsets and sizes are signed 32-bit values throughout the engine, so a
// saved archive must stay below 2 GiB: one that would not is refused before
// the archive file is touched, and it opens again after every save.
constexpr int64_t LargestArchive = 0x7FFFFFFF;

void RefuseIfTooLarge(int64_t size) {
    if (size > LargestArchive)
        throw EAbException("The archive would grow past 2 GiB, more than a ZIP archive of this program can hold");
}

// The end record counts the entries in 16 bits: a save of more would write
// a count that wrapped round, and readers that trust it would see only some
// of the entries.  Entries that fail while they are compressed would lower
// the count, but the refusal comes before anything is built.
constexpr int LargestEntryCount = 0xFFFF;

void RefuseIfTooMany(const TAbArchiveList& items) {
    int written = 0;
    for (int i = 0; i < items.ItemCount(); ++i) {
        const TAbItemAction action = items.ItemAt(i)->PendingAction;
        if (action != iaDelete && action != iaFailed) ++written;
    }
    if (written > LargestEntryCount)
        throw EAbException("The archive would hold " + std::to_string(written) +
                           " entries, more than the 65,535 a ZIP archive of this program can count");
}

// Bytes from the local header to the data's end that any sound entry
// occupies at least: its local extra field, name and descriptor may add more.
int64_t LeastLocalExtent(const TAbZipItem& item) {
    return AbZipLocalFileHeaderSize + static_cast<int64_t>(static_cast<uint32_t>(item.CompressedSize()));
}

// The data of one entry on its volume, as the central directory places it.
struct TEntryRange {
    int32_t disk;
    int64_t start;
    int64_t end;
};

}  // namespace

void RaiseZipInvalid(const std::string& why) {
    EAbZipInvalid e;
    e.SetMessage(e.Message() + " (" + why + ")");
    throw e;
}

namespace {

// A Zip64 archive keeps its counts, sizes and offsets in records of its own
// and leaves only markers in the 32-bit fields; read as a plain archive it
// would seem damaged, so it is named for what it is.
constexpr uint32_t AbZip64EndLocatorSignature = 0x07064B50;
constexpr int32_t AbZip64EndLocatorSize = 20;
constexpr uint16_t AbZip64ExtraTag = 0x0001;
constexpr uint32_t AbZip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t AbZip64Marker16 = 0xFFFF;

[[noreturn]] void RaiseZip64() { RaiseZipInvalid("Zip64 archives are not supported"); }

// The locator stands right before the end record; the directory's size and
// offset are markers in an archive whose directory lies past 4 GiB.
void RefuseZip64Archive(TStream& stream, const TAbZipDirectoryFileFooter& end, int32_t tail) {
    if (end.DirectorySize == AbZip64Marker32 || static_cast<uint32_t>(end.DirectoryOffset) == AbZip64Marker32)
        RaiseZip64();
    if (tail < AbZip64EndLocatorSize) return;
    uint8_t lead[4] = {};
    stream.SetPosition(tail - AbZip64EndLocatorSize);
    if (ReadUpTo(stream, lead, sizeof lead) == sizeof lead && SignatureAt(lead) == AbZip64EndLocatorSignature)
        RaiseZip64();
}

bool HasZip64ExtraBlock(const TAbZipDirectoryFileHeader& record) {
    const uint8_t* extra = record.ExtraField();
    const size_t length = record.ExtraFieldLength();
    for (size_t at = 0; extra && at + 4 <= length;) {
        const uint16_t tag = static_cast<uint16_t>(extra[at] | extra[at + 1] << 8);
        const size_t size = static_cast<size_t>(extra[at + 2] | extra[at + 3] << 8);
        if (tag == AbZip64ExtraTag) return true;
        at += 4 + size;
    }
    return false;
}

// An entry whose size, offset or disk is a marker, with its real value in a
// Zip64 block of the extra field.
void RefuseZip64Entry(const TAbZipDirectoryFileHeader& record) {
    const bool marked = record.CompressedSize == AbZip64Marker32 || record.UncompressedSize == AbZip64Marker32 ||
                        static_cast<uint32_t>(record.RelativeOffset) == AbZip64Marker32 ||
                        static_cast<uint16_t>(record.DiskNumberStart) == AbZip64Marker16;
    if (marked && HasZip64ExtraBlock(record)) RaiseZip64();
}

}  // namespace

// ---------------------------------------------------------------------------
// TAbZipItem

std::string TAbZipItem::ExtraField() const {
    const uint8_t* bytes = record_.ExtraField();
    return bytes ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
}

void TAbZipItem::SetExtraField(const std::string& value) {
    record_.SetExtraField(value.data(), static_cast<uint16_t>(value.size()));
}

int32_t TAbZipItem::GetCompressedSize() const { return static_cast<int32_t>(record_.CompressedSize); }
uint32_t TAbZipItem::GetCrc32() const { return record_.CRC32; }
uint32_t TAbZipItem::GetExternalFileAttributes() const { return record_.ExternalFileAttributes; }
std::string TAbZipItem::GetStoredName() const { return CentralToProgramName(record_.FileNameBytes()); }
bool TAbZipItem::GetEncrypted() const { return record_.IsEncrypted(); }
uint16_t TAbZipItem::GetLastModFileDate() const { return record_.LastModFileDate; }
uint16_t TAbZipItem::GetLastModFileTime() const { return record_.LastModFileTime; }
int32_t TAbZipItem::GetUncompressedSize() const { return static_cast<int32_t>(record_.UncompressedSize); }
void TAbZipItem::SetCompressedSize(int32_t value) { record_.CompressedSize = static_cast<uint32_t>(value); }
void TAbZipItem::SetCrc32(uint32_t value) { record_.CRC32 = value; }
void TAbZipItem::SetExternalFileAttributes(uint32_t value) { record_.ExternalFileAttributes = value; }
void TAbZipItem::SetLastModFileDate(uint16_t value) { record_.LastModFileDate = value; }
void TAbZipItem::SetLastModFileTime(uint16_t value) { record_.LastModFileTime = value; }

// The central record is the only copy of the name: a second one per entry
// would cost a large archive's listing more than the record does.
void TAbZipItem::SetStoredName(const std::string& value) { record_.SetFileName(ProgramToCentralName(value)); }

void TAbZipItem::SetUncompressedSize(int32_t value) {
    TAbArchiveItem::SetUncompressedSize(value);
    record_.UncompressedSize = static_cast<uint32_t>(value);
}

void TAbZipItem::ReadCentralEntry(TStream& stream) {
    record_.ReadRecord(stream);
    SourcePath = StoredName();
    SlashesToBackslashes(SourcePath);
    PendingAction = iaNone;
    Marked = false;
}

void TAbZipItem::WriteLocalHeader(TStream& stream) const {
    TAbZipLocalFileHeader header;
    header.VersionNeededToExtract = record_.VersionNeededToExtract;
    header.GeneralPurposeBitFlag = record_.GeneralPurposeBitFlag;
    header.SetCompressionMethod(record_.CompressionMethod());
    header.LastModFileTime = record_.LastModFileTime;
    header.LastModFileDate = record_.LastModFileDate;
    header.CRC32 = record_.CRC32;
    header.CompressedSize = record_.CompressedSize;
    header.UncompressedSize = record_.UncompressedSize;
    header.SetFileName(StoredName());
    header.SetExtraField(record_.ExtraField(), record_.ExtraFieldLength());
    header.WriteRecord(stream);
}

void TAbZipItem::WriteCentralEntry(TStream& stream) const { record_.WriteRecord(stream); }

void TAbZipItem::WriteDataDescriptor(TStream& stream) const {
    TAbZipDataDescriptor descriptor;
    descriptor.CRC32 = record_.CRC32;
    descriptor.CompressedSize = record_.CompressedSize;
    descriptor.UncompressedSize = record_.UncompressedSize;
    descriptor.WriteRecord(stream);
}

// ---------------------------------------------------------------------------
// TAbZipArchive: construction, entries and hooks

TAbZipArchive::TAbZipArchive(const std::string& fileName, uint16_t mode) : TAbArchive(fileName, mode) {
    InitZipFields();
}

TAbZipArchive::TAbZipArchive(std::unique_ptr<TStream> stream, const std::string& archivePath, uint16_t mode)
    : TAbArchive(std::move(stream), archivePath, mode) {
    InitZipFields();
}

TAbZipArchive::~TAbZipArchive() = default;

void TAbZipArchive::InitZipFields() {
    StoreOptions |= soStripDrive;
    TempDirectory.clear();
    SetSpanningThreshold(0);
}

std::unique_ptr<TAbArchiveItem> TAbZipArchive::NewItemWithPrefix(const std::string& fileName,
                                                                 const std::string& prefix) {
    auto item = std::make_unique<TAbZipItem>();
    item->SetCompressionMethod(8);
    item->SetGeneralPurposeBitFlag(0);
    item->SetCompressedSize(0);
    item->SetCrc32(0);
    item->SetExtraField(std::string());
    // A file found by an absolute mask is already a full path.
    item->SourcePath = IsRootedPath(fileName) || BaseDirectory().empty() ? fileName
                                                                        : BaseDirectory() + "\\" + fileName;
    item->SetStoredName(prefix + MakeStoredName(fileName));
    item->SetRelativeOffset(0);
    return item;
}

std::unique_ptr<TAbArchiveItem> TAbZipArchive::NewItem(const std::string& fileName) {
    auto item = NewItemWithPrefix(fileName, std::string());
    item->SourcePath = ExpandFileName(fileName);
    return item;
}

std::string TAbZipArchive::MakeStoredName(const std::string& fileName) {
    StoreOptions |= soStripDrive;
    std::string name = TAbArchive::MakeStoredName(fileName);
    BackslashesToSlashes(name);
    return name;
}

void TAbZipArchive::ExtractItemToFile(int index, const std::string& newName) {
    if (!ExtractHook) throw EAbZipNoExtraction();
    ExtractHook(*this, ZipItem(index), newName);
}

void TAbZipArchive::ExtractItemToStream(int index, TStream& stream) {
    if (!ExtractToStreamHook) throw EAbZipNoExtraction();
    ExtractToStreamHook(*this, ZipItem(index), stream);
}

void TAbZipArchive::TestItem(int index) {
    if (!TestHook) throw EAbZipNoExtraction();
    TestHook(*this, ZipItem(index));
}

void TAbZipArchive::InsertItemAt(int index, TStream& outStream) {
    TAbZipItem& item = ZipItem(index);
    if (item.PendingAction == iaStreamAdd) {
        if (!InsertFromStreamHook) throw EAbZipNoInsertion();
        if (!SourceStream) throw EAbZipNoInsertion();
        InsertFromStreamHook(*this, item, outStream, *SourceStream);
    } else {
        if (!InsertHook) throw EAbZipNoInsertion();
        InsertHook(*this, item, outStream);
    }
}

std::string TAbZipArchive::ZipfileComment() const {
    return std::string(EndRecord.ZipfileComment() ? EndRecord.ZipfileComment() : "",
                       EndRecord.ZipfileCommentLength());
}

void TAbZipArchive::SetZipfileComment(const std::string& comment) {
    EndRecord.SetZipfileComment(comment);
    Modified = true;
}

// ---------------------------------------------------------------------------
// TAbZipArchive: load

void TAbZipArchive::ReportLoadProgress(int done) {
    // The end record's count may be 0 or too small in a damaged archive.
    const int64_t total = EndRecord.TotalEntries;
    const int64_t percent = total > 0 ? std::min<int64_t>(100, static_cast<int64_t>(done) * 100 / total) : 0;
    bool abort = false;
    DoArchiveProgress(static_cast<uint8_t>(percent), abort);
    if (abort) {
        State = stUnusable;
        throw EAbUserAbort();
    }
}

TStream& TAbZipArchive::EntryReader() {
    if (Spanned) {
        entryReader_.reset();
        return *ArchiveStream;
    }
    if (!entryReader_ || &entryReader_->Base() != ArchiveStream.get())
        entryReader_ = std::make_unique<TBufferedReader>(*ArchiveStream);
    return *entryReader_;
}

void TAbZipArchive::DropEntryReader() {
    entryReader_.reset();
    inflateWorkspace_.reset();
}

TAbDfInflateWorkspace& TAbZipArchive::InflateWorkspace() {
    if (!inflateWorkspace_) inflateWorkspace_ = std::make_unique<TAbDfInflateWorkspace>();
    return *inflateWorkspace_;
}

void TAbZipArchive::Save() {
    const auto dropReadersAndWorkspace = [this] {
        DropEntryReader();
        deflateWorkspace_.reset();
    };
    DropEntryReader();
    try {
        TAbArchive::Save();
    } catch (...) {
        dropReadersAndWorkspace();
        throw;
    }
    dropReadersAndWorkspace();
}

TAbDeflateWorkspace& TAbZipArchive::DeflateWorkspace() {
    if (!deflateWorkspace_) deflateWorkspace_ = std::make_unique<TAbDeflateWorkspace>();
    return *deflateWorkspace_;
}

void TAbZipArchive::ReadArchive() {
    DropEntryReader();
    AutoVolumeNames = false;
    if (ArchiveStream->Size() == 0) return;

    uint8_t lead[4] = {};
    ArchiveStream->SetPosition(0);
    ArchiveStream->Read(lead, sizeof lead);
    HasStub = lead[0] == 'M' && lead[1] == 'Z';
    if (dynamic_cast<TAbSpanStream*>(ArchiveStream.get())) OnRemovableDrive = IsRemovableDrive(ArchivePath);

    const uint32_t marker = lead[0] | lead[1] << 8 | lead[2] << 16 | static_cast<uint32_t>(lead[3]) << 24;
    // The first volume of a set never holds the end record.  An archive that
    // was started as a set but fitted in one volume ("PK00") does, so it is
    // looked for there first.
    int32_t tail = marker == AbZipSpannedSetSignature ? -1 : FindEndOfCentralDirectory(*ArchiveStream);
    if (tail < 0) {
        if (lead[0] != 'P' || lead[1] != 'K') {
            State = stUnusable;
            throw EAbZipInvalid();
        }
        do {
            bool abort = false;
            OpenSpanVolume(*this, -1, ArchiveStream, abort);
            tail = FindEndOfCentralDirectory(*ArchiveStream);
        } while (tail < 0);
        Spanned = true;
    }
    EndRecord.ReadRecord(*ArchiveStream);
    RefuseZip64Archive(*ArchiveStream, EndRecord, tail);
    CurrentVolume = EndRecord.DiskNumber;
    if (auto* span = dynamic_cast<TAbSpanStream*>(ArchiveStream.get())) span->SetVolumeIndex(CurrentVolume);
    if (EndRecord.DiskNumber > 0) Spanned = true;
    ReadCentralDirectory(tail);
}

void TAbZipArchive::ReadCentralDirectory(int32_t tail) {
    if (Spanned && EndRecord.StartDiskNumber != static_cast<int16_t>(CurrentVolume)) {
        // The directory begins on an earlier volume than the end record.
        // 0xFFFF, the number that means no volume yet, is a disk past the
        // set like any other: taken as the current volume it would pass the
        // check of disk numbers and send the load looking for files.
        const uint16_t startDisk = static_cast<uint16_t>(EndRecord.StartDiskNumber);
        if (startDisk > EndRecord.DiskNumber) throw EAbZipInvalid();
        CurrentVolume = startDisk;
        bool abort = false;
        OpenSpanVolume(*this, CurrentVolume, ArchiveStream, abort);
    }
    // A directory offset outside the volume would read nothing (an archive
    // seemingly without entries) or something else.
    const int64_t directoryEnd = Spanned && CurrentVolume != EndRecord.DiskNumber ? ArchiveStream->Size() : tail;
    if (EndRecord.DirectoryOffset < 0 || EndRecord.DirectoryOffset > directoryEnd)
        RaiseZipInvalid("the central directory lies outside the archive");
    ArchiveStream->SetPosition(EndRecord.DirectoryOffset);
    // One archive file: its directory is read in large pieces rather than
    // field by field.  A set's volume stream goes on to the next volume
    // itself and is read directly.
    std::unique_ptr<TBufferedReader> buffered;
    if (!Spanned) buffered = std::make_unique<TBufferedReader>(*ArchiveStream);
    auto directory = [&]() -> TStream& { return buffered ? static_cast<TStream&>(*buffered) : *ArchiveStream; };
    int32_t smallestOffset = 0x7FFFFFFF;
    int n = 0;
    ItemTable->Reserve(EndRecord.TotalEntries);
    while (directory().Position() < tail || CurrentVolume != EndRecord.DiskNumber) {
        if (Spanned && ((EndRecord.DiskNumber > CurrentVolume && n == EndRecord.EntriesOnDisk) ||
                        ArchiveStream->Position() == ArchiveStream->Size())) {
            ++CurrentVolume;
            bool abort = false;
            OpenSpanVolume(*this, CurrentVolume, ArchiveStream, abort);
        }
        auto item = std::make_unique<TAbZipItem>();
        item->ReadCentralEntry(directory());
        RefuseZip64Entry(item->CentralRecord());
        if (HasStub) smallestOffset = std::min(smallestOffset, item->RelativeOffset());
        ItemTable->Add(std::move(item));
        ++n;
        ReportLoadProgress(n);
    }
    if (buffered) buffered->SyncPosition();
    CheckEntryRanges();
    bool ignored = false;
    DoArchiveProgress(100, ignored);
    // A stub without entries reaches up to the directory.
    if (HasStub) StubLength = n > 0 ? smallestOffset : EndRecord.DirectoryOffset;
    Modified = false;
}

// Every entry's data must lie on its volume before the central directory
// and apart from every other entry's.  Central records that share their
// data (a few kilobytes that list as a gigabyte) or reach into the directory
// are a damaged or hostile archive, refused as other ZIP tools refuse it.
void TAbZipArchive::CheckEntryRanges() const {
    std::vector<TEntryRange> ranges;
    ranges.reserve(static_cast<size_t>(Count()));
    for (int i = 0; i < Count(); ++i) {
        const TAbZipItem& item = ZipItem(i);
        if (item.RelativeOffset() < 0) RaiseZipInvalid("an entry lies outside the archive");
        const int32_t disk = Spanned ? item.DiskNumberStart() : 0;
        ranges.push_back({disk, item.RelativeOffset(), item.RelativeOffset() + LeastLocalExtent(item)});
    }
    std::sort(ranges.begin(), ranges.end(), [](const TEntryRange& a, const TEntryRange& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.start < b.start;
    });
    const int32_t directoryDisk = Spanned ? EndRecord.StartDiskNumber : 0;
    const int64_t directoryStart = EndRecord.DirectoryOffset;
    const int64_t directoryEnd = directoryStart + std::max<int64_t>(1, EndRecord.DirectorySize);
    int64_t reached = 0;  // the furthest end so far on this disk
    for (size_t i = 0; i < ranges.size(); ++i) {
        const TEntryRange& r = ranges[i];
        if (i > 0 && r.disk == ranges[i - 1].disk && r.start < reached)
            RaiseZipInvalid("entries overlap one another");
        reached = i > 0 && r.disk == ranges[i - 1].disk ? std::max(reached, r.end) : r.end;
        if (r.disk == directoryDisk && r.start < directoryEnd && r.end > directoryStart)
            RaiseZipInvalid("an entry overlaps the central directory");
    }
}

// ---------------------------------------------------------------------------
// TAbZipArchive: save

// Where the entries of the new image go: volumes of volumeSize bytes (one
// unbounded volume when no new set is possible).
struct TAbZipArchive::TVolumePlan {
    bool newSetPossible = false;
    int32_t volumeSize = NoVolumeLimit;
    int32_t volume = 0;
    int32_t offset = 0;

    void PlaceAfter(int64_t imagePosition) {
        volume = static_cast<int32_t>(imagePosition / volumeSize);
        offset = static_cast<int32_t>(imagePosition - static_cast<int64_t>(volume) * volumeSize);
    }
};

// What the stub, the kept entries with their directory records and the end
// record take in the new archive, before any new entry is compressed.
int64_t TAbZipArchive::KeptSize() const {
    int64_t size = (HasStub ? StubLength : 0) + AbZipEndCentralDirectorySize + EndRecord.ZipfileCommentLength();
    for (int i = 0; i < Count(); ++i) {
        const TAbZipItem& item = ZipItem(i);
        if (item.PendingAction != iaNone && item.PendingAction != iaMove) continue;
        const TAbZipDirectoryFileHeader& record = item.CentralRecord();
        const int64_t names = 2 * (static_cast<int64_t>(record.FileNameLength()) + record.ExtraFieldLength());
        size += AbZipLocalFileHeaderSize + AbZipDirectoryFileHeaderSize + names + record.FileCommentLength() +
                static_cast<uint32_t>(item.CompressedSize()) +
                ((item.GeneralPurposeBitFlag() & 0x0008) ? AbZipDataDescriptorSize : 0);
    }
    return size;
}

namespace {

// Writes the local header of an entry whose data has just been compressed
// behind a provisional one, and leaves the image at its end.  A hook that
// changed the entry's name or extra field changed the header's length: the
// data then moves to make room.
void CompleteLocalHeader(TStream& image, const TAbZipItem& item, int64_t start, int64_t dataStart) {
    const int64_t end = image.Size();
    TMemoryStream header;
    item.WriteLocalHeader(header);
    if (header.Size() == dataStart - start) {
        image.SetPosition(start);
        image.WriteBuffer(header.Memory(), static_cast<int32_t>(header.Size()));
        image.SetPosition(end);
        return;
    }
    TAbVirtualMemoryStream data;
    image.SetPosition(dataStart);
    if (end > dataStart) data.CopyFrom(image, end - dataStart);
    image.SetSize(start);
    image.SetPosition(start);
    image.WriteBuffer(header.Memory(), static_cast<int32_t>(header.Size()));
    if (data.Size() > 0) image.CopyFrom(data, 0);
}

// Copies count bytes through a buffer on the stack: most kept entries are
// small, and a buffer allocated and cleared for each would cost more than
// their copy.
void CopyEntryData(TStream& from, TStream& to, int64_t count) {
    uint8_t chunk[16384];
    while (count > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, sizeof chunk));
        from.ReadBuffer(chunk, n);
        to.WriteBuffer(chunk, n);
        count -= n;
    }
}

}  // namespace

void TAbZipArchive::CopyKeptEntry(TStream& image, TStream& directory, TAbZipItem& item, TVolumePlan& plan) {
    // Through the buffered entry reader: a run of small kept entries then
    // costs a few large reads of the old archive, not a seek and several
    // small reads each.
    TStream& old = EntryReader();
    old.SetPosition(item.RelativeOffset());
    item.SetDiskNumberStart(static_cast<int16_t>(plan.volume));
    item.SetRelativeOffset(plan.offset);
    TAbZipLocalFileHeader oldHeader;
    oldHeader.ReadRecord(old);
    item.WriteLocalHeader(image);
    // The size is an unsigned field: counted in 64 bits, a kept entry of
    // 2 GiB or more is copied whole (or the copy fails), never skipped.
    CopyEntryData(old, image, static_cast<uint32_t>(item.CompressedSize()));
    ++EndRecord.EntriesOnDisk;
    ++EndRecord.TotalEntries;
    item.WriteCentralEntry(directory);
}

// Compresses a new, freshened or replaced entry into the image.  Returns
// whether a data descriptor was written.  A failure leaves the image as it
// was and is reported: a new entry is dropped, a freshened or replaced one
// keeps its archived copy.
bool TAbZipArchive::CompressNewEntry(TStream& image, TStream& directory, int index, TVolumePlan& plan) {
    TAbZipItem& item = ZipItem(index);
    const TAbZipDirectoryFileHeader archived = item.CentralRecord();
    const int64_t start = image.Position();
    try {
        item.SetDiskNumberStart(static_cast<int16_t>(plan.volume));
        item.SetRelativeOffset(plan.offset);
        // The data goes straight into the image behind a local header that
        // has its final length already; sizes and CRC-32 are filled in after.
        item.WriteLocalHeader(image);
        const int64_t dataStart = image.Position();
        {
            TAbStreamTail data(image, dataStart);
            InsertItemAt(index, data);
        }
        CompleteLocalHeader(image, item, start, dataStart);
        const bool descriptor = item.Encrypted();
        if (descriptor) item.WriteDataDescriptor(image);
        ++EndRecord.EntriesOnDisk;
        ++EndRecord.TotalEntries;
        item.WriteCentralEntry(directory);
        return descriptor;
    } catch (...) {
        image.SetSize(start);
        image.SetPosition(start);
        const bool keepsArchivedCopy = item.PendingAction == iaFreshen || item.PendingAction == iaReplace;
        const TAbProcessType process =
            item.PendingAction == iaFreshen ? ptFreshen : item.PendingAction == iaReplace ? ptReplace : ptAdd;
        if (!keepsArchivedCopy) {
            item.PendingAction = iaDelete;
            DoProcessItemFailure(&item, process, ecFileOpenError, 0);
            return false;
        }
        item.RestoreCentralRecord(archived);
        DoProcessItemFailure(&item, process, ecFileOpenError, 0);
        CopyKeptEntry(image, directory, item, plan);
        return false;
    }
}

void TAbZipArchive::WriteArchive() {
    // The save gives every entry its place in the new image as it goes; when
    // it fails, the archive file still has the old layout, and so must the
    // entries.
    struct TPlace {
        TAbZipItem* item;
        int16_t disk;
        int32_t offset;
    };
    std::vector<TPlace> places;
    for (int i = 0; i < Count(); ++i) places.push_back({&ZipItem(i), ZipItem(i).DiskNumberStart(), ZipItem(i).RelativeOffset()});
    const bool wasSpanned = Spanned;
    try {
        BuildAndWriteArchive();
    } catch (...) {
        if (!wasSpanned) {
            for (const TPlace& place : places) {
                place.item->SetDiskNumberStart(place.disk);
                place.item->SetRelativeOffset(place.offset);
            }
            Spanned = wasSpanned;
        }
        throw;
    }
}

void TAbZipArchive::BuildAndWriteArchive() {
    if (Spanned) {
        for (int i = 0; i < Count(); ++i)
            if (ItemTable->ItemAt(i)->PendingAction != iaFailed) ItemTable->ItemAt(i)->PendingAction = iaNone;
        Modified = false;
        throw EAbZipSpanOverwrite();
    }
    RefuseIfTooMany(*ItemTable);
    if (auto* span = dynamic_cast<TAbSpanStream*>(ArchiveStream.get()); span && span->Direction() == sdWriting) {
        const TAbSpanMediaKind media = span->MediaKind();
        ArchiveStream.reset();
        ArchiveStream = OpenReadingStream(ArchivePath, media);
    }

    RefuseIfTooLarge(KeptSize());

    TVolumePlan plan;
    OnRemovableDrive = !ArchivePath.empty() && IsRemovableDrive(ArchivePath);
    if (OnRemovableDrive) {
        // One size for every disk, the offsets of the directory count on it:
        // the chosen size, or less when the first disk holds less.
        plan.newSetPossible = ArchiveStream->Size() == 0;
        const int32_t room = FreeSpaceForPath(ArchivePath);
        if (plan.newSetPossible && room <= 0) throw EAbBadStream();  // no disk, or a full one
        const int32_t chosen = GetSpanningThreshold();
        plan.volumeSize = chosen > 0 ? std::min(chosen, room) : room;
    } else {
        plan.newSetPossible = GetSpanningThreshold() > 0;
        plan.volumeSize = GetSpanningThreshold();
    }
    if (!plan.newSetPossible || plan.volumeSize <= 0) plan.volumeSize = NoVolumeLimit;

    std::unique_ptr<TStream> imageStream = NewImage();
    TStream& image = *imageStream;
    if (HasStub) {
        ArchiveStream->SetPosition(0);
        if (StubLength > 0) image.CopyFrom(*ArchiveStream, StubLength);
    } else if (plan.newSetPossible) {
        const uint32_t marker = AbZipPossiblySpannedSignature;
        image.WriteBuffer(&marker, 4);
    }

    TMemoryStream directory;
    EndRecord.EntriesOnDisk = 0;
    EndRecord.TotalEntries = 0;
    plan.volume = 0;
    plan.offset = static_cast<int32_t>(image.Position());
    ArchiveStream->SetPosition(0);

    const int count = Count();
    for (int i = 0; i < count; ++i) {
        TAbZipItem& item = ZipItem(i);
        ActiveItem = &item;
        bool descriptorWritten = false;
        switch (item.PendingAction) {
            case iaNone:
            case iaMove:
                CopyKeptEntry(image, directory, item, plan);
                break;
            case iaAdd:
            case iaFreshen:
            case iaReplace:
            case iaStreamAdd:
                descriptorWritten = CompressNewEntry(image, directory, i, plan);
                break;
            case iaFailed:
            case iaDelete:
                break;
        }
        // Flag bit 3 promises a descriptor after the data, whatever the
        // method: a kept entry that has it gets one again.
        if (item.PendingAction != iaDelete && item.PendingAction != iaFailed &&
            (item.GeneralPurposeBitFlag() & 0x0008) && !descriptorWritten)
            item.WriteDataDescriptor(image);
        RefuseIfTooLarge(image.Position());
        bool abort = false;
        DoArchiveProgress(static_cast<uint8_t>(PercentOf(9 * (i + 1), 10 * count)), abort);
        RaiseUserAbortIf(abort);
        plan.PlaceAfter(image.Position());
    }
    // Writing the image out may replace the archive stream it reads.
    DropEntryReader();

    EndRecord.StartDiskNumber = static_cast<int16_t>(plan.volume);
    EndRecord.DirectoryOffset = plan.offset;
    directory.SetPosition(0);
    image.CopyFrom(directory, 0);
    int32_t volume = plan.volume;
    if (GetSpanningThreshold() > 0) volume = static_cast<int32_t>(image.Position() / plan.volumeSize);
    EndRecord.DirectorySize = static_cast<uint32_t>(directory.Size());
    EndRecord.DiskNumber = static_cast<uint16_t>(volume);
    EndRecord.WriteRecord(image);

    Spanned = volume > 0 && plan.volumeSize < image.Size() && plan.newSetPossible;
    // The set's marker would overwrite the stub's "MZ".
    if (Spanned && HasStub)
        throw EAbZipException(AbErrorMessage(AbCode::NoSpannedSelfExtractor), AbCode::NoSpannedSelfExtractor);
    if (Spanned) {
        const uint32_t marker = AbZipSpannedSetSignature;
        image.SetPosition(0);
        image.WriteBuffer(&marker, 4);
    }
    WriteImageOut(image, plan);

    FinishSave();
}

void TAbZipArchive::WriteImageOut(TStream& image, const TVolumePlan& plan) {
    image.SetPosition(0);
    if (auto* memory = dynamic_cast<TMemoryStream*>(ArchiveStream.get())) {
        memory->LoadFromStream(image);
        return;
    }
    if (!OwnsStream || !dynamic_cast<TAbSpanStream*>(ArchiveStream.get())) {
        // A stream of the caller's: it can only be rewritten where it is.
        try {
            ArchiveStream->SetSize(0);
            ArchiveStream->SetPosition(0);
            ArchiveStream->CopyFrom(image, image.Size());
        } catch (...) {
            throw EAbBadStream();
        }
        return;
    }
    if (Spanned && OnRemovableDrive)
        WriteSpannedInPlace(image, plan.volumeSize);
    else
        ReplaceArchiveFile(image);
}

// The new archive is built where it will stay: in a temporary file beside
// the archive file that then takes its place.  Only a new set of disks (whose
// first disk is the archive's own), an archive in memory and a stream of the
// caller's are built in a paged memory stream and copied over at the end.
std::unique_ptr<TStream> TAbZipArchive::NewImage() const {
    if (OwnsStream && dynamic_cast<TAbSpanStream*>(ArchiveStream.get()) && !OnRemovableDrive)
        return std::make_unique<TAbTemporaryImage>(ExtractFilePath(ArchivePath));
    auto image = std::make_unique<TAbVirtualMemoryStream>();
    image->SwapFileDirectory = ExtractFilePath(CreateTempFileName(TempDirectory, false));
    return image;
}

// A new volume set on removable disks: the archive file was empty, so there
// is nothing to lose; the set is written disk by disk under the archive's
// name.
void TAbZipArchive::WriteSpannedInPlace(TStream& image, int32_t volumeSize) {
    ArchiveStream.reset();
    try {
        SetDiskLabel(Format("PKBACK# %3.3d", 1), DriveLetterOf(ArchivePath));
        auto writer = std::make_unique<TAbSpanStream>(ArchivePath, fmOpenWrite | fmShareDenyWrite, mkRemovable,
                                                      volumeSize);
        writer->OnNeedVolume = [this](TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                                      bool& abort) { RequestSpanMedia(sender, imageNumber, imageName, abort); };
        writer->OnWriteProgress = [this](uint8_t progress, bool& abort) { DoArchiveSaveProgress(progress, abort); };
        writer->SetSize(0);
        writer->SetPosition(0);
        writer->TotalExpected = static_cast<int32_t>(image.Size());
        writer->CopyFrom(image, image.Size());
        ArchiveStream = std::move(writer);
    } catch (...) {
        throw EAbBadStream();
    }
}

// Copies the whole image, reporting the save progress as the volume stream
// does; an abort fails the copy.
void TAbZipArchive::CopyWithSaveProgress(TStream& image, TStream& target) {
    constexpr int32_t Chunk = 1 << 16;
    std::vector<uint8_t> buffer(Chunk);
    const int64_t total = image.Size();
    image.SetPosition(0);
    for (int64_t done = 0; done < total;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(Chunk, total - done));
        image.ReadBuffer(buffer.data(), n);
        target.WriteBuffer(buffer.data(), n);
        done += n;
        bool abort = false;
        DoArchiveSaveProgress(static_cast<uint8_t>(PercentOf(done, total)), abort);
        RaiseUserAbortIf(abort);
    }
}

// Everything else is written next to the archive file under a temporary name
// and then put in its place in one step, so that whatever happens during the
// write (a full disk, a failure, the process ending) the file holds either
// the old archive or the new one, complete.  Further volumes of a set on a
// fixed disk are written the same way and renamed to their numbered names
// before the archive file itself is replaced.
void TAbZipArchive::ReplaceArchiveFile(TStream& image) {
    const std::string folder = ExtractFilePath(ArchivePath);
    std::string temporary;
    std::vector<std::string> volumes;  // further volumes, in order
    std::vector<std::string> targets;  // and their final names
    auto removeTemporaries = [&]() {
        if (!temporary.empty()) RemoveFile(temporary);
        for (const std::string& v : volumes) RemoveFile(v);
    };
    auto* built = dynamic_cast<TAbTemporaryImage*>(&image);
    try {
        if (built && !Spanned) {
            // The image is the new archive already: once it is on the disk
            // it only has to take the archive's name.
            built->Close();
            bool abort = false;
            DoArchiveSaveProgress(100, abort);
            RaiseUserAbortIf(abort);
            temporary = built->Path();
            built->Release();
        } else if (Spanned) {
            temporary = CreateTempFile(folder, "~kq");
            // A volume writer takes only a new file where it cannot measure
            // the free space; the unique name stays reserved meanwhile.
            RemoveFile(temporary);
            TAbSpanStream writer(temporary, fmCreate, mkLocal, GetSpanningThreshold());
            writer.OnNeedVolume = [&](TAbSpanStream&, int32_t imageNumber, std::string& imageName, bool& abort) {
                targets.push_back(NameWrittenVolume(imageNumber, abort));
                volumes.push_back(imageName);
            };
            writer.OnWriteProgress = [this](uint8_t progress, bool& abort) { DoArchiveSaveProgress(progress, abort); };
            writer.TotalExpected = static_cast<int32_t>(image.Size());
            writer.CopyFrom(image, image.Size());
        } else {
            temporary = CreateTempFile(folder, "~kq");
            TFileStream writer(temporary, fmCreate);
            CopyWithSaveProgress(image, writer);
            writer.Flush();
        }
    } catch (...) {
        const std::string cause = CurrentFailureCause();
        removeTemporaries();
        throw EAbBadStream("the new archive for " + ArchivePath + " could not be written (" + cause + ")");
    }

    // The old archive stays open until its replacement is complete: Windows
    // replaces no file that is open without delete sharing.
    const bool wasOwned = OwnsStream;
    ArchiveStream.reset();
    bool replaced = true;
    std::string notReplaced;
    for (size_t i = 0; i < volumes.size() && replaced; ++i) {
        replaced = MoveFileOver(volumes[i], targets[i]);
        if (!replaced) notReplaced = targets[i];
    }
    if (replaced && !abplatform::ReplaceKeepingIdentity(temporary, ArchivePath)) {
        replaced = false;
        notReplaced = ArchivePath;
    }
    const std::string why = replaced ? std::string() : SysErrorMessage(GetLastOSError());
    if (!replaced) removeTemporaries();
    OwnsStream = wasOwned;
    auto reopened = std::make_unique<TAbSpanStream>(ArchivePath, fmOpenRead | fmShareDenyWrite | fmShareDelete,
                                                    mkLocal, GetSpanningThreshold());
    BindVolumeEvents(*reopened);
    ArchiveStream = std::move(reopened);
    if (!replaced) throw EAbBadStream(notReplaced + " could not be replaced (" + why + ")");
}

}  // namespace kq
