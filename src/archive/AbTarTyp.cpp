#include "archive/AbTarTyp.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbSpanSt.h"
#include "archive/AbTmpOut.h"
#include "archive/AbUtils.h"
#include "archive/AbVMStrm.h"
#include "rtl/BufferedReader.h"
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
// Only in POSIX headers (magic "ustar", version "00"); GNU headers keep
// other fields there.
constexpr int PrefixOffset = 345, PrefixWidth = 155;
// Where ExtractItemData expects the stream: that far past the header.
constexpr int DataReadyOffset = AbTarBlockSize - AbTarHeaderUsed;
constexpr int SecondsPerDay = 86400;
constexpr int64_t LargestSize = std::numeric_limits<int32_t>::max();

const char InvalidItemText[] = "Invalid Item";

// Typeflags of the blocks that describe the header after them.
constexpr char GnuLongName = 'L', GnuLongLink = 'K', PaxHeader = 'x', PaxGlobalHeader = 'g';

int64_t RoundUpToBlock(int64_t size) { return (size + AbTarBlockSize - 1) / AbTarBlockSize * AbTarBlockSize; }

bool IsRegularFile(const TAbTarHeaderRec& header) {
    return header[TypeFlagOffset] == 0 || header[TypeFlagOffset] == '0';
}

bool IsExtendedBlock(char type) {
    return type == GnuLongName || type == GnuLongLink || type == PaxHeader || type == PaxGlobalHeader;
}

// A text field up to its first zero byte; a field without one ends with it.
std::string TextField(const TAbTarHeaderRec& header, int offset, int width) {
    const char* text = reinterpret_cast<const char*>(&header[static_cast<size_t>(offset)]);
    return std::string(text, strnlen(text, static_cast<size_t>(width)));
}

std::string NameField(const TAbTarHeaderRec& header) { return TextField(header, NameOffset, NameWidth); }

bool IsPosixHeader(const TAbTarHeaderRec& header) {
    return std::memcmp(&header[MagicOffset], "ustar\0", 6) == 0;
}

// The path a header names by itself: a POSIX header's prefix, '/' and name.
std::string HeaderPath(const TAbTarHeaderRec& header) {
    const std::string name = NameField(header);
    if (!IsPosixHeader(header)) return name;
    const std::string prefix = TextField(header, PrefixOffset, PrefixWidth);
    return prefix.empty() ? name : prefix + '/' + name;
}

// Sizes that this engine cannot hold (the base-256 form, 2^31 and above)
// raise "Invalid Item".
int64_t CheckedSize(int64_t size) {
    if (size < 0 || size > LargestSize) throw EAbException(InvalidItemText);
    return size;
}

int64_t CheckedSize(const TAbTarHeaderRec& header) {
    return CheckedSize(TarOctalValue(&header[SizeOffset], SizeWidth));
}

// A pax size: decimal digits only.
int64_t PaxSize(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        throw EAbException(InvalidItemText);
    return CheckedSize(std::stoll(text));
}

// Pax records, "<length> <key>=<value>\n" each, the length counting the
// whole record.  A record that breaks the form ends the list: what came
// before it still counts.  keep, when given, receives the records that
// pass it, as they were.
void ParsePaxRecords(const std::string& data, std::map<std::string, std::string>& records,
                     const std::function<bool(const std::string&)>& keep = nullptr, std::string* kept = nullptr) {
    size_t at = 0;
    while (at < data.size()) {
        const size_t space = data.find(' ', at);
        if (space == std::string::npos || space == at || space - at > 9) return;
        const std::string digits = data.substr(at, space - at);
        if (digits.find_first_not_of("0123456789") != std::string::npos) return;
        const size_t length = std::stoul(digits);
        if (length <= space - at + 1 || length > data.size() - at || data[at + length - 1] != '\n') return;
        const std::string record = data.substr(space + 1, at + length - space - 2);
        const size_t equals = record.find('=');
        if (equals == std::string::npos) return;
        const std::string key = record.substr(0, equals);
        records[key] = record.substr(equals + 1);
        if (kept && keep(key)) kept->append(data, at, length);
        at += length;
    }
}

// Bytes the stream still holds after its position.
int64_t BytesLeft(TStream& stream) { return stream.Size() - stream.Position(); }

// Reads a header block at the stream's position: true when at least the
// 345 bytes up to devminor are there (the rest of a shorter block reads as
// zeros); the position is unchanged.
bool PeekHeader(TStream& stream, TAbTarHeaderRec& header) {
    const int64_t left = BytesLeft(stream);
    if (left < AbTarHeaderUsed) return false;
    const int32_t length = static_cast<int32_t>(std::min<int64_t>(left, AbTarBlockSize));
    header.fill(0);
    stream.ReadBuffer(header.data(), length);
    stream.Seek(-length, soCurrent);
    return true;
}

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
    for (int i = 0; i < AbTarBlockSize; ++i) {
        const bool inChecksum = i >= ChecksumOffset && i < ChecksumOffset + ChecksumWidth;
        sum += inChecksum ? ' ' : header[static_cast<size_t>(i)];
    }
    return sum;
}

void TAbTarItem::LoadTarHeaderFromStream(TStream& stream) {
    TAbTarHeaderRec header{};
    if (!PeekHeader(stream, header)) throw EAbException(InvalidItemText);
    TAbTarEntryPlace place;
    place.size = CheckedSize(header);
    place.name = HeaderPath(header);
    LoadFound(header, place);
}

void TAbTarItem::LoadFound(const TAbTarHeaderRec& header, const TAbTarEntryPlace& place) {
    header_ = header;
    place_ = place;
    renamed_ = false;
    storedName_ = place.name;
    SetSourcePathToStoredName();
}

std::string TAbTarItem::SavedExtendedBlocks() const {
    if (!renamed_) return place_.extended;
    // A renamed entry is named by its name field alone: its long names go,
    // its pax blocks lose their paths and keep their other records.
    std::string saved;
    for (size_t at = 0; at + AbTarBlockSize <= place_.extended.size();) {
        TAbTarHeaderRec block{};
        std::memcpy(block.data(), &place_.extended[at], AbTarBlockSize);
        const int64_t size = CheckedSize(block);
        const std::string data = place_.extended.substr(at + AbTarBlockSize, static_cast<size_t>(size));
        at += static_cast<size_t>(AbTarBlockSize + RoundUpToBlock(size));
        const char type = static_cast<char>(block[TypeFlagOffset]);
        if (type == GnuLongName) continue;
        if (type != PaxHeader && type != PaxGlobalHeader) {
            saved.append(reinterpret_cast<const char*>(block.data()), AbTarBlockSize);
            saved += data + std::string(static_cast<size_t>(RoundUpToBlock(size) - size), '\0');
            continue;
        }
        std::map<std::string, std::string> records;
        std::string kept;
        ParsePaxRecords(data, records, [](const std::string& key) { return key != "path"; }, &kept);
        if (kept.empty()) continue;
        TAbTarItem rewritten;
        rewritten.header_ = block;
        rewritten.SetOctalField(SizeOffset, SizeWidth, static_cast<int64_t>(kept.size()));
        rewritten.SetChecksum();
        saved.append(reinterpret_cast<const char*>(rewritten.header_.data()), AbTarBlockSize);
        saved += kept + std::string(static_cast<size_t>(RoundUpToBlock(static_cast<int64_t>(kept.size())) -
                                                        static_cast<int64_t>(kept.size())),
                                    '\0');
    }
    return saved;
}

void TAbTarItem::SetChecksum() {
    std::memset(&header_[ChecksumOffset], ' ', ChecksumWidth);
    SetOctalField(ChecksumOffset, ChecksumWidth, ChecksumOf(header_));
}

void TAbTarItem::SaveTarHeaderToStream(TStream& stream) {
    const std::string extended = SavedExtendedBlocks();
    if (!extended.empty()) stream.WriteBuffer(extended.data(), static_cast<int32_t>(extended.size()));
    SetChecksum();
    stream.WriteBuffer(header_.data(), AbTarBlockSize);
}

int32_t TAbTarItem::GetCompressedSize() const { return GetUncompressedSize(); }
uint32_t TAbTarItem::GetExternalFileAttributes() const {
    return static_cast<uint32_t>(std::max<int64_t>(0, TarOctalValue(&header_[ModeOffset], ModeWidth)));
}
std::string TAbTarItem::GetStoredName() const { return storedName_; }
bool TAbTarItem::GetEncrypted() const { return false; }

int32_t TAbTarItem::ModTime() const {
    const int64_t value = TarOctalValue(&header_[MTimeOffset], MTimeWidth);
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, LargestSize));
}

uint16_t TAbTarItem::GetLastModFileDate() const { return static_cast<uint16_t>(UnixTimeToDosDateTime(ModTime()) >> 16); }
uint16_t TAbTarItem::GetLastModFileTime() const { return static_cast<uint16_t>(UnixTimeToDosDateTime(ModTime())); }

int32_t TAbTarItem::GetUncompressedSize() const {
    return static_cast<int32_t>(std::clamp<int64_t>(place_.size, 0, LargestSize));
}

void TAbTarItem::SetCompressedSize(int32_t value) { SetUncompressedSize(value); }
void TAbTarItem::SetExternalFileAttributes(uint32_t value) { SetOctalField(ModeOffset, ModeWidth, value); }

void TAbTarItem::SetStoredName(const std::string& value) {
    KeepSourcePathBeforeRename();
    const std::string name = value.substr(0, AbTarMaxNameLength);
    std::memset(&header_[NameOffset], 0, NameWidth);
    std::memcpy(&header_[NameOffset], name.data(), name.size());
    if (IsPosixHeader(header_)) std::memset(&header_[PrefixOffset], 0, PrefixWidth);
    storedName_ = name;
    renamed_ = true;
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

void TAbTarItem::SetUncompressedSize(int32_t value) {
    SetOctalField(SizeOffset, SizeWidth, value);
    place_.size = std::max(value, 0);
}

// ---------------------------------------------------------------------------
// TAbTarStreamHelper

TAbTarStreamHelper::TAbTarStreamHelper(TStream* stream) : TAbArchiveStreamHelper(stream) {}

int64_t TAbTarStreamHelper::CurrentDataSize() const { return place_.size; }

bool TAbTarStreamHelper::ReadHeaderHere() {
    // Reading only what the file holds: a tar that ends without its end
    // block simply has no more entries.
    return PeekHeader(*Stream, buffer_) && buffer_[NameOffset] != 0;
}

void TAbTarStreamHelper::TakeExtendedBlock(char type, int64_t size) {
    const int64_t at = Stream->Position();
    const int64_t length = AbTarBlockSize + RoundUpToBlock(size);
    if (length > std::numeric_limits<int32_t>::max()) throw EAbException(InvalidItemText);
    std::string blocks(static_cast<size_t>(length), '\0');
    Stream->ReadBuffer(&blocks[0], static_cast<int32_t>(length));
    Stream->SetPosition(at);
    const std::string data = blocks.substr(AbTarBlockSize, static_cast<size_t>(size));
    if (type == GnuLongName) longName_ = data.substr(0, strnlen(data.c_str(), data.size()));
    if (type == PaxHeader) ParsePaxRecords(data, pax_);
    if (type == PaxGlobalHeader) ParsePaxRecords(data, globalPax_);
    place_.extended += blocks;
}

std::string TAbTarStreamHelper::PathOfCurrent() const {
    const auto path = pax_.find("path");
    if (path != pax_.end()) return path->second;
    if (!longName_.empty()) return longName_;
    const auto globalPath = globalPax_.find("path");
    if (globalPath != globalPax_.end()) return globalPath->second;
    return HeaderPath(buffer_);
}

bool TAbTarStreamHelper::FindItemHere() {
    place_ = TAbTarEntryPlace();
    longName_.clear();
    pax_.clear();
    for (;;) {
        if (!ReadHeaderHere()) return false;
        const char type = static_cast<char>(buffer_[TypeFlagOffset]);
        const auto paxSize = pax_.find("size");
        place_.size = paxSize != pax_.end() && !IsExtendedBlock(type) ? PaxSize(paxSize->second) : CheckedSize(buffer_);
        if (IsRegularFile(buffer_)) {
            place_.header = Stream->Position();
            place_.name = PathOfCurrent();
            return true;
        }
        const int64_t next = Stream->Position() + AbTarBlockSize + RoundUpToBlock(place_.size);
        if (next > Stream->Size()) return false;
        if (IsExtendedBlock(type)) {
            TakeExtendedBlock(type, place_.size);
        } else {
            // Folders, links and the rest are no entries, and what described
            // them goes with them.
            place_.extended.clear();
            longName_.clear();
            pax_.clear();
        }
        Stream->SetPosition(next);
    }
}

bool TAbTarStreamHelper::FindFirstItem() {
    Stream->SetPosition(0);
    globalPax_.clear();
    return FindItemHere();
}

bool TAbTarStreamHelper::FindNextItem() {
    const int64_t next = Stream->Position() + AbTarBlockSize + RoundUpToBlock(place_.size);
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
    Stream->Seek(DataReadyOffset, soCurrent);
    return true;
}

void TAbTarStreamHelper::ExtractItemData(TStream& stream) {
    const int64_t size = place_.size;
    const int64_t header = Stream->Position() - DataReadyOffset;
    Stream->SetPosition(header + AbTarBlockSize);
    if (BytesLeft(*Stream) < size) throw EReadError("Stream read error");
    if (size > 0) stream.CopyFrom(*Stream, size);
    Stream->SetPosition(header + DataReadyOffset);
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
    const bool complete = PeekHeader(stream, header);
    stream.SetPosition(start);
    if (!complete) return 0;
    if (TarOctalValue(&header[ChecksumOffset], ChecksumWidth) == TAbTarItem::ChecksumOf(header)) return 4;
    const char* magic = reinterpret_cast<const char*>(&header[MagicOffset]);
    const std::string text(magic, strnlen(magic, MagicWidth));
    return text == "ustar  " || text == "GNUtar " ? 4 : 0;
}

bool IsEmptyTarStream(TStream& stream) {
    const int64_t start = stream.Position();
    const int64_t length = BytesLeft(stream);
    if (length <= 0 || length % AbTarBlockSize != 0) return false;
    TBufferedReader reader(stream);
    std::array<uint8_t, AbTarBlockSize> block{};
    bool zeros = true;
    for (int64_t done = 0; zeros && done < length; done += AbTarBlockSize) {
        reader.ReadBuffer(block.data(), AbTarBlockSize);
        zeros = std::all_of(block.begin(), block.end(), [](uint8_t byte) { return byte == 0; });
    }
    stream.SetPosition(start);
    return zeros;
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
    item->SetSourcePath(fileName);
    return item;
}

std::string TAbTarArchive::MakeStoredName(const std::string& fileName) {
    StoreOptions |= soStripDrive;
    std::string name = TAbArchive::MakeStoredName(fileName);
    BackslashesToSlashes(name);
    return name;
}

void TAbTarArchive::ReadArchive() {
    dataReader_.reset();
    TStream& stream = *ArchiveStream;
    if (stream.Size() == 0) return;
    try {
        // One pass through a buffer: the progress follows the bytes walked.
        stream.SetPosition(0);
        TBufferedReader reader(stream);
        TAbTarStreamHelper helper(&reader);
        const int64_t total = reader.Size();
        for (bool found = helper.FindFirstItem(); found && reader.Position() < total; found = helper.FindNextItem()) {
            auto item = std::make_unique<TAbTarItem>();
            item->LoadFound(helper.CurrentHeader(), helper.CurrentPlace());
            item->PendingAction = iaNone;
            ItemTable->Add(std::move(item));
            bool abort = false;
            DoArchiveProgress(static_cast<uint8_t>(PercentOf(reader.Position(), total)), abort);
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

const TAbTarItem* TAbTarArchive::FoundItem(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    const auto* item = dynamic_cast<const TAbTarItem*>(ItemTable->ItemAt(index));
    return item && item->Place().header >= 0 ? item : nullptr;
}

void TAbTarArchive::ReadThroughBuffer(const std::function<void(TStream&)>& read) {
    TStream& stream = *ArchiveStream;
    if (!dataReader_ || &dataReader_->Base() != &stream)
        dataReader_ = std::make_unique<TBufferedReader>(stream);
    else if (stream.Position() != dataReaderBase_)
        dataReader_->Reset();
    struct Note {
        TStream& stream;
        int64_t& base;
        ~Note() { base = stream.Position(); }
    } note{stream, dataReaderBase_};
    read(*dataReader_);
}

void TAbTarArchive::CopyFoundData(const TAbTarItem& item, TStream& target) {
    ReadThroughBuffer([&item, &target](TStream& source) {
        const int64_t size = item.Place().size;
        source.SetPosition(item.Place().header + AbTarBlockSize);
        if (BytesLeft(source) < size) throw EReadError("Stream read error");
        if (size > 0) target.CopyFrom(source, size);
    });
}

void TAbTarArchive::ExtractItemToStream(int index, TStream& stream) {
    if (const TAbTarItem* item = FoundItem(index)) return CopyFoundData(*item, stream);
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
        // An existing file stays as it is until the entry is written whole.
        TAbExtractTarget out(target);
        out.Write(writeData);
        out.SetDate(static_cast<int32_t>(dosDateTime));
        out.SetAttributes(attributes);
        out.Commit();
    } catch (const EAbUserAbort&) {
        State = stUnusable;
        throw;
    }
}

void TAbTarArchive::ExtractItemToFile(int index, const std::string& newName) {
    TAbArchiveItem& item = *ItemTable->ItemAt(index);
    // Old tar writers mark a folder only by the '/' that ends its name.
    if (IsFolderEntryName(newName) || IsFolderEntryName(item.StoredName())) {
        ExtractFolderEntry(BaseDirectory(), IsFolderEntryName(newName) ? newName : item.StoredName(), ExtractOptions);
        return;
    }
    const uint32_t when = static_cast<uint32_t>(item.LastModFileDate()) << 16 | item.LastModFileTime();
    // Only the attribute bits that mean the same on every file system.
    const uint32_t attributes = UnixModeToDosAttr(item.ExternalFileAttributes()) & (faReadOnly | faHidden | faSysFile | faArchive);
    ExtractToFileWith(item, newName, when, attributes,
                      [this, index](TStream& file) { ExtractItemToStream(index, file); });
}

void TAbTarArchive::TestItem(int index) {
    // The header must pass the check, and the data must be all there too: a
    // cut-off file fails its test.
    auto check = [](TStream& stream, int64_t size) {
        if (IsTarStream(stream) == 0) throw EAbException("Invalid Tar");
        if (BytesLeft(stream) - AbTarBlockSize < size) throw EReadError("Stream read error");
    };
    if (const TAbTarItem* item = FoundItem(index)) {
        return ReadThroughBuffer([item, &check](TStream& stream) {
            stream.SetPosition(item->Place().header);
            check(stream, item->Place().size);
        });
    }
    TAbTarStreamHelper helper(ArchiveStream.get());
    if (!helper.FindItem(index)) throw EAbException("Invalid Tar");
    check(*ArchiveStream, helper.CurrentDataSize());
}

std::unique_ptr<TStream> TAbTarArchive::NewImageStream() {
    auto image = std::make_unique<TAbVirtualMemoryStream>();
    image->SwapFileDirectory = ExtractFilePath(CreateTempFileName(TempDirectory, false));
    return image;
}

void TAbTarArchive::WriteArchive() {
    std::unique_ptr<TStream> image = NewImageStream();
    TAbTarStreamHelper writer(image.get());
    TAbTarStreamHelper reader(ArchiveStream.get());
    // Where each kept entry's header lands; the entries learn it only once
    // the new archive has replaced the old one.
    std::vector<std::pair<TAbTarItem*, int64_t>> placed;
    for (int i = 0; i < Count(); ++i) {
        auto& item = static_cast<TAbTarItem&>(*ItemTable->ItemAt(i));
        ActiveItem = &item;
        if (item.PendingAction != iaNone && item.PendingAction != iaMove) continue;
        std::unique_ptr<TStream> data = NewImageStream();
        if (const TAbTarItem* found = FoundItem(i)) {
            CopyFoundData(*found, *data);
        } else {
            // The entries' indices in the old file are their list indices: the
            // list holds every entry that the file holds, in order.
            if (!reader.SeekToItem(i)) throw EAbException(InvalidItemText);
            reader.ExtractItemData(*data);
        }
        item.SaveTarHeaderToStream(*image);
        placed.emplace_back(&item, image->Position() - AbTarBlockSize);
        data->SetPosition(0);
        writer.WriteArchiveItem(*data);
    }
    writer.WriteArchiveTail();
    ReplaceArchiveContent(*image);
    for (const auto& [item, header] : placed) item->SetHeaderPosition(header);
    FinishSave();
}

std::unique_ptr<TStream> TAbTarArchive::ReopenArchiveFile() {
    const uint16_t mode = Mode == fmCreate ? static_cast<uint16_t>(fmOpenReadWrite | fmShareDenyNone) : Mode;
    auto stream = OpenTarFile(ArchivePath, mode);
    BindVolumeEvents(static_cast<TAbSpanStream&>(*stream));
    return stream;
}

void TAbTarArchive::ReplaceArchiveContent(TStream& image) {
    // What the buffer holds is the old content, and its stream may go.
    dataReader_.reset();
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
    // The new archive goes to a temporary file next to the old one first;
    // Windows replaces no file that is open without delete sharing, so the
    // old archive is closed only once its replacement is complete.
    auto* span = dynamic_cast<TAbSpanStream*>(ArchiveStream.get());
    const TAbArchiveFile file{ArchivePath, span ? span->VolumeFileStream() : nullptr, [this] { ArchiveStream.reset(); }};
    const int64_t total = image.Size();
    try {
        ReplaceArchiveFileWith(file, [&](TFileStream& writer) {
            CopyBytesWithProgress(image, total, writer, [this, total](int64_t done, bool& abort) {
                DoArchiveSaveProgress(static_cast<uint8_t>(PercentOf(done, total)), abort);
            });
        });
    } catch (...) {
        if (!ArchiveStream) ArchiveStream = ReopenArchiveFile();
        throw;
    }
    ArchiveStream = ReopenArchiveFile();
}

}  // namespace kq
