// The ZIP container: its on-disk records as this engine reads and writes
// them, and the content probes that tell a ZIP archive (plain, first volume of
// a volume set, or appended to an executable) from other files.
//
// Every multi-byte field is little-endian; records are packed.  Names, extra
// fields and comments are held in owned buffers one byte longer than their
// length, ending with a zero byte, so callers can treat them as text; a buffer
// is absent when its length is 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbSpanSt.h"
#include "deflate/AbDfDec.h"
#include "rtl/BufferedReader.h"
#include "rtl/Classes.h"

namespace kq {

// ---------------------------------------------------------------------------
// Signatures, tags and record sizes

constexpr uint32_t AbZipLocalFileHeaderSignature = 0x04034B50;       // "PK" 3 4
constexpr uint32_t AbZipCentralDirectorySignature = 0x02014B50;      // "PK" 1 2
constexpr uint32_t AbZipEndCentralDirectorySignature = 0x06054B50;   // "PK" 5 6
// First four bytes of the first volume of a volume set.
constexpr uint32_t AbZipSpannedSetSignature = 0x08074B50;            // "PK" 7 8
// First four bytes of an archive written as a volume set that fitted in one.
constexpr uint32_t AbZipPossiblySpannedSignature = 0x30304B50;       // "PK00"

// Two-byte tags at the start of a ZIP stream and of a Windows executable, and
// the four-byte magic of an ELF executable.
constexpr char AbZipTag[] = "PK";
constexpr char AbWindowsExeTag[] = "MZ";
constexpr char AbLinuxExeTag[] = "\x7F" "ELF";

// Sizes of the fixed parts of the records.
constexpr int32_t AbZipLocalFileHeaderSize = 30;
constexpr int32_t AbZipDirectoryFileHeaderSize = 46;
constexpr int32_t AbZipEndCentralDirectorySize = 22;
constexpr int32_t AbZipDataDescriptorSize = 12;
// The end record's comment is at most 65,535 bytes, so the record lies within
// the last 65,557 bytes of an archive that has nothing appended.
constexpr int32_t AbZipMaxCommentLength = 0xFFFF;

// ---------------------------------------------------------------------------
// Records

// Little-endian coding of a record's fields in record order (AbZipTyp.cpp).
class TAbZipFieldReader;
class TAbZipFieldWriter;

// The fields local and central headers share.  The numeric fields are plain
// members; the compression method, the name and the extra field go through
// accessors because their setters keep more than one value consistent.
//
// The texts (name, extra field and, in a central record, the comment) share
// one buffer, each followed by its zero: a listed archive holds a record per
// entry, and one allocation for all three costs least.
class TAbZipFileHeader {
public:
    uint32_t Signature = 0;  // the one last read; ValidSignature is the class's

    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t VersionNeededToExtract = 0;
    uint16_t GeneralPurposeBitFlag = 0;
    uint16_t LastModFileTime = 0;
    uint16_t LastModFileDate = 0;

    // The method as a value 0 to 127: the low byte of the field as read; the
    // setter keeps the low seven bits of its value (the high byte becomes 0).
    uint8_t CompressionMethod() const { return static_cast<uint8_t>(compressionMethod_ & 0xFF); }
    void SetCompressionMethod(uint16_t value) { compressionMethod_ = value & 0x7F; }

    // Flag bit 0: the data is encrypted with the traditional ZIP cipher.
    bool IsEncrypted() const { return (GeneralPurposeBitFlag & 0x0001) != 0; }
    // Imploded entries (method 6): 2 for an 8 KB sliding dictionary (flag
    // bit 1), 1 for 4 KB; 0 for every other method.
    uint8_t ImplodeDictionaryCode() const;
    // Imploded entries: 3 Shannon-Fano trees when flag bit 2 is set, else 2;
    // 0 for every other method.
    uint8_t ShannonFanoTreeCount() const;

    // The name as stored (folders separated by '/'), zero-terminated; nullptr
    // when there is none.  A record read from a stream always has a buffer.
    const char* FileName() const { return hasName_ ? reinterpret_cast<const char*>(texts_.get()) : nullptr; }
    uint16_t FileNameLength() const { return nameLength_; }
    // The name's bytes exactly as stored, without the terminating zero.
    std::string FileNameBytes() const { return std::string(FileName() ? FileName() : "", FileNameLength()); }
    void SetFileName(const std::string& name);

    // Zero-terminated too.
    const uint8_t* ExtraField() const { return extraLength_ == 0 ? nullptr : texts_.get() + ExtraFieldAt(); }
    uint16_t ExtraFieldLength() const { return extraLength_; }
    // A length of 0 leaves no buffer.
    void SetExtraField(const void* bytes, uint16_t length);

protected:
    TAbZipFileHeader() = default;
    ~TAbZipFileHeader() = default;
    TAbZipFileHeader(const TAbZipFileHeader& other);
    TAbZipFileHeader& operator=(const TAbZipFileHeader& other);
    TAbZipFileHeader(TAbZipFileHeader&&) = default;
    TAbZipFileHeader& operator=(TAbZipFileHeader&&) = default;

    // The fields both headers hold, in their common order; the lengths of
    // name and extra field are returned, or written as given.
    void DecodeSharedFields(TAbZipFieldReader& field, uint16_t& nameLength, uint16_t& extraLength);
    void EncodeSharedFields(TAbZipFieldWriter& field, uint16_t method, uint16_t nameLength) const;
    // Reads the texts that follow the fixed part (the comment only in a
    // central record) into one buffer.
    void ReadTexts(TStream& stream, uint16_t nameLength, uint16_t extraLength, uint16_t commentLength);
    // A local header with these shared fields and extra field, under name.
    void WriteLocalRecord(TStream& stream, uint16_t method, const char* name, uint16_t nameLength) const;

    // The method field as read or set, all 16 bits.
    uint16_t RawCompressionMethod() const { return compressionMethod_; }

    const char* CommentText() const {
        return commentLength_ == 0 ? nullptr : reinterpret_cast<const char*>(texts_.get() + CommentAt());
    }
    uint16_t CommentTextLength() const { return commentLength_; }
    void SetCommentText(const std::string& comment);

private:
    size_t ExtraFieldAt() const { return hasName_ ? static_cast<size_t>(nameLength_) + 1 : 0; }
    size_t CommentAt() const { return ExtraFieldAt() + (extraLength_ > 0 ? extraLength_ + 1u : 0u); }
    // Lays the buffer out anew with one text replaced (the others kept);
    // nothing is kept when all three are absent.
    void ReplaceTexts(bool hasName, const void* name, uint16_t nameLength, const void* extra, uint16_t extraLength,
                      const void* comment, uint16_t commentLength);

    std::unique_ptr<uint8_t[]> texts_;
    uint16_t compressionMethod_ = 0;
    uint16_t nameLength_ = 0;
    uint16_t extraLength_ = 0;
    uint16_t commentLength_ = 0;
    bool hasName_ = false;
};

// The header in front of each entry's data.
class TAbZipLocalFileHeader : public TAbZipFileHeader {
public:
    // The signature this kind of record must carry.
    uint32_t ValidSignature() const { return AbZipLocalFileHeaderSignature; }

    // Reads one header at the stream's position and leaves the stream after
    // it.  A record that the stream cannot deliver whole raises EAbZipInvalid
    // and leaves this record unchanged; a wrong signature raises EAbZipInvalid
    // after the whole record has been read and kept.
    void ReadRecord(TStream& stream);
    // Reads past one header as ReadRecord would, keeping nothing.
    static void SkipRecord(TStream& stream);
    // Appends the header with this class's signature.
    void WriteRecord(TStream& stream) const;

private:
    // The signature and the shared fields; the lengths of the texts that
    // follow are returned.
    void ReadFixedPart(TStream& stream, uint16_t& nameLength, uint16_t& extraLength);
};

// One entry of the central directory.
class TAbZipDirectoryFileHeader : public TAbZipFileHeader {
public:
    uint32_t ValidSignature() const { return AbZipCentralDirectorySignature; }

    uint16_t VersionMadeBy = 0;
    // Number, from 0, of the volume that holds the entry's local header.
    int16_t DiskNumberStart = 0;
    uint16_t InternalFileAttributes = 0;
    uint32_t ExternalFileAttributes = 0;
    // Offset of the local header from the start of that volume.
    int32_t RelativeOffset = 0;

    const char* FileComment() const { return CommentText(); }
    uint16_t FileCommentLength() const { return CommentTextLength(); }
    void SetFileComment(const std::string& comment) { SetCommentText(comment); }

    // As for the local header.
    void ReadRecord(TStream& stream);
    void WriteRecord(TStream& stream) const;
    // The local header that goes with this record: its shared fields, name
    // and extra field, and the method's low seven bits.
    void WriteLocalHeader(TStream& stream) const;
};

// The end of central directory record.
class TAbZipDirectoryFileFooter {
public:
    uint32_t ValidSignature() const { return AbZipEndCentralDirectorySignature; }
    uint32_t Signature = 0;

    // Number of the volume that holds this record, from 0.
    uint16_t DiskNumber = 0;
    // Number of the volume on which the central directory starts.
    int16_t StartDiskNumber = 0;
    uint16_t EntriesOnDisk = 0;
    uint16_t TotalEntries = 0;
    uint32_t DirectorySize = 0;
    // Offset of the central directory from the start of its first volume.
    int32_t DirectoryOffset = 0;

    const char* ZipfileComment() const {
        return comment_.empty() ? nullptr : reinterpret_cast<const char*>(comment_.data());
    }
    uint16_t ZipfileCommentLength() const {
        return comment_.empty() ? 0 : static_cast<uint16_t>(comment_.size() - 1);
    }
    // An empty comment leaves no buffer and a length of 0.
    void SetZipfileComment(const std::string& comment);

    // As for the headers: a short record raises EAbZipInvalid and leaves this
    // one unchanged; a wrong signature raises after the record was kept.
    void ReadRecord(TStream& stream);
    void WriteRecord(TStream& stream) const;

private:
    std::vector<uint8_t> comment_;
};

// CRC-32 and sizes after an entry's data.  This engine writes it in 12 bytes,
// without the optional signature, and never reads one: sizes and checksums
// always come from the headers.
class TAbZipDataDescriptor {
public:
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;

    void WriteRecord(TStream& stream) const;
};

// ---------------------------------------------------------------------------
// Probes

// Searches backwards from the end of the stream for the end of central
// directory record nearest to the end whose comment fits before the end.
// Returns its offset from the stream's start and leaves the stream there, or
// returns -1 and leaves the position as it was.  On a span stream the search
// stays on the current volume; the switch that keeps it there stays on after
// a record was found (the loader then reads the volume it found it on) and is
// put back after a failed search.
int32_t FindEndOfCentralDirectory(TStream& stream);

// 0: not a ZIP archive; 1: a ZIP archive with an end record; 2: the first
// volume of a volume set (or an archive started as one).  The numbers are the
// archive kinds akUnknown, akZip and akSpannedZip.  The position is kept.
int IsZipStream(TStream& stream);

// True when the stream begins with a local header signature, as every ZIP
// archive that is not a volume set or self-extracting does: such a file is
// a ZIP archive even when its end record cannot be found (a cut copy).  The
// position is kept.
bool BeginsAsZipArchive(TStream& stream);

// 3 (akSelfExtractingZip) when the stream is an executable (Windows or ELF)
// with a ZIP archive appended, else 0.  The position is kept.
int IsSelfExtractingZipStream(TStream& stream);

// True when the record's extra field holds a Zip64 block (tag 1).
bool HasZip64ExtraBlock(const TAbZipDirectoryFileHeader& record);

// Hosts whose external attributes hold MS-DOS attribute bits in their low
// byte: MS-DOS and OS/2 FAT (0), OS/2 HPFS (6), Windows NTFS (10) and VFAT
// (14), by the high byte of "version made by".
bool HostHoldsDosAttributes(uint16_t versionMadeBy);

// Hosts whose zippers store names in the OEM code page unless flag bit 11
// says UTF-8: MS-DOS and OS/2 FAT (0), OS/2 HPFS (6), Windows NTFS (10 as
// PKWARE numbers it, 11 as Info-ZIP does) and VFAT (14), by the high byte
// of "version made by".  Zippers elsewhere store their system's bytes.
bool HostNamesInOemCodePage(uint16_t versionMadeBy);

// Raises EAbZipInvalid (code 28) with why (what is wrong with the archive or
// an entry) added to its message.
[[noreturn]] void RaiseZipInvalid(const std::string& why);

// A Zip64 archive, which this engine does not open: an invalid archive to
// every caller, told apart only by one that must know a sound archive of a
// kind beyond the engine from a damaged one.
class EAbZip64Archive : public EAbZipInvalid {
public:
    EAbZip64Archive();
};

// ZIP items and archives.

// Method for the entries that the next save compresses.
enum TAbZipSupportedMethod : uint8_t { smStored = 0, smDeflated = 1, smBestMethod = 2 };
// Deflation level of deflated entries; doInvalid deflates with stored blocks.
enum TAbZipDeflationOption : uint8_t { doInvalid = 0, doNormal = 1, doMaximum = 2, doFast = 3, doSuperFast = 4 };

class TAbZipArchive;
class TAbDeflateWorkspace;
class TAbZipItem;

// Asked for a password when an encrypted entry needs one; an empty answer
// means the user gave none.
using TAbNeedPasswordEvent = std::function<void(TAbArchive* Sender, std::string& NewPassword)>;
// Volume prompts; setting Abort cancels.
using TAbRequestDiskEvent = std::function<void(TAbArchive* Sender, bool& Abort)>;
using TAbRequestNthDiskEvent = std::function<void(TAbArchive* Sender, uint8_t DiskNumber, bool& Abort)>;

// The procedures that extract, test and compress entries.  The archive only
// calls them; the components fill them with those of AbUnzPrc and AbZipPrc,
// whose signatures are exactly these.
using TAbZipExtractHook = std::function<void(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& NewName)>;
using TAbZipExtractToStreamHook = std::function<void(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream)>;
using TAbZipTestHook = std::function<void(TAbZipArchive& Sender, TAbZipItem& Item)>;
// Compresses the entry's source file into OutStream.
using TAbZipInsertHook = std::function<void(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream)>;
// Compresses InStream into OutStream.
using TAbZipInsertFromStreamHook =
    std::function<void(TAbZipArchive& Sender, TAbZipItem& Item, TStream& OutStream, TStream& InStream)>;

// One entry of a ZIP archive.  Every ZIP value lives in the entry's own central
// directory record, which the save writes back as it stands.
class TAbZipItem : public TAbArchiveItem {
public:
    TAbZipItem() = default;

    // The central record itself (a save keeps a copy of it to undo a failed
    // freshen).
    const TAbZipDirectoryFileHeader& CentralRecord() const { return record_; }
    void RestoreCentralRecord(const TAbZipDirectoryFileHeader& saved) { record_ = saved; }

    // The method as a value 0 to 127; setting it keeps the low seven bits.
    uint8_t CompressionMethod() const { return record_.CompressionMethod(); }
    void SetCompressionMethod(uint16_t value) { record_.SetCompressionMethod(value); }
    uint16_t GeneralPurposeBitFlag() const { return record_.GeneralPurposeBitFlag; }
    void SetGeneralPurposeBitFlag(uint16_t value) { record_.GeneralPurposeBitFlag = value; }
    uint16_t VersionNeededToExtract() const { return record_.VersionNeededToExtract; }
    void SetVersionNeededToExtract(uint16_t value) { record_.VersionNeededToExtract = value; }
    // High byte: the host system that made the entry (0 MS-DOS, 3 Unix,
    // 10 Windows NTFS...), which says how to read the external attributes.
    uint16_t VersionMadeBy() const { return record_.VersionMadeBy; }
    void SetVersionMadeBy(uint16_t value) { record_.VersionMadeBy = value; }
    int16_t DiskNumberStart() const { return record_.DiskNumberStart; }
    void SetDiskNumberStart(int16_t value) { record_.DiskNumberStart = value; }
    int32_t RelativeOffset() const { return record_.RelativeOffset; }
    void SetRelativeOffset(int32_t value) { record_.RelativeOffset = value; }
    void SetInternalFileAttributes(uint16_t value) { record_.InternalFileAttributes = value; }
    // The extra field as text up to its first zero byte.
    std::string ExtraField() const;
    void SetExtraField(const std::string& value);
    uint8_t ImplodeDictionaryCode() const { return record_.ImplodeDictionaryCode(); }
    uint8_t ShannonFanoTreeCount() const { return record_.ShannonFanoTreeCount(); }
    // The name's bytes as the central directory holds them (OEM code page,
    // or UTF-8 with general-purpose flag bit 11).
    std::string RawFileName() const { return record_.FileNameBytes(); }
    // The local header name that earlier versions of this program wrote
    // beside an OEM central name: that name in the ANSI code page.  Their
    // entries still pass the local header check.
    std::string EarlierLocalName() const;
    // A folder as MS-DOS archivers wrote one: no data, the MS-DOS folder
    // attribute, and no '/' at the end of its name.  Its stored name ends in
    // the '/' of every folder entry, so that it lists and extracts as one;
    // its records keep the name as they hold it.
    bool IsFolderByAttribute() const;

    // Reads one central directory record at the stream's position
    // (EAbZipInvalid for a wrong signature); the entry is then unchanged and
    // unmarked, and its source path is the stored name with '\' separators.
    void ReadCentralEntry(TStream& stream);
    // The local header of the entry: the central record's values and name.
    void WriteLocalHeader(TStream& stream) const;
    void WriteCentralEntry(TStream& stream) const;
    // CRC-32 and both sizes, 12 bytes without a signature.
    void WriteDataDescriptor(TStream& stream) const;

    int32_t GetCompressedSize() const override;
    uint32_t GetCrc32() const override;
    uint32_t GetExternalFileAttributes() const override;
    // The name as program text (rtl/CodePages.h), read as the entry says it
    // is stored: UTF-8 with flag bit 11, the UTF-8 of an Info-ZIP Unicode
    // Path field whose CRC-32 matches the stored name, UTF-8 where a system
    // other than those of HostNamesInOemCodePage made the entry and the
    // bytes are UTF-8 and not plain ASCII, else the OEM code page.  A
    // folder marked only by its attribute ends in '/'.
    std::string GetStoredName() const override;
    bool GetEncrypted() const override;
    uint16_t GetLastModFileDate() const override;
    uint16_t GetLastModFileTime() const override;
    int32_t GetUncompressedSize() const override;
    void SetCompressedSize(int32_t value) override;
    void SetCrc32(uint32_t value) override;
    void SetExternalFileAttributes(uint32_t value) override;
    // Takes the name as the getter gives it and writes it by the one rule
    // of WriteName; made-by and attributes stay as they are.
    void SetStoredName(const std::string& value) override;
    // The entry as compressing it on this system makes it anew: made by
    // versionMadeBy, no flags, and its name written again by that system's
    // rule, so that it reads as before.
    void MarkAsMadeHere(uint16_t versionMadeBy);
    void SetLastModFileDate(uint16_t value) override;
    void SetLastModFileTime(uint16_t value) override;
    void SetUncompressedSize(int32_t value) override;

private:
    std::string NameAsProgramText() const;
    // The name's bytes and flag bit 11 in the record (the local header
    // takes both from it): in the OEM code page where the entry's system
    // names files in it and it holds the name exactly, plain ASCII as it is
    // on other systems, else UTF-8 with the bit.  Unicode Path fields go:
    // they were written for the name the entry had.
    void WriteName(const std::string& value);

    TAbZipDirectoryFileHeader record_;
};

// A ZIP archive: load reads the central directory into the entry list; save
// builds the whole new archive in a paged memory stream, with the pending
// changes applied, and then puts it in place of the archive file.
class TAbZipArchive : public TAbArchive {
public:
    // Opens fileName (a full path) as the base archive does.
    TAbZipArchive(const std::string& fileName, uint16_t mode);
    // An archive over a stream of the caller's (a memory stream, say),
    // taken over; archivePath names it for messages and volume names.
    TAbZipArchive(std::unique_ptr<TStream> stream, const std::string& archivePath, uint16_t mode);
    ~TAbZipArchive() override;

    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& fileName) override;
    std::unique_ptr<TAbArchiveItem> NewItemWithPrefix(const std::string& fileName,
                                                      const std::string& prefix) override;
    // Through the hooks; EAbZipNoExtraction when the one needed is empty.
    void ExtractItemToFile(int index, const std::string& newName) override;
    void ExtractItemToStream(int index, TStream& stream) override;
    void ReadArchive() override;
    void WriteArchive() override;
    void TestItem(int index) override;
    // As the base archive, always without the drive, and with '/' between
    // folders.
    std::string MakeStoredName(const std::string& fileName) override;
    void RequestSpanMedia(TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                          bool& abort) override;

    // Volume prompts: the events when assigned; without one a task-modal box
    // under the caption "Insert floppy", whose Cancel aborts.
    virtual void DoRequestLastDisk(bool& abort);
    virtual void DoRequestNthDisk(uint8_t diskNumber, bool& abort);
    virtual void DoRequestBlankDisk(bool& abort);
    // The name of a volume image file.
    void RequestImage(TAbSpanDirection direction, int32_t imageNumber, bool& abort, std::string& imageName);
    // The file of volume disk (from 0) of the loaded set on image files.
    std::string SpanDiskFileName(int32_t disk) const;
    // EAbZipInvalid for a disk number, read from the archive, that names no
    // disk of the loaded set.
    void CheckDiskOfSet(int32_t disk) const;
    // The final name of volume imageNumber (from 1) of a set being written to
    // image files: the numbered name, or OnRequestImage's answer.
    std::string NameWrittenVolume(int32_t imageNumber, bool& abort);

    // Compresses the entry at index into outStream through InsertHook, or for
    // an iaStreamAdd entry through InsertFromStreamHook with SourceStream;
    // EAbZipNoInsertion without the hook.
    void InsertItemAt(int index, TStream& outStream);

    std::string ZipfileComment() const;
    // Marks the archive modified, so that the next save writes the comment.
    void SetZipfileComment(const std::string& comment);

    // A reading volume stream on path with this archive's events bound.
    // firstVolume is the number of the volume that path is.
    std::unique_ptr<TAbSpanStream> OpenReadingStream(const std::string& path, TAbSpanMediaKind mediaKind,
                                                     int32_t firstVolume = 0);

    TAbZipItem& ZipItem(int index) const { return static_cast<TAbZipItem&>(*ItemTable->ItemAt(index)); }

    // Inflate's window, bit buffer and tables, kept from one entry to the
    // next like the entry reader and dropped with it.
    TAbDfInflateWorkspace& InflateWorkspace();

    // The stream extraction and test read local headers and entry data from:
    // a buffered reader over the archive stream, kept from one entry to the
    // next, so that many small entries cost few reads of the file.  A spanned
    // set is read through its volume stream itself, which moves on to the
    // next volume by its own.  Loading and saving drop the reader.
    TStream& EntryReader();
    void DropEntryReader();
    // As the base archive's save; the archive stream read before may be
    // replaced or rewritten by it, so the entry reader is dropped.  The
    // deflate workspace goes at its end too.
    void Save() override;
    // The encoder's buffers, kept from one deflated entry to the next for as
    // long as a save runs, so that many small entries do not each allocate
    // and fault them in anew.
    TAbDeflateWorkspace& DeflateWorkspace();

    TAbZipSupportedMethod CompressionMethodToUse = smBestMethod;
    TAbZipDeflationOption DeflationOption = doNormal;
    std::string Password;
    uint8_t PasswordRetries = 3;
    // The end record of the loaded archive; the next save reuses it, so the
    // archive comment survives.
    TAbZipDirectoryFileFooter EndRecord;
    // Volume now open, from 0; 0xFFFF for none yet.
    uint16_t CurrentVolume = 0xFFFF;
    bool OnRemovableDrive = false;
    // An executable stub of StubLength bytes precedes the entries.
    bool HasStub = false;
    int32_t StubLength = 0;
    // Volume names are made from numbers instead of being asked for.
    bool AutoVolumeNames = false;

    TAbZipExtractHook ExtractHook;
    TAbZipExtractToStreamHook ExtractToStreamHook;
    TAbZipTestHook TestHook;
    TAbZipInsertHook InsertHook;
    TAbZipInsertFromStreamHook InsertFromStreamHook;
    TAbNeedPasswordEvent OnNeedPassword;
    TAbRequestDiskEvent OnRequestLastDisk;
    TAbRequestDiskEvent OnRequestBlankDisk;
    TAbRequestNthDiskEvent OnRequestNthDisk;

protected:
    // A set of volumes is never saved again: a change to one is refused
    // when it is asked for.
    void CheckChangeCanBeSaved() const override;
    // A set keeps its list (reading it again would ask for its volumes):
    // no change of it can be pending.
    void ReadListAgain() override;

private:
    std::unique_ptr<TAbDeflateWorkspace> deflateWorkspace_;  // see DeflateWorkspace
    // The set ends with the archive's own name (x.z01, ..., x.zip).
    bool LastVolumeIsArchiveFile() const;
    struct TVolumePlan;
    void InitZipFields();
    void ReadCentralDirectory(int32_t tail);
    std::unique_ptr<TAbDfInflateWorkspace> inflateWorkspace_;  // see InflateWorkspace
    void CheckEntryRanges() const;
    int64_t KeptSize() const;
    void ReportLoadProgress(int done);
    void CopyKeptEntry(TStream& image, TStream& directory, TAbZipItem& item, TVolumePlan& plan);
    bool CompressNewEntry(TStream& image, TStream& directory, int index, TVolumePlan& plan);
    std::unique_ptr<TStream> NewImage() const;
    void BuildAndWriteArchive();
    void WriteImageOut(TStream& image, const TVolumePlan& plan);
    void ReplaceArchiveFile(TStream& image);
    void WriteSpannedInPlace(TStream& image, int32_t volumeSize);

    std::unique_ptr<TBufferedReader> entryReader_;
};

// Makes stream (the archive's stream, replaced in place) a reading volume
// stream on volume disk (from 0), or on the last volume of the set for -1.
// A cancelled prompt raises EAbUserAbort; a missing volume file
// EAbFileNotFound.
void OpenSpanVolume(TAbZipArchive& archive, int32_t disk, std::unique_ptr<TStream>& stream, bool& abort);

// Writes Stub followed by the ZIP archive in Zip to Out, with every offset of
// the archive moved by the stub's length: a self-extracting archive.  A stub
// that is no executable ("MZ" or ELF) raises EAbZipInvalidStub; an archive
// that is not one, or has no entries, EAbZipInvalid.
void JoinSelfExtractingStub(TStream& Stub, TStream& Zip, TStream& Out);
// The join of the stub file and the archive file into exePath, made the way
// every file of the user's is replaced: in a temporary file of ours beside
// it that takes the name only once complete (a link there is replaced, not
// followed), so that a failure or a kill leaves what stood there.  The
// archive may be exePath itself.  Raises as JoinSelfExtractingStub, and
// EFCreateError naming exePath.
void JoinSelfExtractingFile(const std::string& stubPath, const std::string& zipPath, const std::string& exePath);

}  // namespace kq
