#include "archive/AbTarTyp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbSpanSt.h"
#include "archive/AbUtils.h"
#include "archive/AbVMStrm.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

// Header fields: offset and width.
constexpr int NameOffset = 0, NameWidth = 100;
constexpr int ModeOffset = 100, ModeWidth = 8;
constexpr int UidOffset = 108, GidOffset = 116, IdWidth = 8;
constexpr int SizeOffset = 124, SizeWidth = 12;
constexpr int MTimeOffset = 136, MTimeWidth = 12;
constexpr int ChecksumOffset = 148, ChecksumWidth = 8;
constexpr int TypeFlagOffset = 156;
constexpr int MagicOffset = 257, MagicWidth = 8;
constexpr int DevMajorOffset = 329, DevMinorOffset = 337;
constexpr int SecondsPerDay = 86400;
constexpr int64_t LargestSize = std::numeric_limits<int32_t>::max();

const char InvalidItemText[] = "Invalid Item";

int64_t RoundUpToBlock(int64_t size) { return (size + AbTarBlockSize - 1) / AbTarBlockSize * AbTarBlockSize; }

bool IsRegularFile(const TAbTarHeaderRec& header) {
    return header[TypeFlagOffset] == 0 || header[TypeFlagOffset] == '0';
}

std::string NameField(const TAbTarHeaderRec& header) {
    const char* name = reinterpret_cast<const char*>(&header[NameOffset]);
    // A name of the full 100 characters has no zero byte: it ends with the field.
    return std::string(name, strnlen(name, NameWidth));
}

// The data size of any header block, as the walk and the load use it.
// Sizes that this header layout cannot hold for us (the base-256 form, 2^31
// and above) raise "Invalid Item".
int64_t CheckedSize(const TAbTarHeaderRec& header) {
    const int64_t size = TarOctalValue(&header[SizeOffset], SizeWidth);
    if (size < 0 || size > LargestSize) throw EAbException(InvalidItemText);
    return size;
}

// Bytes the stream still holds after its position.
int64_t BytesLeft(TStream& stream) { return stream.Size() - stream.Position(); }

}  // namespace

// ---------------------------------------------------------------------------
// Times and fields

uint32_t UnixTimeToDosDateTime(int32_t seconds) {
    const TDateTime value = UnixTimeToDateTime(seconds);
    int year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    if (year < 1980) {
        year = 1980;
        month = 1;
        day = 1;
    }
    if (year > 2107) year = 2107;
    const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day);
    const uint32_t time = static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
    return date << 16 | time;
}

int32_t DosDateTimeToUnixTime(uint16_t dosDate, uint16_t dosTime) {
    return DateTimeToUnixTime(DosDateTimeToDateTime(dosDate, dosTime));
}

int64_t TarOctalValue(const uint8_t* field, int width) {
    if (field[0] & 0x80) return -1;
    int i = 0;
    while (i < width && field[i] == ' ') ++i;
    int64_t value = 0;
    // Twelve octal digits fill 36 bits: no overflow within a field.
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    return value;
}

// ---------------------------------------------------------------------------
// TAbTarItem

TAbTarItem::TAbTarItem() {
    SetOctalField(ModeOffset, ModeWidth, 0744);
    SetOctalField(UidOffset, IdWidth, 0);
    SetOctalField(GidOffset, IdWidth, 0);
    header_[TypeFlagOffset] = '0';
    std::memcpy(&header_[MagicOffset], "ustar  ", 8);
    SetOctalField(DevMajorOffset, IdWidth, 0);
    SetOctalField(DevMinorOffset, IdWidth, 0);
}

void TAbTarItem::SetOctalField(int offset, int width, int64_t value) {
    // The value in octal and one space, right-aligned with spaces; a value
    // that does not fit the signed 32 bits of the field's readers is spaces.
    std::string text;
    if (value >= 0 && value <= LargestSize) {
        do {
            text.insert(text.begin(), static_cast<char>('0' + (value & 7)));
            value >>= 3;
        } while (value != 0);
        text += ' ';
    }
    if (static_cast<int>(text.size()) > width) text.clear();
    std::memset(&header_[offset], ' ', static_cast<size_t>(width));
    std::memcpy(&header_[offset + width - static_cast<int>(text.size())], text.data(), text.size());
}

int64_t TAbTarItem::ChecksumOf(const TAbTarHeaderRec& header) {
    int64_t sum = 0;
    for (int i = 0; i < AbTarHeaderUsed; ++i) {
        const bool inChecksum = i >= ChecksumOffset && i < ChecksumOffset + ChecksumWidth;
        sum += inChecksum ? ' ' : header[static_cast<size_t>(i)];
    }
    return sum;
}

void TAbTarItem::LoadTarHeaderFromStream(TStream& stream) {
    TAbTarHeaderRec header{};
    if (stream.Read(header.data(), AbTarHeaderUsed) != AbTarHeaderUsed) throw EAbException(InvalidItemText);
    stream.Seek(-AbTarHeaderUsed, soCurrent);
    CheckedSize(header);
    header_ = header;
    storedName_ = NameField(header_);
    SourcePath = storedName_;
    SlashesToBackslashes(SourcePath);
}

void TAbTarItem::SaveTarHeaderToStream(TStream& stream) {
    std::memset(&header_[ChecksumOffset], ' ', ChecksumWidth);
    SetOctalField(ChecksumOffset, ChecksumWidth, ChecksumOf(header_));
    stream.WriteBuffer(header_.data(), AbTarHeaderUsed);
    const std::array<uint8_t, AbTarBlockSize - AbTarHeaderUsed> rest{};
    stream.WriteBuffer(rest.data(), static_cast<int32_t>(rest.size()));
}

int32_t TAbTarItem::GetCompressedSize() const { return GetUncompressedSize(); }
uint32_t TAbTarItem::GetExternalFileAttributes() const {
    return static_cast<uint32_t>(std::max<int64_t>(0, TarOctalValue(&header_[ModeOffset], ModeWidth)));
}
std::string TAbTarItem::GetStoredName() const { return NameField(header_); }
bool TAbTarItem::GetEncrypted() const { return false; }

int32_t TAbTarItem::ModTime() const {
    const int64_t value = TarOctalValue(&header_[MTimeOffset], MTimeWidth);
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, LargestSize));
}

uint16_t TAbTarItem::GetLastModFileDate() const { return static_cast<uint16_t>(UnixTimeToDosDateTime(ModTime()) >> 16); }
uint16_t TAbTarItem::GetLastModFileTime() const { return static_cast<uint16_t>(UnixTimeToDosDateTime(ModTime())); }

int32_t TAbTarItem::GetUncompressedSize() const {
    const int64_t size = TarOctalValue(&header_[SizeOffset], SizeWidth);
    return static_cast<int32_t>(std::clamp<int64_t>(size, 0, LargestSize));
}

void TAbTarItem::SetCompressedSize(int32_t value) { SetOctalField(SizeOffset, SizeWidth, value); }
void TAbTarItem::SetExternalFileAttributes(uint32_t value) { SetOctalField(ModeOffset, ModeWidth, value); }

void TAbTarItem::SetStoredName(const std::string& value) {
    const std::string name = value.substr(0, AbTarMaxNameLength);
    std::memset(&header_[NameOffset], 0, NameWidth);
    std::memcpy(&header_[NameOffset], name.data(), name.size());
    storedName_ = name;
}

void TAbTarItem::SetEncrypted(bool) {}

void TAbTarItem::SetLastModFileDate(uint16_t value) {
    // The day changes; the time of day stays.
    const int32_t mtime = ModTime();
    const int32_t midnight = DateTimeToUnixTime(DosDateTimeToDateTime(value, 0));
    SetOctalField(MTimeOffset, MTimeWidth, static_cast<int64_t>(mtime % SecondsPerDay) + midnight);
}

void TAbTarItem::SetLastModFileTime(uint16_t value) {
    const int32_t mtime = ModTime();
    const int32_t seconds = (value >> 11) * 3600 + ((value >> 5) & 0x3F) * 60 + (value & 0x1F) * 2;
    SetOctalField(MTimeOffset, MTimeWidth, static_cast<int64_t>(mtime - mtime % SecondsPerDay) + seconds);
}

void TAbTarItem::SetUncompressedSize(int32_t value) { SetOctalField(SizeOffset, SizeWidth, value); }

// ---------------------------------------------------------------------------
// TAbTarStreamHelper

TAbTarStreamHelper::TAbTarStreamHelper(TStream* stream) : TAbArchiveStreamHelper(stream) {}

int64_t TAbTarStreamHelper::CurrentDataSize() const { return CheckedSize(buffer_); }

int64_t TAbTarStreamHelper::PaddedDataSize() const { return RoundUpToBlock(CheckedSize(buffer_)); }

bool TAbTarStreamHelper::FindItemHere() {
    for (;;) {
        // Reading only what the file holds: a tar that ends without its end
        // block simply has no more entries.
        if (BytesLeft(*Stream) < AbTarHeaderUsed) return false;
        Stream->ReadBuffer(buffer_.data(), AbTarHeaderUsed);
        Stream->Seek(-AbTarHeaderUsed, soCurrent);
        if (buffer_[NameOffset] == 0) return false;
        if (IsRegularFile(buffer_)) return true;
        // Folders, links, long names and extended headers: over them.
        const int64_t next = Stream->Position() + AbTarBlockSize + PaddedDataSize();
        if (next > Stream->Size()) return false;
        Stream->SetPosition(next);
    }
}

bool TAbTarStreamHelper::FindFirstItem() {
    Stream->SetPosition(0);
    return FindItemHere();
}

bool TAbTarStreamHelper::FindNextItem() {
    const int64_t next = Stream->Position() + AbTarBlockSize + PaddedDataSize();
    if (next > Stream->Size()) return false;
    Stream->SetPosition(next);
    return FindItemHere();
}

bool TAbTarStreamHelper::FindItem(int index) {
    if (index < 0 || !FindFirstItem()) return false;
    for (int i = 0; i < index; ++i)
        if (!FindNextItem()) return false;
    return true;
}

bool TAbTarStreamHelper::SeekToItem(int index) {
    if (!FindItem(index)) return false;
    Stream->Seek(AbTarBlockSize - AbTarHeaderUsed, soCurrent);
    return true;
}

void TAbTarStreamHelper::ExtractItemData(TStream& stream) {
    const int64_t size = CheckedSize(buffer_);
    const int64_t header = Stream->Position() - (AbTarBlockSize - AbTarHeaderUsed);
    Stream->Seek(AbTarHeaderUsed, soCurrent);
    if (BytesLeft(*Stream) < size) throw EReadError("Stream read error");
    if (size > 0) stream.CopyFrom(*Stream, size);
    Stream->SetPosition(header + (AbTarBlockSize - AbTarHeaderUsed));
}

void TAbTarStreamHelper::WriteArchiveItem(TStream& stream) {
    const int64_t copied = BytesLeft(stream) > 0 ? Stream->CopyFrom(stream, BytesLeft(stream)) : 0;
    const int64_t padding = RoundUpToBlock(copied) - copied;
    const std::array<uint8_t, AbTarBlockSize> zeros{};
    if (padding > 0) Stream->WriteBuffer(zeros.data(), static_cast<int32_t>(padding));
}

void TAbTarStreamHelper::WriteArchiveTail() {
    const std::array<uint8_t, AbTarBlockSize> zeros{};
    Stream->WriteBuffer(zeros.data(), AbTarBlockSize);
}

int TAbTarStreamHelper::GetItemCount() {
    int count = 0;
    for (bool found = FindFirstItem(); found; found = FindNextItem()) ++count;
    return count;
}

int IsTarStream(TStream& stream) {
    const int64_t start = stream.Position();
    TAbTarHeaderRec header{};
    const bool complete = stream.Size() - start >= AbTarHeaderUsed &&
                          stream.Read(header.data(), AbTarHeaderUsed) == AbTarHeaderUsed;
    stream.SetPosition(start);
    if (!complete) return 0;
    if (TarOctalValue(&header[ChecksumOffset], ChecksumWidth) == TAbTarItem::ChecksumOf(header)) return 4;
    const char* magic = reinterpret_cast<const char*>(&header[MagicOffset]);
    const std::string text(magic, strnlen(magic, MagicWidth));
    return text == "ustar  " || text == "GNUtar " ? 4 : 0;
}

// ---------------------------------------------------------------------------
// TAbTarArchive

namespace {

// A tar file has no further volumes: a read at its end just finds nothing.
// An existing file is opened for reading whatever the mode asks: a save
// replaces the file as a whole and never writes into this stream, and so
// files marked read-only, on read-only media or on shares list and extract.
std::unique_ptr<TStream> OpenTarFile(const std::string& fileName, uint16_t mode) {
    const TAbSpanMediaKind media = IsRemovableDrive(fileName) ? mkRemovable : mkLocal;
    constexpr uint16_t AccessBits = fmOpenWrite | fmOpenReadWrite;
    const uint16_t openMode = mode == fmCreate ? mode : static_cast<uint16_t>((mode & ~AccessBits) | fmOpenRead);
    auto stream = std::make_unique<TAbSpanStream>(fileName, openMode, media, 0);
    stream->StayOnVolume = true;
    return stream;
}

}  // namespace

TAbTarArchive::TAbTarArchive(const std::string& fileName, uint16_t mode)
    : TAbArchive(OpenTarFile(fileName, mode), fileName, mode) {
    BindVolumeEvents(static_cast<TAbSpanStream&>(*ArchiveStream));
}

TAbTarArchive::TAbTarArchive(std::unique_ptr<TStream> stream, const std::string& archivePath, uint16_t mode)
    : TAbArchive(std::move(stream), archivePath, mode) {}

TAbTarArchive::~TAbTarArchive() = default;

std::unique_ptr<TAbArchiveItem> TAbTarArchive::NewItem(const std::string& fileName) {
    auto item = std::make_unique<TAbTarItem>();
    item->SetStoredName(MakeStoredName(fileName));
    item->SourcePath = fileName;
    return item;
}

std::string TAbTarArchive::MakeStoredName(const std::string& fileName) {
    StoreOptions |= soStripDrive;
    std::string name = TAbArchive::MakeStoredName(fileName);
    BackslashesToSlashes(name);
    return name;
}

void TAbTarArchive::ReadArchive() {
    TStream& stream = *ArchiveStream;
    if (stream.Size() == 0) return;
    try {
        TAbTarStreamHelper helper(&stream);
        const int total = helper.GetItemCount();
        int count = 0;
        for (bool found = helper.FindFirstItem(); found && stream.Position() < stream.Size();
             found = helper.FindNextItem()) {
            auto item = std::make_unique<TAbTarItem>();
            item->LoadTarHeaderFromStream(stream);
            item->PendingAction = iaNone;
            ItemTable->Add(std::move(item));
            ++count;
            bool abort = false;
            DoArchiveProgress(static_cast<uint8_t>(count * 100 / std::max(total, 1)), abort);
            if (abort) {
                State = stUnusable;
                throw EAbUserAbort();
            }
        }
    } catch (...) {
        throw EAbException(InvalidItemText);
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
    Modified = false;
}

void TAbTarArchive::ExtractItemToStream(int index, TStream& stream) {
    TAbTarStreamHelper helper(ArchiveStream.get());
    if (!helper.SeekToItem(index)) throw Exception("Index out of range");
    helper.ExtractItemData(stream);
}

void TAbTarArchive::ExtractToFileWith(TAbArchiveItem& item, const std::string& useName, uint32_t dosDateTime,
                                      uint32_t attributes, const std::function<void(TStream&)>& writeData) {
    static_cast<void>(item);
    std::string target = useName;
    // The same checks as every extraction: a stored name that leaves the base
    // folder (absolute, with a drive, "..", a device) is refused here.
    if (!ConfirmExtractPath(BaseDirectory(), target, ExtractOptions, OnConfirmOverwrite)) return;
    try {
        {
            TFileStream file(target, fmCreate);
            writeData(file);
        }
        FileSetDate(target, static_cast<int32_t>(dosDateTime));
        FileSetAttr(target, attributes);
    } catch (...) {
        try {
            throw;
        } catch (const EAbUserAbort&) {
            State = stUnusable;
        } catch (...) {
        }
        if (FileExists(target)) RemoveFile(target);
        throw;
    }
}

void TAbTarArchive::ExtractItemToFile(int index, const std::string& newName) {
    TAbArchiveItem& item = *ItemTable->ItemAt(index);
    const uint32_t when = static_cast<uint32_t>(item.LastModFileDate()) << 16 | item.LastModFileTime();
    // Only the attribute bits that mean the same on every file system.
    const uint32_t attributes = UnixModeToDosAttr(item.ExternalFileAttributes()) & (faReadOnly | faHidden | faSysFile | faArchive);
    ExtractToFileWith(item, newName, when, attributes,
                      [this, index](TStream& file) { ExtractItemToStream(index, file); });
}

void TAbTarArchive::TestItem(int index) {
    TAbTarStreamHelper helper(ArchiveStream.get());
    if (!helper.FindItem(index) || IsTarStream(*ArchiveStream) == 0) throw EAbException("Invalid Tar");
    // The data must be all there too: a cut-off file fails its test.
    const int64_t dataStart = ArchiveStream->Position() + AbTarBlockSize;
    if (ArchiveStream->Size() - dataStart < helper.CurrentDataSize()) throw EReadError("Stream read error");
}

std::unique_ptr<TStream> TAbTarArchive::NewImageStream() {
    auto image = std::make_unique<TAbVirtualMemoryStream>();
    image->SwapFileDirectory = ExtractFilePath(CreateTempFileName(TempDirectory, false));
    return image;
}

void TAbTarArchive::RefuseReadOnlyFile() {
    if (!OwnsStream) return;
    const int32_t attributes = FileGetAttr(ArchivePath);
    if (attributes >= 0 && (attributes & faReadOnly))
        throw EAbException("Cannot save \"" + ArchivePath + "\": the file is read-only.");
}

void TAbTarArchive::WriteArchive() {
    RefuseReadOnlyFile();
    std::unique_ptr<TStream> image = NewImageStream();
    TAbTarStreamHelper writer(image.get());
    TAbTarStreamHelper reader(ArchiveStream.get());
    for (int i = 0; i < Count(); ++i) {
        auto& item = static_cast<TAbTarItem&>(*ItemTable->ItemAt(i));
        ActiveItem = &item;
        if (item.PendingAction != iaNone && item.PendingAction != iaMove) continue;
        // The entries' indices in the old file are their list indices: the
        // list holds every entry that the file holds, in order.
        if (!reader.SeekToItem(i)) throw EAbException(InvalidItemText);
        std::unique_ptr<TStream> data = NewImageStream();
        reader.ExtractItemData(*data);
        item.SaveTarHeaderToStream(*image);
        data->SetPosition(0);
        writer.WriteArchiveItem(*data);
    }
    writer.WriteArchiveTail();
    ReplaceArchiveContent(*image);
    FinishSave();
}

std::unique_ptr<TStream> TAbTarArchive::ReopenArchiveFile() {
    const uint16_t mode = Mode == fmCreate ? static_cast<uint16_t>(fmOpenReadWrite | fmShareDenyNone) : Mode;
    auto stream = OpenTarFile(ArchivePath, mode);
    BindVolumeEvents(static_cast<TAbSpanStream&>(*stream));
    return stream;
}

void TAbTarArchive::ReplaceArchiveContent(TStream& image) {
    image.SetPosition(0);
    if (auto* memory = dynamic_cast<TMemoryStream*>(ArchiveStream.get())) {
        memory->LoadFromStream(image);
        return;
    }
    if (dynamic_cast<TAbVirtualMemoryStream*>(ArchiveStream.get()) || !OwnsStream) {
        ArchiveStream->SetSize(0);
        ArchiveStream->SetPosition(0);
        if (image.Size() > 0) ArchiveStream->CopyFrom(image, image.Size());
        return;
    }
    // The new archive goes to a temporary file next to the old one first.
    const std::string folder = ExtractFilePath(ArchivePath);
    std::string temporary;
    try {
        temporary = CreateTempFile(folder, "~kq");
        TFileStream writer(temporary, fmCreate);
        constexpr int32_t Chunk = 1 << 16;
        std::vector<uint8_t> buffer(Chunk);
        const int64_t total = image.Size();
        for (int64_t done = 0; done < total;) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(Chunk, total - done));
            image.ReadBuffer(buffer.data(), n);
            writer.WriteBuffer(buffer.data(), n);
            done += n;
            bool abort = false;
            DoArchiveSaveProgress(static_cast<uint8_t>(PercentOf(done, total)), abort);
            if (abort) throw EAbUserAbort();
        }
        writer.Flush();
    } catch (...) {
        if (!temporary.empty()) RemoveFile(temporary);
        throw EAbException("Unable to create new Spanned stream");
    }
    // Windows replaces no file that is open without delete sharing: the old
    // archive is closed only now that its replacement is complete.
    ArchiveStream.reset();
    const bool replaced = abplatform::ReplaceKeepingIdentity(temporary, ArchivePath);
    if (!replaced) RemoveFile(temporary);
    ArchiveStream = ReopenArchiveFile();
    if (!replaced) throw EAbException("Unable to create new Spanned stream");
}

}  // namespace kq
