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
#include "archive/AbTmpFile.h"
#include "archive/AbVMStrm.h"
#include "archive/AbZipBytes.h"
#include "deflate/AbDfBase.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

// A record that the stream ends in the middle of is a damaged archive.
void ReadRecordBytes(TStream& stream, uint8_t* bytes, size_t count) {
    // A record that ends early is a damaged archive, so a short read throws EAbZipInvalid. A count
    // of 0 reads nothing. Every caller passes at most 65,535 bytes, so the cast to int32_t keeps
    // the count.
    if (count > 0 && ReadUpTo(stream, bytes, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
        throw EAbZipInvalid();
}

// Reads a variable part of length bytes into a zero-terminated buffer; a
// length of 0 gives no buffer.
std::vector<uint8_t> ReadZeroTerminated(TStream& stream, uint16_t length) {
    // An absent part is an empty vector, not a buffer that holds only a terminator.
    std::vector<uint8_t> buffer;
    if (length == 0) return buffer;
    // resize zero-fills, so the extra last byte is the terminator. For a length of 5 the buffer
    // holds 6 bytes: bytes 0 to 4 come from the stream and byte 5 stays 0.
    buffer.resize(static_cast<size_t>(length) + 1);
    ReadRecordBytes(stream, buffer.data(), length);
    return buffer;
}

// Builds the same shape as ReadZeroTerminated, so a footer comment looks alike whether it was read
// from a file or set by a caller.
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
    // Refuses lengths past AbZipMaxCommentLength before the narrowing cast below. Names and
    // comments pass through this same check.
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
    // The fixed part is read in one call and then decoded from memory. kLongestFixedPart is the
    // central header's size, so every other fixed part must be no longer. A stream that ends
    // inside the fixed part throws EAbZipInvalid.
    TAbZipFieldReader(TStream& stream, int32_t fixedSize) {
        if (fixedSize > kLongestFixedPart)
            throw EAssertionFailed("TAbZipFieldReader: a fixed part longer than any record's");
        if (ReadUpTo(stream, bytes_, fixedSize) != fixedSize) throw EAbZipInvalid();
    }
    uint16_t U16() {
        // Low byte first: the bytes 0x34, 0x12 give 0x1234. Each call moves at_ on, so callers
        // must decode the fields in the order they stand in the record.
        const uint16_t v = static_cast<uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
        at_ += 2;
        return v;
    }
    uint32_t U32() {
        // The bytes 78 56 34 12 give 0x12345678.
        const uint32_t v = static_cast<uint32_t>(bytes_[at_]) | (static_cast<uint32_t>(bytes_[at_ + 1]) << 8) |
                           (static_cast<uint32_t>(bytes_[at_ + 2]) << 16) |
                           (static_cast<uint32_t>(bytes_[at_ + 3]) << 24);
        at_ += 4;
        return v;
    }
    // The bits are taken as they are: 0xFFFF reads as -1. The writers cast back to unsigned, so a
    // value survives a read and a write unchanged.
    int16_t S16() { return static_cast<int16_t>(U16()); }
    int32_t S32() { return static_cast<int32_t>(U32()); }

private:
    uint8_t bytes_[kLongestFixedPart] = {};
    size_t at_ = 0;
};

// Builds a whole record in memory so that it reaches the stream in one write.
// Nearly every record fits the buffer on the stack, so a save of many entries
// (two records each) allocates nothing for them.
class TAbZipFieldWriter {
public:
    // Records up to 512 bytes use inPlace_. A longer announced length gets a heap buffer of
    // exactly that size.
    explicit TAbZipFieldWriter(size_t recordLength) : capacity_(recordLength) {
        if (recordLength > sizeof inPlace_) {
            spilled_.reset(new uint8_t[recordLength]);
            bytes_ = spilled_.get();
        }
    }
    // Copies are deleted because bytes_ can point into the object's own inPlace_, and a copy would
    // keep pointing at the original's array.
    TAbZipFieldWriter(const TAbZipFieldWriter&) = delete;
    TAbZipFieldWriter& operator=(const TAbZipFieldWriter&) = delete;

    void U16(uint16_t v) {
        uint8_t* at = Claim(2);
        at[0] = static_cast<uint8_t>(v);
        at[1] = static_cast<uint8_t>(v >> 8);
    }
    // Writes the low half first, so the bytes match the order U32 in the reader expects.
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Bytes(const void* data, uint16_t length) {
        // An empty part claims nothing, and its data pointer is never touched.
        if (length == 0) return;
        std::memcpy(Claim(length), data, length);
    }
    // Writes only the bytes claimed so far, not the announced capacity.
    void WriteTo(TStream& stream) const { stream.WriteBuffer(bytes_, static_cast<int32_t>(used_)); }

private:
    uint8_t* Claim(size_t count) {
        // The announced length must count every field and variable part. Writing past it throws
        // instead of overrunning the buffer.
        if (used_ + count > capacity_) throw EAssertionFailed("TAbZipFieldWriter: a record longer than announced");
        uint8_t* at = bytes_ + used_;
        used_ += count;
        return at;
    }

    uint8_t inPlace_[512];
    std::unique_ptr<uint8_t[]> spilled_;
    uint8_t* bytes_ = inPlace_;
    size_t capacity_;
    size_t used_ = 0;
};

// ---------------------------------------------------------------------------
// Headers

uint8_t TAbZipFileHeader::ImplodeDictionaryCode() const {
    // Method 6 is implode. Flag bit 1 selects the larger sliding dictionary (code 2) over the
    // smaller one (code 1). Every other method gives 0.
    if (CompressionMethod() != 6) return 0;
    return (GeneralPurposeBitFlag & 0x0002) ? 2 : 1;
}

uint8_t TAbZipFileHeader::ShannonFanoTreeCount() const {
    if (CompressionMethod() != 6) return 0;
    // For implode, flag bit 2 means three Shannon-Fano trees instead of two.
    return (GeneralPurposeBitFlag & 0x0004) ? 3 : 2;
}

// Goes through operator=, so the copy gets its own texts buffer built by ReplaceTexts.
TAbZipFileHeader::TAbZipFileHeader(const TAbZipFileHeader& other) { *this = other; }

TAbZipFileHeader& TAbZipFileHeader::operator=(const TAbZipFileHeader& other) {
    if (this == &other) return *this;
    Signature = other.Signature;
    CRC32 = other.CRC32;
    CompressedSize = other.CompressedSize;
    UncompressedSize = other.UncompressedSize;
    VersionNeededToExtract = other.VersionNeededToExtract;
    GeneralPurposeBitFlag = other.GeneralPurposeBitFlag;
    LastModFileTime = other.LastModFileTime;
    LastModFileDate = other.LastModFileDate;
    compressionMethod_ = other.compressionMethod_;
    // The name, extra field and comment are copied into a fresh buffer of this header, laid out
    // the same way as the other's.
    ReplaceTexts(other.hasName_, other.FileName(), other.nameLength_, other.ExtraField(), other.extraLength_,
                 other.CommentText(), other.commentLength_);
    return *this;
}

void TAbZipFileHeader::ReplaceTexts(bool hasName, const void* name, uint16_t nameLength, const void* extra,
                                    uint16_t extraLength, const void* comment, uint16_t commentLength) {
    // Each present part takes its length plus a terminator. For example, a name of 5 bytes, no
    // extra field and a 3-byte comment need 6 + 0 + 4 = 10 bytes. With no name and empty parts the
    // size is 0 and no buffer is allocated.
    const size_t size = (hasName ? nameLength + 1u : 0u) + (extraLength > 0 ? extraLength + 1u : 0u) +
                        (commentLength > 0 ? commentLength + 1u : 0u);
    std::unique_ptr<uint8_t[]> texts(size > 0 ? new uint8_t[size] : nullptr);
    uint8_t* at = texts.get();
    const auto put = [&at](const void* bytes, uint16_t length) {
        if (length > 0) std::memcpy(at, bytes, length);
        // A part of length 0 with hasName set still gets its terminator, so an empty name takes
        // one byte.
        at[length] = 0;
        at += length + 1u;
    };
    if (hasName) put(name, nameLength);
    if (extraLength > 0) put(extra, extraLength);
    if (commentLength > 0) put(comment, commentLength);
    // The sources may lie in the old buffer: it goes only now.
    texts_ = std::move(texts);
    hasName_ = hasName;
    // Without a name the stored length is 0 whatever was passed.
    nameLength_ = hasName ? nameLength : 0;
    extraLength_ = extraLength;
    commentLength_ = commentLength;
}

void TAbZipFileHeader::SetFileName(const std::string& name) {
    const uint16_t length = CheckedLength(name.size(), "TAbZipFileHeader.SetFileName");
    // An empty string removes the name altogether, so hasName becomes false, unlike a record read
    // from a stream.
    ReplaceTexts(length > 0, name.data(), length, ExtraField(), extraLength_, CommentText(), commentLength_);
}

void TAbZipFileHeader::SetExtraField(const void* bytes, uint16_t length) {
    // The length is already 16-bit, so no CheckedLength check is needed.
    ReplaceTexts(hasName_, FileName(), nameLength_, bytes, length, CommentText(), commentLength_);
}

void TAbZipFileHeader::SetCommentText(const std::string& comment) {
    const uint16_t length = CheckedLength(comment.size(), "TAbZipDirectoryFileHeader.SetFileComment");
    ReplaceTexts(hasName_, FileName(), nameLength_, ExtraField(), extraLength_, comment.data(), length);
}

// The 26 bytes from version needed to extract to the extra field length
// stand in the same order in local and central headers.
void TAbZipFileHeader::DecodeSharedFields(TAbZipFieldReader& field, uint16_t& nameLength, uint16_t& extraLength) {
    // The order is fixed by the record layout; moving a line would shift every field after it.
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

// The method is a parameter because the local copy written by WriteLocalHeader masks it, while the
// central record writes it raw. The extra field length always comes from the current extra field.
void TAbZipFileHeader::EncodeSharedFields(TAbZipFieldWriter& field, uint16_t method, uint16_t nameLength) const {
    field.U16(VersionNeededToExtract);
    field.U16(GeneralPurposeBitFlag);
    field.U16(method);
    field.U16(LastModFileTime);
    field.U16(LastModFileDate);
    field.U32(CRC32);
    field.U32(CompressedSize);
    field.U32(UncompressedSize);
    field.U16(nameLength);
    field.U16(ExtraFieldLength());
}

// The name's buffer is there even when the name is empty: a record read
// from a stream always has one.
void TAbZipFileHeader::ReadTexts(TStream& stream, uint16_t nameLength, uint16_t extraLength,
                                 uint16_t commentLength) {
    // The name always counts its terminator: a name length of 0 still reserves one byte.
    const size_t size = nameLength + 1u + (extraLength > 0 ? extraLength + 1u : 0u) +
                        (commentLength > 0 ? commentLength + 1u : 0u);
    // The old buffer is dropped before the read, but ReadRecord only calls this on a new header,
    // so a failed read cannot disturb the record being replaced.
    texts_.reset(new uint8_t[size]);
    uint8_t* at = texts_.get();
    const auto read = [&](uint16_t length, bool present) {
        if (!present) return;
        ReadRecordBytes(stream, at, length);
        at[length] = 0;
        at += length + 1u;
    };
    read(nameLength, true);
    read(extraLength, extraLength > 0);
    read(commentLength, commentLength > 0);
    // A record read from a stream always has a name, even an empty one.
    hasName_ = true;
    nameLength_ = nameLength;
    extraLength_ = extraLength;
    commentLength_ = commentLength;
}

void TAbZipFileHeader::WriteLocalRecord(TStream& stream, uint16_t method, const char* name,
                                        uint16_t nameLength) const {
    // A local record has no comment, so only the fixed part, the name and the extra field are
    // announced.
    TAbZipFieldWriter field(AbZipLocalFileHeaderSize + static_cast<size_t>(nameLength) + ExtraFieldLength());
    field.U32(AbZipLocalFileHeaderSignature);
    EncodeSharedFields(field, method, nameLength);
    field.Bytes(name, nameLength);
    field.Bytes(ExtraField(), ExtraFieldLength());
    field.WriteTo(stream);
}

void TAbZipLocalFileHeader::ReadFixedPart(TStream& stream, uint16_t& nameLength, uint16_t& extraLength) {
    TAbZipFieldReader field(stream, AbZipLocalFileHeaderSize);
    Signature = field.U32();
    DecodeSharedFields(field, nameLength, extraLength);
}

// Each record is read into a new one first, so that a short read leaves this
// record as it was.
void TAbZipLocalFileHeader::ReadRecord(TStream& stream) {
    // If the stream runs out, the exception leaves this record untouched.
    TAbZipLocalFileHeader next;
    uint16_t nameLength, extraLength;
    next.ReadFixedPart(stream, nameLength, extraLength);
    next.ReadTexts(stream, nameLength, extraLength, 0);

    *this = std::move(next);
    // The record is replaced first and its signature checked afterwards, so a wrong signature
    // still leaves the read values in place when EAbZipInvalid is thrown.
    if (Signature != ValidSignature()) throw EAbZipInvalid();
}

void TAbZipLocalFileHeader::SkipRecord(TStream& stream) {
    TAbZipLocalFileHeader fixedPart;
    uint16_t nameLength, extraLength;
    fixedPart.ReadFixedPart(stream, nameLength, extraLength);
    uint8_t discarded[1024];
    // Discards the name and extra field in pieces of at most 1,024 bytes, leaving the stream at
    // the entry's data. For example, a name of 1,500 bytes is read as 1,024 bytes and then 476.
    for (size_t left = static_cast<size_t>(nameLength) + extraLength; left > 0;) {
        const size_t n = std::min(left, sizeof discarded);
        ReadRecordBytes(stream, discarded, n);
        left -= n;
    }
    // The signature is checked only once the whole record has been consumed.
    if (fixedPart.Signature != fixedPart.ValidSignature()) throw EAbZipInvalid();
}

void TAbZipLocalFileHeader::WriteRecord(TStream& stream) const {
    WriteLocalRecord(stream, RawCompressionMethod(), FileName(), FileNameLength());
}

void TAbZipDirectoryFileHeader::ReadRecord(TStream& stream) {
    // Decodes the fields in central-header order: signature, version made by, the shared run, then
    // the comment length, disk, attributes and offset.
    TAbZipFieldReader field(stream, AbZipDirectoryFileHeaderSize);
    TAbZipDirectoryFileHeader next;
    next.Signature = field.U32();
    next.VersionMadeBy = field.U16();
    uint16_t nameLength, extraLength;
    next.DecodeSharedFields(field, nameLength, extraLength);
    // The comment length sits between the shared run and the disk number.
    const uint16_t commentLength = field.U16();
    next.DiskNumberStart = field.S16();
    next.InternalFileAttributes = field.U16();
    next.ExternalFileAttributes = field.U32();
    // The offset is reinterpreted as signed 32-bit, so offsets of 2 GiB or more read as negative.
    next.RelativeOffset = field.S32();
    // Only now does the comment length become known, so the variable parts are read after the
    // whole fixed part.
    next.ReadTexts(stream, nameLength, extraLength, commentLength);

    *this = std::move(next);
    if (Signature != ValidSignature()) throw EAbZipInvalid();
}

void TAbZipDirectoryFileHeader::WriteRecord(TStream& stream) const {
    // The central record carries all three variable parts and announces their lengths together.
    TAbZipFieldWriter field(AbZipDirectoryFileHeaderSize + static_cast<size_t>(FileNameLength()) +
                            ExtraFieldLength() + FileCommentLength());
    field.U32(ValidSignature());
    field.U16(VersionMadeBy);
    EncodeSharedFields(field, RawCompressionMethod(), FileNameLength());
    field.U16(FileCommentLength());
    field.U16(static_cast<uint16_t>(DiskNumberStart));
    field.U16(InternalFileAttributes);
    field.U32(ExternalFileAttributes);
    // Cast back to unsigned so that a value read with S32 is written with the same bits.
    field.U32(static_cast<uint32_t>(RelativeOffset));
    field.Bytes(FileName(), FileNameLength());
    field.Bytes(ExtraField(), ExtraFieldLength());
    field.Bytes(FileComment(), FileCommentLength());
    field.WriteTo(stream);
}

void TAbZipDirectoryFileHeader::WriteLocalHeader(TStream& stream) const {
    // The local copy writes CompressionMethod() with only its low seven bits kept. WriteRecord on
    // the local header writes RawCompressionMethod() unchanged.
    WriteLocalRecord(stream, CompressionMethod() & 0x7F, FileName(), FileNameLength());
}

// ---------------------------------------------------------------------------
// End record and data descriptor

void TAbZipDirectoryFileFooter::SetZipfileComment(const std::string& comment) {
    // An empty comment clears the stored one, leaving an empty vector.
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
    // The last field of the fixed part is the comment length, which tells how many bytes of
    // comment follow.
    next.comment_ = ReadZeroTerminated(stream, field.U16());

    *this = std::move(next);
    if (Signature != ValidSignature()) throw EAbZipInvalid();
}

void TAbZipDirectoryFileFooter::WriteRecord(TStream& stream) const {
    // Announces the fixed part plus the comment, which is the end record's only variable part.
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
    // Writes only the CRC-32, the compressed size and the uncompressed size, in that order, with
    // no signature word in front.
    TAbZipFieldWriter field(AbZipDataDescriptorSize);
    field.U32(CRC32);
    field.U32(CompressedSize);
    field.U32(UncompressedSize);
    field.WriteTo(stream);
}

}  // namespace kq
