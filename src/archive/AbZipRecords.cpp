// The ZIP records as they stand in a file: local and central headers, the end
// record and the data descriptor, each read whole and written in one piece.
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
#include "archive/AbZipBytes.h"
#include "deflate/AbDfBase.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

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

}  // namespace kq
