#include "archive/AbTarTyp.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/AbConst.h"
#include "archive/AbDates.h"
#include "archive/AbDisks.h"
#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"
#include "archive/AbReplace.h"
#include "archive/AbSpanSt.h"
#include "archive/AbTarFld.h"
#include "archive/AbTmpFile.h"
#include "archive/AbUtils.h"
#include "archive/AbVMStrm.h"
#include "rtl/BufferedReader.h"
#include "rtl/CodePages.h"
#include "rtl/FileSys.h"

namespace kq {

// The header fields and blocks of every tar header.
using namespace tarfield;

int64_t TAbTarEntryPlace::End() const { return Data() + RoundUpToBlock(size); }

bool IsNotMadeKind(TAbTarKind kind) {
    return kind == TAbTarKind::SymbolicLink || kind == TAbTarKind::CharacterDevice ||
           kind == TAbTarKind::BlockDevice || kind == TAbTarKind::Fifo;
}

// ---------------------------------------------------------------------------
// Times and fields

uint32_t UnixTimeToDosDateTime(int64_t seconds) {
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

int64_t TarSizeValue(const uint8_t* field, int width) {
    if (!(field[0] & 0x80)) return TarOctalValue(field, width);
    // Base 256, big-endian, the top bit of the first byte the form's mark;
    // a set bit below it is a negative number.
    if (field[0] & 0x40) return -1;
    int64_t value = field[0] & 0x3F;
    for (int i = 1; i < width; ++i) {
        if (value > (std::numeric_limits<int64_t>::max() >> 8)) return -1;
        value = value << 8 | field[i];
    }
    return value;
}

int64_t TarTimeValue(const uint8_t* field, int width) {
    if (!(field[0] & 0x80)) return TarOctalValue(field, width);
    // Base 256: the bits below the form's mark are a two's complement
    // number; only its last eight bytes can count in 64 bits.
    uint64_t value = (field[0] & 0x40) ? ~uint64_t{0} : 0;
    value = value << 6 | (field[0] & 0x3F);
    for (int i = 1; i < width; ++i) value = value << 8 | field[i];
    return static_cast<int64_t>(value);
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

TAbTarItem::TAbTarItem() : changed_(IsNew) {}

TAbTarItem::~TAbTarItem() = default;

int64_t TAbTarItem::ChecksumOf(const TAbTarHeaderRec& header) {
    int64_t sum = 0;
    for (int i = 0; i < AbTarBlockSize; ++i) {
        const bool inChecksum = i >= ChecksumOffset && i < ChecksumOffset + ChecksumWidth;
        sum += inChecksum ? ' ' : header[static_cast<size_t>(i)];
    }
    return sum;
}

namespace {

// The sum of the block's bytes taken as unsigned.  Every header of a walk is
// summed: sixteen bytes at a time where the processor sums them in one step,
// else eight at a time in four 16-bit lanes (each of which sums 128 bytes at
// most, far below its limit).
int64_t UnsignedByteSum(const TAbTarHeaderRec& header) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i halves = zero;
    for (size_t i = 0; i < header.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&header[i]));
        halves = _mm_add_epi64(halves, _mm_sad_epu8(bytes, zero));
    }
    return _mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves));
#else
    constexpr uint64_t LowBytes = 0x00FF00FF00FF00FFull;
    uint64_t lanes = 0;
    for (size_t i = 0; i < header.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, &header[i], sizeof word);
        lanes += (word & LowBytes) + ((word >> 8) & LowBytes);
    }
    return static_cast<int64_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
#endif
}

}  // namespace

bool TAbTarItem::ChecksumMatches(const TAbTarHeaderRec& header) {
    const int64_t recorded = TarOctalValue(&header[ChecksumOffset], ChecksumWidth);
    // The checksum field counts as spaces.  The signed sum of older writers
    // is needed only when the unsigned one does not match.
    int64_t sum = UnsignedByteSum(header);
    int64_t highBytes = 0;
    for (int i = ChecksumOffset; i < ChecksumOffset + ChecksumWidth; ++i) {
        sum += ' ' - header[static_cast<size_t>(i)];
        highBytes -= header[static_cast<size_t>(i)] >> 7;
    }
    if (recorded == sum) return true;
    for (int i = 0; i < AbTarBlockSize; ++i) highBytes += header[static_cast<size_t>(i)] >> 7;
    return recorded == sum - 256 * highBytes;
}

int64_t TAbTarItem::SignedChecksumOf(const TAbTarHeaderRec& header) {
    int64_t sum = ChecksumOf(header);
    for (int i = 0; i < AbTarBlockSize; ++i) {
        const bool inChecksum = i >= ChecksumOffset && i < ChecksumOffset + ChecksumWidth;
        if (!inChecksum && header[static_cast<size_t>(i)] >= 0x80) sum -= 256;
    }
    return sum;
}

void TAbTarItem::LoadTarHeaderFromStream(TStream& stream) {
    TAbTarHeaderRec header{};
    if (!PeekHeader(stream, header)) throw EAbException(InvalidItemText);
    TAbTarEntryPlace place;
    place.size = CheckedSize(header);
    place.name = TarNameText(HeaderPath(header));
    place.mtime = TarTimeValue(&header[MTimeOffset], MTimeWidth);
    LoadFound(header, place);
}

bool TAbTarItem::FitsPosition(int64_t start, int64_t header) {
    constexpr int64_t MostOwnBlocks = 0xFFFF;
    return header >= 0 && header % AbTarBlockSize == 0 && header / AbTarBlockSize < NotLoaded && start <= header &&
           (header - start) % AbTarBlockSize == 0 && (header - start) / AbTarBlockSize <= MostOwnBlocks;
}

void TAbTarItem::SetPosition(int64_t start, int64_t header) {
    ownBlocks_ = static_cast<uint16_t>((header - start) / AbTarBlockSize);
    headerBlock_ = static_cast<uint32_t>(header / AbTarBlockSize);
    changed_ &= static_cast<uint8_t>(~ChangeBits);
}

void TAbTarItem::LoadFound(const TAbTarHeaderRec& header, const TAbTarEntryPlace& place) {
    storedName_ = place.name;
    headerBlock_ = NotLoaded;
    ownBlocks_ = 0;
    if (place.header >= 0) {
        const int64_t start = place.start >= 0 ? place.start : place.header;
        if (!FitsPosition(start, place.header) || place.dataOffset % AbTarBlockSize != 0 ||
            place.dataOffset / AbTarBlockSize > 0xFFFF)
            throw EAbException(InvalidItemText);
        SetPosition(start, place.header);
    }
    dataBlocks_ = static_cast<uint16_t>(place.dataOffset / AbTarBlockSize);
    storedSize_ = place.size;
    mtime_ = place.mtime;
    kind_ = place.kind;
    paxDamaged_ = place.paxDamaged;
    mode_ = static_cast<uint16_t>(TarOctalValue(&header[ModeOffset], ModeWidth) & 0xFFFF);
    changed_ = place.globalName ? NamedByGlobal : 0;
    if (place.realSize >= 0) {
        changed_ |= HasRealSize;
        if (place.realSize > LargestSize) changed_ |= RealTooLarge;
        Plain().uncompressedSize = static_cast<int32_t>(std::min(place.realSize, LargestSize));
    }
    SetSourcePathToStoredName();
}

int64_t TAbTarItem::End() const { return DataPosition() + RoundUpToBlock(DataSize()); }

TAbTarHeaderRec TAbTarItem::SavedHeader(const TAbTarHeaderRec& read) const {
    TAbTarHeaderRec header = read;
    if (changed_ & IsNew) {
        header.fill(0);
        SetOctalField(header, UidOffset, IdWidth, 0);
        SetOctalField(header, GidOffset, IdWidth, 0);
        header[TypeFlagOffset] = '0';
        std::memcpy(&header[MagicOffset], "ustar  ", 8);
        SetOctalField(header, DevMajorOffset, IdWidth, 0);
        SetOctalField(header, DevMinorOffset, IdWidth, 0);
    }
    if (changed_ & (NameChanged | IsNew)) {
        // A longer name stands whole in the block before the header; the
        // field takes its head, which must not end in '/' unless the entry
        // is a folder (readers take such a file for one).
        const std::string written = Utf8Of(storedName_);
        std::string field = written.substr(0, AbTarMaxNameLength);
        const bool folderName = IsFolderEntryName(written);
        while (!folderName && !field.empty() && field.back() == '/') field.pop_back();
        if (field.empty()) field = "_";
        SetTextField(header, NameOffset, NameWidth, field);
        if (IsPosixHeader(header)) std::memset(&header[PrefixOffset], 0, PrefixWidth);
    }
    if (changed_ & (ModeChanged | IsNew)) SetOctalField(header, ModeOffset, ModeWidth, mode_);
    if (changed_ & (TimeChanged | IsNew)) SetOctalField(header, MTimeOffset, MTimeWidth, ModTime());
    if (changed_ & (SizeChanged | IsNew)) SetOctalField(header, SizeOffset, SizeWidth, storedSize_);
    SetChecksum(header);
    return header;
}

std::string TAbTarItem::SavedExtendedBlocks(const std::string& read, bool posix) const {
    if (!(changed_ & (NameChanged | TimeChanged))) return read;
    // Records the change makes wrong go: the old names of a renamed entry
    // (its long names, pax paths, a sparse file's real name) and the pax
    // time of an entry given a new time.
    const bool renamed = (changed_ & NameChanged) != 0;
    auto keep = [this, renamed](const std::string& key) {
        if (renamed && (key == "path" || key == "GNU.sparse.name")) return false;
        return !((changed_ & TimeChanged) && key == "mtime");
    };
    const std::string written = Utf8Of(storedName_);
    const bool longName = renamed && written.size() > AbTarMaxNameLength;
    // Readers of a POSIX archive take a header's name in their own code
    // page; a pax path is UTF-8 for every one of them.
    const bool unicodeName = renamed && !IsAscii(written);
    // A pax global path names every header that does not name itself: only
    // the entry's own path record wins over it.
    const bool paxName = renamed && (changed_ & NamedByGlobal);
    // The records of the last pax block: those the reader takes, and the
    // rest after the first it does not take; a new record goes between, so
    // that the reader takes it.
    std::string saved, lastPax, lastRest;
    for (size_t at = 0; at + AbTarBlockSize <= read.size();) {
        TAbTarHeaderRec block{};
        std::memcpy(block.data(), &read[at], AbTarBlockSize);
        const int64_t size = WalkedSize(block);
        if (size > LargestSize) throw EAbException(InvalidItemText);
        const std::string data = read.substr(at + AbTarBlockSize, static_cast<size_t>(size));
        at += static_cast<size_t>(AbTarBlockSize + RoundUpToBlock(size));
        const char type = static_cast<char>(block[TypeFlagOffset]);
        if (type == GnuLongName && renamed) continue;
        if (type != PaxHeader) {
            saved += BlockText(block) + data + Padding(size);
            continue;
        }
        TAbTarKeptPax kept = KeepPaxRecords(data, keep);
        // Only the last pax block counts for the header; the long name joins
        // its records.
        if (!lastPax.empty() || !lastRest.empty()) saved += DescribingBlock(PaxHeader, lastPax + lastRest);
        lastPax = std::move(kept.taken);
        lastRest = std::move(kept.rest);
    }
    if (((longName || unicodeName) && posix) || paxName) lastPax += PaxRecord("path", written);
    lastPax += lastRest;
    if (!lastPax.empty()) saved += DescribingBlock(PaxHeader, lastPax);
    if (longName && !posix && !paxName) saved += DescribingBlock(GnuLongName, written + '\0');
    return saved;
}

void TAbTarItem::SaveTarHeaderToStream(TStream& stream, const std::string& original) {
    TAbTarHeaderRec read{};
    std::string own;
    if (original.size() >= static_cast<size_t>(AbTarBlockSize)) {
        own = original.substr(0, original.size() - AbTarBlockSize);
        std::memcpy(read.data(), &original[original.size() - AbTarBlockSize], AbTarBlockSize);
    }
    const std::string extended = SavedExtendedBlocks(own, IsPosixHeader(SavedHeader(read)));
    if (!extended.empty()) stream.WriteBuffer(extended.data(), static_cast<int32_t>(extended.size()));
    const TAbTarHeaderRec header = SavedHeader(read);
    stream.WriteBuffer(header.data(), AbTarBlockSize);
}

int32_t TAbTarItem::GetCompressedSize() const {
    return static_cast<int32_t>(std::clamp<int64_t>(storedSize_, 0, LargestSize));
}
uint32_t TAbTarItem::GetExternalFileAttributes() const { return mode_; }
std::string TAbTarItem::GetStoredName() const { return storedName_; }
uint32_t TAbTarItem::StoredNameHash() const { return TAbArchiveList::NameHash(storedName_); }
bool TAbTarItem::GetEncrypted() const { return false; }

int64_t TAbTarItem::ModTime() const { return mtime_; }

TFileTime TAbTarItem::GetModifiedFileTime() const { return TFileTime::FromUnix(mtime_); }

uint16_t TAbTarItem::GetLastModFileDate() const { return static_cast<uint16_t>(UnixTimeToDosDateTime(ModTime()) >> 16); }
uint16_t TAbTarItem::GetLastModFileTime() const { return static_cast<uint16_t>(UnixTimeToDosDateTime(ModTime())); }

int32_t TAbTarItem::GetUncompressedSize() const {
    return (changed_ & HasRealSize) ? Plain().uncompressedSize : GetCompressedSize();
}

void TAbTarItem::SetCompressedSize(int32_t value) { SetUncompressedSize(value); }

void TAbTarItem::SetExternalFileAttributes(uint32_t value) {
    mode_ = static_cast<uint16_t>(value & 0xFFFF);
    changed_ |= ModeChanged;
}

void TAbTarItem::SetStoredName(const std::string& value) {
    KeepSourcePathBeforeRename();
    storedName_ = value;
    // A folder keeps the '/' that marks it in the list and at extraction.
    if (kind_ == TAbTarKind::Folder && !IsFolderEntryName(storedName_)) storedName_ += '/';
    changed_ |= NameChanged;
}

void TAbTarItem::SetEncrypted(bool) {}

void TAbTarItem::SetLastModFileDate(uint16_t value) {
    // The day changes; the time of day stays.
    const int64_t midnight = DateTimeToUnixTime(DosDateTimeToDateTime(value, 0));
    mtime_ = std::clamp<int64_t>(SecondOfDay(mtime_) + midnight, 0, LargestSize);
    changed_ |= TimeChanged;
}

void TAbTarItem::SetLastModFileTime(uint16_t value) {
    const int32_t seconds = (value >> 11) * 3600 + ((value >> 5) & 0x3F) * 60 + (value & 0x1F) * 2;
    mtime_ = std::clamp<int64_t>(mtime_ - SecondOfDay(mtime_) + seconds, 0, LargestSize);
    changed_ |= TimeChanged;
}

void TAbTarItem::SetUncompressedSize(int32_t value) {
    storedSize_ = std::max(value, 0);
    changed_ |= SizeChanged;
}

// ---------------------------------------------------------------------------
// TAbTarArchive

namespace {

// The archive is read in the pieces the walk and the extraction ask for, a
// block at least: the load reads each header once and the extraction each
// entry's data once, so that a tar opened and extracted is read once.  A
// larger buffer would read small entries' data with the headers, and then
// again when they are extracted.
constexpr int32_t TarReadPiece = AbTarBlockSize;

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

// Takes what a test reads and keeps none of it.
class TDiscardStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
    void SetSize(int64_t) override {}
};


// A hard link names an earlier entry; chains of them end there too.
constexpr int MostLinkSteps = 64;

// The map of a sparse entry, checked against its stored data; source is left
// at the first run.  What is wrong with a map is said with the entry's name.
TAbTarSparseMap SparseMapOf(const std::string& name, const TAbTarEntryPlace& place, TStream& source) {
    TAbTarSparseMap map;
    try {
        source.SetPosition(place.Data());
        if (place.kind == TAbTarKind::PaxSparse) {
            map = ReadPaxSparseMap(place.pax, source, place.size);
        } else {
            source.SetPosition(place.header);
            map = ReadGnuSparseMap(source, place.Data(), place.realSize);
        }
        CheckSparseMap(map, place.size);
    } catch (const EAbException& e) {
        throw EAbException(name + ": " + e.Message(), e.ErrorCode);
    }
    return map;
}

}  // namespace

TAbTarArchive::TAbTarArchive(const std::string& fileName, uint16_t mode)
    : TAbArchive(OpenTarFile(fileName, mode), fileName, mode) {
    BindVolumeEvents(static_cast<TAbSpanStream&>(*ArchiveStream));
}

TAbTarArchive::TAbTarArchive(std::unique_ptr<TStream> stream, const std::string& archivePath, uint16_t mode)
    : TAbArchive(std::move(stream), archivePath, mode) {}

TAbTarArchive::~TAbTarArchive() { ForgetExtractionRun(); }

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
    ForgetExtractionRun();
    endOfEntries_ = 0;
    cutShort_.clear();
    TStream& stream = *ArchiveStream;
    if (stream.Size() == 0) return;
    try {
        // One pass over the headers: the progress follows the bytes walked.
        stream.SetPosition(0);
        TBufferedReader reader(stream, TarReadPiece);
        TAbTarStreamHelper helper(&reader);
        const int64_t total = reader.Size();
        bool found = helper.FindFirstItem();
        for (; found && reader.Position() < total; found = helper.FindNextItem()) {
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
        endOfEntries_ = found ? helper.CurrentPlace().start : helper.EndOfEntries();
        cutShort_ = helper.CutShort();
    } catch (const EAbUserAbort&) {
        // Stopped: what was read so far is not the archive.
        ItemTable->Clear();
        throw;
    } catch (const EAbException& e) {
        // A damaged archive shows none of the entries before the damage; the
        // walk names the damaged header where it found one.
        ItemTable->Clear();
        const bool named = e.Message().compare(0, std::strlen(InvalidItemText), InvalidItemText) == 0;
        throw EAbException(named ? e.Message() : std::string(InvalidItemText));
    } catch (...) {
        ItemTable->Clear();
        throw EAbException(InvalidItemText);
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
    Modified = false;
}

std::string TAbTarArchive::CutShortText() const {
    if (cutShort_.empty()) return std::string();
    return ArchivePath + " is cut short: " + cutShort_ + ". The entries before that are listed; what the file " +
           "held after it is not there.";
}

void TAbTarArchive::CheckChangeCanBeSaved() const {
    TAbArchive::CheckChangeCanBeSaved();
    if (!cutShort_.empty())
        throw EAbException(CutShortText() + " A save would leave out what was cut off: the archive takes no change.");
}

const TAbTarItem* TAbTarArchive::FoundItem(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    const auto* item = dynamic_cast<const TAbTarItem*>(ItemTable->ItemAt(index));
    return item && item->IsLoaded() ? item : nullptr;
}

void TAbTarArchive::ReadThroughBuffer(const std::function<void(TStream&)>& read) {
    TStream& stream = *ArchiveStream;
    if (!dataReader_ || &dataReader_->Base() != &stream)
        dataReader_ = std::make_unique<TBufferedReader>(stream, TarReadPiece);
    else if (stream.Position() != dataReaderBase_)
        dataReader_->Reset();
    struct Note {
        TStream& stream;
        int64_t& base;
        ~Note() { base = stream.Position(); }
    } note{stream, dataReaderBase_};
    read(*dataReader_);
}

void TAbTarArchive::CopyRange(TStream& source, int64_t from, int64_t to, TStream& target) {
    if (to <= from) return;
    source.SetPosition(from);
    if (BytesLeft(source) < to - from) throw EReadError("Stream read error");
    target.CopyFrom(source, to - from);
}

void TAbTarArchive::RefuseDamagedPax(const TAbTarItem& item) {
    if (item.PaxDamaged())
        throw EAbException(item.StoredName() + " is damaged: its pax header cannot be read whole (a record in it is "
                                               "malformed), so its name, size or time may be wrong",
                           AbCode::InvalidStream);
}

void TAbTarArchive::CheckExtractable(const TAbTarItem& item, TStream& source) {
    if (item.TooLarge())
        throw EAbException(item.StoredName() + " is larger than 2 GiB, which this program cannot extract",
                           AbCode::NoExtractionSupport);
    const int64_t held = std::clamp<int64_t>(source.Size() - item.DataPosition(), 0, item.DataSize());
    if (held < item.DataSize())
        throw EAbException(item.StoredName() + " is cut short: the archive ends " + std::to_string(held) +
                               " bytes into its " + std::to_string(item.DataSize()) +
                               " (the rest may be on the next volume)",
                           AbCode::ReadError);
}

void TAbTarArchive::CopyFoundData(const TAbTarItem& item, TStream& target) {
    ReadThroughBuffer([&item, &target](TStream& source) {
        CheckExtractable(item, source);
        CopyRange(source, item.DataPosition(), item.DataPosition() + item.DataSize(), target);
    });
}

TAbTarEntryPlace TAbTarArchive::DescribeFound(const TAbTarItem& item) {
    TAbTarEntryPlace place;
    ReadThroughBuffer([&item, &place](TStream& source) {
        TAbTarStreamHelper helper(&source);
        if (!helper.FindItemAt(item.Start()) || helper.CurrentPlace().header != item.HeaderPosition())
            throw EAbException(InvalidItemText);
        place = helper.CurrentPlace();
    });
    return place;
}

int TAbTarArchive::LinkTargetIndex(int index, const TAbTarItem& item, int depth) {
    const std::string target_name = DescribeFound(item).linkName;
    const int found = linkTargets_.Find(*ItemTable, target_name, index);
    const TAbTarItem* named = found >= 0 ? FoundItem(found) : nullptr;
    if (!named || named->Kind() == TAbTarKind::Folder || depth >= MostLinkSteps)
        throw EAbException("Hard link to a file that is not before it in the archive: " + target_name,
                           AbCode::FileNotFound);
    return found;
}

int TAbTarArchive::LinkedFileIndex(int index, const TAbTarItem& item) {
    const TAbTarItem* current = &item;
    for (int depth = 0; current->Kind() == TAbTarKind::HardLink; ++depth) {
        index = LinkTargetIndex(index, *current, depth);
        current = FoundItem(index);
    }
    return index;
}

void TAbTarArchive::WriteEntryContent(int index, const TAbTarItem& item, TStream& target, int depth) {
    switch (item.Kind()) {
    case TAbTarKind::File:
    case TAbTarKind::Folder:
        return CopyFoundData(item, target);
    case TAbTarKind::HardLink: {
        // A copy of the entry it names, taken from the archive: nothing on
        // disk is followed.
        const int found = LinkTargetIndex(index, item, depth);
        return WriteEntryContent(found, *FoundItem(found), target, depth + 1);
    }
    case TAbTarKind::SymbolicLink:
    case TAbTarKind::CharacterDevice:
    case TAbTarKind::BlockDevice:
    case TAbTarKind::Fifo:
        // No data: only a test reaches them (through a hard link), and
        // finds nothing to read.
        return;
    case TAbTarKind::GnuSparse:
    case TAbTarKind::PaxSparse: {
        const TAbTarEntryPlace place = DescribeFound(item);
        // A new file (one that ends where it is written) keeps its holes
        // unwritten, as does a test: only the runs cost time and disk.
        auto* file = dynamic_cast<TFileStream*>(&target);
        const bool seekOverHoles =
            (file && file->Position() == file->Size()) || dynamic_cast<TDiscardStream*>(&target) != nullptr;
        ReadThroughBuffer([&item, &place, &target, file, seekOverHoles](TStream& source) {
            CheckExtractable(item, source);
            const TAbTarSparseMap map = SparseMapOf(item.StoredName(), place, source);
            if (file && seekOverHoles) PrepareForHoles(*file);
            WriteSparseFile(source, map, target, seekOverHoles);
        });
        return;
    }
    }
}

void TAbTarArchive::ExtractItemToStream(int index, TStream& stream) {
    if (const TAbTarItem* item = FoundItem(index)) {
        if (IsNotMadeKind(item->Kind())) RefuseNotMade(*item);
        return WriteEntryContent(index, *item, stream, 0);
    }
    TAbTarStreamHelper helper(ArchiveStream.get());
    if (!helper.SeekToItem(index)) throw Exception("Index out of range");
    helper.ExtractItemData(stream);
}

void TAbTarArchive::TestItem(int index) {
    // The header must pass the check, and the data must be all there too: a
    // cut-off file fails its test.
    auto check = [](TStream& stream, int64_t size, int64_t dataOffset) {
        if (IsTarStream(stream) == 0) throw EAbException("Invalid Tar");
        if (BytesLeft(stream) - dataOffset < size) throw EReadError("Stream read error");
    };
    if (const TAbTarItem* item = FoundItem(index)) {
        RefuseDamagedPax(*item);
        // The load summed the header and found it sound; the rest is what an
        // extraction reads of the entry, and no more: a plain file's data
        // must all be there, a sparse file's map and a hard link's target
        // are read as an extraction reads them (a link's own size field,
        // which holds nothing, is not looked at).
        switch (item->Kind()) {
        case TAbTarKind::HardLink:
        case TAbTarKind::GnuSparse:
        case TAbTarKind::PaxSparse: {
            TDiscardStream discard;
            WriteEntryContent(index, *item, discard, 0);
            return;
        }
        default:
            ReadThroughBuffer([item](TStream& stream) { CheckExtractable(*item, stream); });
            return;
        }
    }
    TAbTarStreamHelper helper(ArchiveStream.get());
    if (!helper.FindItem(index)) throw EAbException("Invalid Tar");
    check(*ArchiveStream, helper.CurrentDataSize(), AbTarBlockSize);
}

std::unique_ptr<TStream> TAbTarArchive::NewImageStream() { return NewPagedImage(); }

void TAbTarArchive::RefuseLinksLosingTheirTargets() {
    std::vector<TAbTarSavedEntry> entries;
    bool namesGo = false;
    for (int i = 0; i < Count(); ++i) {
        const TAbTarItem* item = FoundItem(i);
        if (!item) continue;
        const bool kept = item->PendingAction != iaDelete && item->PendingAction != iaFailed;
        namesGo = namesGo || !kept || item->Changed();
    }
    if (!namesGo) return;
    for (int i = 0; i < Count(); ++i) {
        const TAbTarItem* item = FoundItem(i);
        if (!item) continue;
        TAbTarSavedEntry entry;
        entry.kept = item->PendingAction != iaDelete && item->PendingAction != iaFailed;
        // The name in the file: a renamed entry's is read again.
        entry.name = item->Changed() ? DescribeFound(*item).name : item->StoredName();
        entry.nameGoes = !entry.kept || entry.name != item->StoredName();
        if (item->Kind() == TAbTarKind::HardLink) entry.linkTarget = DescribeFound(*item).linkName;
        entries.push_back(std::move(entry));
    }
    const std::string refusal = LinksLosingTheirTargets(entries);
    if (!refusal.empty()) throw EAbException(refusal);
}

namespace {

// A save's new tar is built in a paged memory stream (a .tgz's), which
// holds less than 2 GiB, and every tar is held to that.
constexpr int64_t LargestSavedTar = LargestSize;

}  // namespace

std::string TAbTarArchive::SavedHeaderOf(TStream& source, TAbTarItem& item) {
    TMemoryStream original;
    CopyRange(source, item.Start(), item.HeaderPosition() + AbTarBlockSize, original);
    TMemoryStream saved;
    item.SaveTarHeaderToStream(saved, std::string(reinterpret_cast<const char*>(original.Memory()),
                                                  static_cast<size_t>(original.Size())));
    return std::string(reinterpret_cast<const char*>(saved.Memory()), static_cast<size_t>(saved.Size()));
}

std::vector<std::string> TAbTarArchive::PlanSave(TStream& source) {
    std::vector<std::string> headers(static_cast<size_t>(Count()));
    int64_t size = 0, copied = 0;
    const TAbTarItem* last = nullptr;
    // The entry is named as the file names it, whatever name the save was
    // to give it.
    const auto refuse = [this, &source](const TAbTarItem* at) {
        TAbTarStreamHelper helper(&source);
        const bool found = at && helper.FindItemAt(at->Start());
        RaiseSaveTooLarge(ArchivePath, found ? helper.CurrentPlace().name : std::string());
    };
    for (int i = 0; i < Count(); ++i) {
        auto& item = static_cast<TAbTarItem&>(*ItemTable->ItemAt(i));
        if (!item.IsLoaded()) continue;
        size += std::max<int64_t>(0, item.Start() - copied);
        copied = std::max(copied, item.End());
        if (item.PendingAction == iaDelete || item.PendingAction == iaFailed) continue;
        if (!item.Changed()) {
            size += item.End() - item.Start();
        } else {
            headers[static_cast<size_t>(i)] = SavedHeaderOf(source, item);
            size += static_cast<int64_t>(headers[static_cast<size_t>(i)].size()) + item.End() -
                    (item.HeaderPosition() + AbTarBlockSize);
        }
        last = &item;
        if (size > LargestSavedTar) refuse(last);
    }
    size += std::max<int64_t>(0, endOfEntries_ - copied) + 2 * AbTarBlockSize;
    if (size > LargestSavedTar) refuse(last);
    return headers;
}

void TAbTarArchive::WriteArchive() {
    try {
        WriteNewTar();
    } catch (const EReadError&) {
        // The old file ended before what its list says it holds.
        RaiseUnreadDuringSave(CurrentFailureCause());
    }
}

void TAbTarArchive::WriteNewTar() {
    RefuseLinksLosingTheirTargets();
    // A .tar's new file is written once, beside it; a .tgz's tar goes to a
    // paged memory stream, which becomes the tar view's content.
    std::unique_ptr<TStream> image = NewArchiveImage();
    // Where each kept entry lands; the entries learn it only once the new
    // archive has replaced the old one.
    struct Placed {
        TAbTarItem* item;
        int64_t start, header;
    };
    std::vector<Placed> placed;
    ReadThroughBuffer([&](TStream& source) {
        // Whether the new tar can be saved at all is known before a byte of
        // it is written; the headers a change rewrites are made on the way.
        const std::vector<std::string> headers = PlanSave(source);
        // The old file is written up to here: the blocks between entries
        // that are no entry's (links, devices, pax globals) go in their
        // place whatever becomes of the entries around them.
        int64_t copied = 0;
        for (int i = 0; i < Count(); ++i) {
            auto& item = static_cast<TAbTarItem&>(*ItemTable->ItemAt(i));
            ActiveItem = &item;
            ReportSaveProgress(i, Count());
            if (!item.IsLoaded()) continue;  // no data to write: adds are refused
            CopyRange(source, copied, item.Start(), *image);
            copied = std::max(copied, item.End());
            if (item.PendingAction == iaDelete || item.PendingAction == iaFailed) continue;
            const int64_t start = image->Position();
            int64_t header = start + (item.HeaderPosition() - item.Start());
            if (!item.Changed()) {
                CopyRange(source, item.Start(), item.End(), *image);
            } else {
                const std::string& saved = headers[static_cast<size_t>(i)];
                image->WriteBuffer(saved.data(), static_cast<int32_t>(saved.size()));
                header = image->Position() - AbTarBlockSize;
                CopyRange(source, item.HeaderPosition() + AbTarBlockSize, item.End(), *image);
            }
            if (!TAbTarItem::FitsPosition(start, header))
                throw EAbException(item.StoredName() + ": an entry cannot lie beyond 2 TiB nor have 32 MiB of names");
            placed.push_back({&item, start, header});
        }
        CopyRange(source, copied, endOfEntries_, *image);
    });
    const int64_t endOfEntries = image->Position();
    TAbTarStreamHelper(image.get()).WriteArchiveTail();
    PutTarImageInPlace(std::move(image));
    for (const Placed& p : placed) p.item->SetPosition(p.start, p.header);
    // The entries the files were written for have other indices now.
    ForgetExtractionRun();
    endOfEntries_ = endOfEntries;
    FinishSave();
}

void TAbTarArchive::RaiseUnreadDuringSave(const std::string& cause) {
    if (!FileUnchangedSinceOpened()) RaiseArchiveChangedMeanwhile(ArchivePath);
    throw EAbException(ArchivePath + " could not be read to the end of its entries while it was saved (" + cause +
                           "); the archive was not saved and the file was not changed.",
                       AbCode::ReadError);
}

void TAbTarArchive::ReportSaveProgress(int64_t done, int64_t total) {
    bool abort = false;
    DoArchiveSaveProgress(static_cast<uint8_t>(std::min<int64_t>(PercentOf(done, total), 99)), abort);
    if (abort) throw EAbUserAbort();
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
    PutImageInPlace(image);
}

void TAbTarArchive::PutTarImageInPlace(std::unique_ptr<TStream> image) { ReplaceArchiveContent(*image); }

void TAbTarArchive::TakeTarImage(std::unique_ptr<TStream> image) {
    dataReader_.reset();
    ArchiveStream = std::move(image);
}

}  // namespace kq
