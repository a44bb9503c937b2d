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
#include "deflate/AbDfBase.h"
#include "rtl/FileSys.h"

namespace kq {

// ZIP items and archives.

namespace {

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
bool HostHoldsDosAttributes(uint16_t versionMadeBy) {
    const uint8_t host = static_cast<uint8_t>(versionMadeBy >> 8);
    return host == 0 || host == 6 || host == 10 || host == 14;
}

bool TAbZipItem::IsFolderByAttribute() const {
    const uint16_t length = record_.FileNameLength();
    return (record_.ExternalFileAttributes & faDirectory) != 0 && HostHoldsDosAttributes(record_.VersionMadeBy) &&
           record_.UncompressedSize == 0 && record_.CompressedSize == 0 && length > 0 &&
           record_.FileName()[length - 1] != '/';
}

std::string TAbZipItem::LocalName() const { return CentralToProgramName(record_.FileNameBytes()); }

std::string TAbZipItem::GetStoredName() const { return IsFolderByAttribute() ? LocalName() + '/' : LocalName(); }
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
void TAbZipItem::SetStoredName(const std::string& value) {
    KeepSourcePathBeforeRename();
    record_.SetFileName(ProgramToCentralName(value));
}

void TAbZipItem::SetUncompressedSize(int32_t value) { record_.UncompressedSize = static_cast<uint32_t>(value); }

void TAbZipItem::ReadCentralEntry(TStream& stream) {
    record_.ReadRecord(stream);
    SetSourcePathToStoredName();
    PendingAction = iaNone;
    Marked = false;
}

uint32_t TAbZipItem::StoredNameHash() const {
    if (FileApisAreAnsi() || IsFolderByAttribute()) return TAbArchiveItem::StoredNameHash();
    return TAbArchiveList::NameHash(record_.FileName(), record_.FileNameLength());
}

// Where the central name needs no conversion, the local header takes it as
// it stands, without a copy.
void TAbZipItem::WriteLocalHeader(TStream& stream) const {
    if (!FileApisAreAnsi()) {
        record_.WriteLocalHeader(stream, nullptr);
        return;
    }
    const std::string name = LocalName();
    record_.WriteLocalHeader(stream, &name);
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
    item->SetSourcePath(IsRootedPath(fileName) || BaseDirectory().empty() ? fileName
                                                                         : BaseDirectory() + "\\" + fileName);
    item->SetStoredName(prefix + MakeStoredName(fileName));
    item->SetRelativeOffset(0);
    return item;
}

std::unique_ptr<TAbArchiveItem> TAbZipArchive::NewItem(const std::string& fileName) {
    auto item = NewItemWithPrefix(fileName, std::string());
    item->SetSourcePath(ExpandFileName(fileName));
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
    CheckChangeCanBeSaved();
    EndRecord.SetZipfileComment(comment);
    Modified = true;
}

}  // namespace kq
