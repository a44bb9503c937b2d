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
#include "rtl/AbCrc32.h"
#include "rtl/CodePages.h"
#include "rtl/FileSys.h"

namespace kq {

// ZIP items and archives.

namespace {

constexpr uint16_t Utf8NameFlag = 0x0800;
constexpr uint16_t UnicodePathFieldId = 0x7075;

// The UTF-8 name of an Info-ZIP Unicode Path field (version 1) that was
// written for the name the record holds: the CRC-32 of that name must
// match, or a program that renamed the entry without knowing the field left
// it behind.
bool UnicodePathOf(const uint8_t* extra, uint16_t length, const std::string& rawName, std::string& name) {
    for (size_t at = 0; extra && at + 4 <= length;) {
        const uint16_t id = static_cast<uint16_t>(extra[at] | extra[at + 1] << 8);
        const size_t size = static_cast<size_t>(extra[at + 2] | extra[at + 3] << 8);
        const size_t data = at + 4;
        if (data + size > length) return false;
        if (id == UnicodePathFieldId && size >= 5 && extra[data] == 1) {
            const uint32_t crc = static_cast<uint32_t>(extra[data + 1]) | static_cast<uint32_t>(extra[data + 2]) << 8 |
                                 static_cast<uint32_t>(extra[data + 3]) << 16 |
                                 static_cast<uint32_t>(extra[data + 4]) << 24;
            if (crc != ~Crc32Update(0xFFFFFFFF, rawName.data(), rawName.size())) return false;
            name.assign(reinterpret_cast<const char*>(extra + data + 5), size - 5);
            return IsValidUtf8(name);
        }
        at = data + size;
    }
    return false;
}

// The extra field without its Unicode Path fields: they name the entry by
// the CRC-32 of the name it had, and a name written anew says all of itself
// in its bytes and flag bit 11.
std::string WithoutUnicodePathFields(const uint8_t* extra, uint16_t length) {
    std::string kept;
    size_t at = 0;
    while (extra && at + 4 <= length) {
        const uint16_t id = static_cast<uint16_t>(extra[at] | extra[at + 1] << 8);
        const size_t size = static_cast<size_t>(extra[at + 2] | extra[at + 3] << 8);
        if (at + 4 + size > length) break;
        if (id != UnicodePathFieldId) kept.append(reinterpret_cast<const char*>(extra + at), 4 + size);
        at += 4 + size;
    }
    // A damaged tail is no field of ours to judge: it stays as it was.
    if (extra && at < length) kept.append(reinterpret_cast<const char*>(extra + at), length - at);
    return kept;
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

bool HostNamesInOemCodePage(uint16_t versionMadeBy) {
    const uint8_t host = static_cast<uint8_t>(versionMadeBy >> 8);
    return host == 0 || host == 6 || host == 10 || host == 11 || host == 14;
}

// Names are in the OEM code page unless the entry says they are UTF-8, in
// its flags or in a Unicode Path field beside an OEM name.  Zippers of other
// systems store the bytes their system holds, which today is UTF-8, and say
// so nowhere: such a name is UTF-8 where its bytes are.
std::string TAbZipItem::NameAsProgramText() const {
    const std::string raw = record_.FileNameBytes();
    if (record_.GeneralPurposeBitFlag & Utf8NameFlag) return ProgramTextOf(raw, TCodePage::Utf8);
    std::string unicode;
    if (UnicodePathOf(record_.ExtraField(), record_.ExtraFieldLength(), raw, unicode))
        return ProgramTextOf(unicode, TCodePage::Utf8);
    if (!HostNamesInOemCodePage(record_.VersionMadeBy) && !IsAscii(raw) && IsValidUtf8(raw))
        return ProgramTextOf(raw, TCodePage::Utf8);
    return ProgramTextOf(raw, TCodePage::Oem);
}

std::string TAbZipItem::EarlierLocalName() const {
    const std::string raw = record_.FileNameBytes();
    return FileApisAreAnsi() && !(record_.GeneralPurposeBitFlag & Utf8NameFlag) ? OemToAnsiText(raw) : raw;
}

std::string TAbZipItem::GetStoredName() const {
    return IsFolderByAttribute() ? NameAsProgramText() + '/' : NameAsProgramText();
}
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
    WriteName(value);
}

void TAbZipItem::MarkAsMadeHere(uint16_t versionMadeBy) {
    const std::string name = NameAsProgramText();
    record_.GeneralPurposeBitFlag = 0;
    record_.VersionMadeBy = versionMadeBy;
    WriteName(name);
}

// Every name this engine writes, added or renamed: where the entry's system
// names files in the OEM code page and that holds the name exactly, in it,
// as every reader expects; on another system a plain ASCII name as it is;
// any other as UTF-8, flagged so, which every reader honours whatever
// system the entry says made it.
void TAbZipItem::WriteName(const std::string& value) {
    const bool oemHost = HostNamesInOemCodePage(record_.VersionMadeBy);
    std::string bytes;
    const bool plain = oemHost ? CodePageBytesOf(value, TCodePage::Oem, bytes) : IsAscii(Utf8Of(value));
    if (!oemHost || !plain) bytes = Utf8Of(value);
    record_.SetFileName(bytes);
    if (plain)
        record_.GeneralPurposeBitFlag &= static_cast<uint16_t>(~Utf8NameFlag);
    else
        record_.GeneralPurposeBitFlag |= Utf8NameFlag;
    const std::string extra = WithoutUnicodePathFields(record_.ExtraField(), record_.ExtraFieldLength());
    if (extra.size() != record_.ExtraFieldLength())
        record_.SetExtraField(extra.data(), static_cast<uint16_t>(extra.size()));
}

void TAbZipItem::SetUncompressedSize(int32_t value) { record_.UncompressedSize = static_cast<uint32_t>(value); }

void TAbZipItem::ReadCentralEntry(TStream& stream) {
    record_.ReadRecord(stream);
    SetSourcePathToStoredName();
    PendingAction = iaNone;
    Marked = false;
}

// Readers compare the local header's name with the central one (some refuse
// an entry whose two names differ): both hold the same bytes.
void TAbZipItem::WriteLocalHeader(TStream& stream) const { record_.WriteLocalHeader(stream); }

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
