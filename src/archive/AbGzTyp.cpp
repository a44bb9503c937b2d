#include "archive/AbGzTyp.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/AbBitBkt.h"
#include "archive/AbDates.h"
#include "archive/AbExcept.h"
#include "archive/AbReplace.h"
#include "archive/AbTmpFile.h"
#include "archive/AbUtils.h"
#include "archive/AbVMStrm.h"
#include "deflate/AbDfBase.h"
#include "deflate/AbDfDec.h"
#include "deflate/AbDfEnc.h"
#include "rtl/CodePages.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

constexpr uint8_t Id1 = 0x1F;
constexpr uint8_t Id2 = 0x8B;
constexpr uint8_t MethodDeflate = 8;
constexpr uint8_t FlagHeaderCrc = 0x02;
constexpr uint8_t FlagExtra = 0x04;
constexpr uint8_t FlagName = 0x08;
constexpr uint8_t FlagComment = 0x10;
constexpr int32_t FixedHeaderSize = 10;
constexpr int32_t TrailerSize = 8;
constexpr int SecondsPerDay = 86400;
// The probe looks at no more of the member than a tar header needs, or
// than the zeros of an empty tar of the largest common record (blocking
// factor 64) make.
constexpr int32_t ProbeInflateLimit = 512;
constexpr int32_t EmptyTarLimit = 64 * 512;
// A save builds the new file in a paged memory stream, which holds less
// than 2 GiB.
constexpr int64_t LargestSavedData = std::numeric_limits<int32_t>::max();

// Reads exactly count bytes, or raises EAbGzipInvalid when the file ends
// first: a cut-off header is no gzip member.
void ReadExactly(TStream& stream, void* buffer, int32_t count) {
    if (stream.Size() - stream.Position() < count || stream.Read(buffer, count) != count) throw EAbGzipInvalid();
}

// FNAME as program text.  The standard says ISO 8859-1, but gzip writes the
// file's name as its system holds it, which today is UTF-8: bytes that are
// UTF-8 are read so, others in the ANSI code page, as a Windows gzip wrote
// them.
std::string GzipNameText(const std::string& bytes) { return ProgramTextOf(bytes, TCodePage::Utf8); }

// The FNAME bytes of a name, by the rule that reads them, so that a name
// reads back as it was given: ISO 8859-1, as the standard and the readers
// that follow it (Python's gzip) have it, where it holds the name and its
// bytes read back as the name (not so for "Ã©", whose ISO 8859-1 bytes are
// the UTF-8 of "é"); any other name in UTF-8, as gzip writes one today.
std::string GzipNameBytes(const std::string& text) {
    std::string latin1;
    if (CodePageBytesOf(text, TCodePage::Latin1, latin1) && GzipNameText(latin1) == text) return latin1;
    return Utf8Of(text);
}

std::string ReadZeroTerminated(TStream& stream) {
    std::string text;
    for (;;) {
        char c = 0;
        ReadExactly(stream, &c, 1);
        if (c == 0) return text;
        text += c;
    }
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

// Keeps the first bytes written and counts the rest without holding them, so
// that a probe never needs more memory than it looks at.
class TCappedSink : public TStream {
public:
    explicit TCappedSink(int32_t cap) : cap_(cap) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        const int32_t kept = std::max(0, std::min(count, cap_ - static_cast<int32_t>(head_.Size())));
        if (kept > 0) head_.WriteBuffer(buffer, kept);
        size_ += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return size_; }
    int32_t Cap() const { return cap_; }
    // Bytes written in all, kept or not.
    int64_t Produced() const { return size_; }
    TMemoryStream& Head() { return head_; }

private:
    int32_t cap_;
    int64_t size_ = 0;
    TMemoryStream head_;
};

// Passes what is written on to a target (none: drops it) and counts it in 64
// bits: a member may inflate to more than any 32-bit count holds.
class TByteCounter : public TStream {
public:
    explicit TByteCounter(TStream* target) : target_(target) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        const int32_t written = target_ ? target_->Write(buffer, count) : count;
        if (written > 0) count_ += written;
        return written;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        return target_ ? target_->Seek(offset, origin) : count_;
    }
    int64_t Count() const { return count_; }

private:
    TStream* target_;
    int64_t count_ = 0;
};

// What an entry's 32-bit size can say of a 64-bit one: the size when it
// fits, else none.
int32_t EntrySize(int64_t size) {
    return size >= 0 && size <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(size) : 0;
}

}  // namespace

std::string GzipMemberNameFor(const std::string& archivePath) {
    std::string name = ExtractFileName(archivePath);
    const std::string ext = UpperCase(ExtractFileExt(name));
    if (ext == ".TGZ" || ext == ".TAZ") return ChangeFileExt(name, ".tar");
    bool stripped = false;
    for (const char* suffix : {".gz", "-gz", ".z", "-z", "_z"}) {
        const size_t length = std::strlen(suffix);
        if (name.size() > length && EndsText(suffix, name)) {
            name.resize(name.size() - length);
            stripped = true;
            break;
        }
    }
    if (!stripped) name = ChangeFileExt(name, "");
    return name.empty() ? std::string("unknown") : name;
}

// ---------------------------------------------------------------------------
// TAbGzipItem

TAbGzipItem::TAbGzipItem() = default;

void TAbGzipItem::LoadFromStream(TStream& stream) {
    uint8_t fixed[FixedHeaderSize];
    ReadExactly(stream, fixed, FixedHeaderSize);
    CompressionMethod = fixed[2];
    Flags = fixed[3];
    ModTime = Le32(&fixed[4]);
    ExtraFlags = fixed[8];
    OS = fixed[9];
    ExtraField.clear();
    if (Flags & FlagExtra) {
        uint8_t length[2];
        ReadExactly(stream, length, 2);
        ExtraField.resize(static_cast<size_t>(length[0] | length[1] << 8));
        if (!ExtraField.empty()) ReadExactly(stream, &ExtraField[0], static_cast<int32_t>(ExtraField.size()));
    }
    readName_ = (Flags & FlagName) ? ReadZeroTerminated(stream) : std::string();
    Plain().storedName = GzipNameText(readName_);
    nameAsRead_ = true;
    nameFromFile_ = false;
    FileComment = (Flags & FlagComment) ? ReadZeroTerminated(stream) : std::string();
    if (Flags & FlagHeaderCrc) {
        uint8_t crc[2];
        ReadExactly(stream, crc, 2);
    }
    Plain().compressedSize = EntrySize(stream.Size() - stream.Position() - TrailerSize);
    SetSourcePathToStoredName();
    PendingAction = iaNone;
    Marked = false;
}

std::string TAbGzipItem::WrittenName() const {
    if (nameFromFile_) return std::string();
    if (nameAsRead_) return readName_;
    const std::string name = GzipNameBytes(Plain().storedName);
    return name.substr(0, name.find('\0'));
}

int32_t TAbGzipItem::HeaderLength() const {
    int32_t length = FixedHeaderSize;
    if (!ExtraField.empty()) length += 2 + static_cast<int32_t>(std::min<size_t>(ExtraField.size(), 0xFFFF));
    const std::string name = WrittenName();
    if (!name.empty()) length += static_cast<int32_t>(name.size()) + 1;
    const std::string comment = FileComment.substr(0, FileComment.find('\0'));
    if (!comment.empty()) length += static_cast<int32_t>(comment.size()) + 1;
    return length;
}

void TAbGzipItem::NameAfterFile(const std::string& name) {
    Plain().storedName = name;
    nameAsRead_ = false;
    Flags &= static_cast<uint8_t>(~FlagName);
    nameFromFile_ = true;
    SetSourcePathToStoredName();
}

void TAbGzipItem::MeasureNow() const {
    if (!measure_) return;
    const auto measure = std::move(measure_);
    measure_ = nullptr;
    measure(const_cast<TAbGzipItem&>(*this));
}

int64_t TAbGzipItem::DataSize() const {
    MeasureNow();
    return dataSize_;
}

void TAbGzipItem::SetSizes(int64_t dataSize, int64_t compressedSize) {
    SetDataSize(dataSize);
    Plain().compressedSize = EntrySize(compressedSize);
}

void TAbGzipItem::SetDataSize(int64_t dataSize) {
    measure_ = nullptr;
    dataSize_ = dataSize < 0 ? -1 : dataSize;
    Plain().uncompressedSize = EntrySize(dataSize);
}

int32_t TAbGzipItem::GetCompressedSize() const {
    MeasureNow();
    return Plain().compressedSize;
}

int32_t TAbGzipItem::GetUncompressedSize() const {
    MeasureNow();
    return Plain().uncompressedSize;
}

void TAbGzipItem::SetCompressedSize(int32_t value) {
    measure_ = nullptr;
    Plain().compressedSize = value;
}

void TAbGzipItem::SetUncompressedSize(int32_t value) { SetDataSize(value); }

void TAbGzipItem::SaveToStream(TStream& stream) {
    // Texts longer than an XLEN can say are cut; names and comments may not
    // hold a zero byte.
    const std::string extra = ExtraField.substr(0, 0xFFFF);
    const std::string name = WrittenName();
    const std::string comment = FileComment.substr(0, FileComment.find('\0'));
    Flags = static_cast<uint8_t>((extra.empty() ? 0 : FlagExtra) | (name.empty() ? 0 : FlagName) |
                                 (comment.empty() ? 0 : FlagComment));
    std::string header;
    header += static_cast<char>(Id1);
    header += static_cast<char>(Id2);
    header += static_cast<char>(MethodDeflate);
    header += static_cast<char>(Flags);
    PutLe32(header, ModTime);
    header += static_cast<char>(ExtraFlags);
    header += static_cast<char>(OS);
    if (!extra.empty()) {
        header += static_cast<char>(extra.size() & 0xFF);
        header += static_cast<char>(extra.size() >> 8);
        header += extra;
    }
    if (!name.empty()) header += name + '\0';
    if (!comment.empty()) header += comment + '\0';
    stream.WriteBuffer(header.data(), static_cast<int32_t>(header.size()));
}

uint32_t TAbGzipItem::GetExternalFileAttributes() const { return 0; }
bool TAbGzipItem::GetEncrypted() const { return false; }
uint16_t TAbGzipItem::GetLastModFileDate() const {
    return static_cast<uint16_t>(UnixTimeToDosDateTime(ModTime) >> 16);
}
uint16_t TAbGzipItem::GetLastModFileTime() const {
    return static_cast<uint16_t>(UnixTimeToDosDateTime(ModTime));
}
TFileTime TAbGzipItem::GetModifiedFileTime() const {
    return ModTime == 0 ? timeOfFile_ : TFileTime::FromUnix(ModTime);
}
void TAbGzipItem::SetExternalFileAttributes(uint32_t) {}

void TAbGzipItem::SetStoredName(const std::string& value) {
    KeepSourcePathBeforeRename();
    Plain().storedName = value;
    nameAsRead_ = false;
    nameFromFile_ = false;
    if (value.empty())
        Flags &= static_cast<uint8_t>(~FlagName);
    else
        Flags |= FlagName;
}

void TAbGzipItem::SetEncrypted(bool) {}

void TAbGzipItem::SetLastModFileDate(uint16_t value) {
    const int32_t midnight = DateTimeToUnixTime(DosDateTimeToDateTime(value, 0));
    ModTime = static_cast<uint32_t>(ModTime % SecondsPerDay + static_cast<uint32_t>(midnight));
}

void TAbGzipItem::SetLastModFileTime(uint16_t value) {
    const uint32_t seconds = (value >> 11) * 3600u + ((value >> 5) & 0x3Fu) * 60u + (value & 0x1Fu) * 2u;
    ModTime = ModTime - ModTime % SecondsPerDay + seconds;
}

// ---------------------------------------------------------------------------
// TAbGzipStreamHelper

TAbGzipStreamHelper::TAbGzipStreamHelper(TStream* stream) : TAbArchiveStreamHelper(stream) {}

void TAbGzipStreamHelper::ReadHeader() { Item.LoadFromStream(*Stream); }

void TAbGzipStreamHelper::ExtractItemData(TStream& stream) {
    Stream->SetPosition(0);
    ExtractMemberData(stream);
}

void TAbGzipStreamHelper::ExtractMemberData(TStream& stream) {
    ReadHeader();
    DataStart = Stream->Position();
    if (Item.CompressionMethod != MethodDeflate) throw EAbGzipInvalid();
    // A test keeps nothing of the data: it is counted, not copied.
    TByteCounter counter(dynamic_cast<TAbBitBucketStream*>(&stream) ? nullptr : &stream);
    TAbDeflateHelper helper;
    Item.MemberCrc32 = Inflate(*Stream, counter, &helper);
    MemberSize = counter.Count();
    Item.SetDataSize(MemberSize);
}

bool TAbGzipStreamHelper::FindFirstItem() {
    Stream->SetPosition(0);
    uint8_t fixed[FixedHeaderSize];
    const bool found = Stream->Size() >= FixedHeaderSize && Stream->Read(fixed, FixedHeaderSize) == FixedHeaderSize &&
                       fixed[0] == Id1 && fixed[1] == Id2 && fixed[2] == MethodDeflate;
    if (found) {
        Item.CompressionMethod = fixed[2];
        Item.Flags = fixed[3];
        Item.ModTime = Le32(&fixed[4]);
        Item.ExtraFlags = fixed[8];
        Item.OS = fixed[9];
    }
    Stream->SetPosition(0);
    return found;
}

void TAbGzipStreamHelper::ReadTail() {
    uint8_t tail[TrailerSize];
    ReadExactly(*Stream, tail, TrailerSize);
    TailCrc = Le32(tail);
    TailSize = Le32(tail + 4);
}

bool TAbGzipStreamHelper::FindItem(int index) { return index < 1 && FindFirstItem(); }

void TAbGzipStreamHelper::WriteArchiveHeader() { Item.SaveToStream(*Stream); }

void TAbGzipStreamHelper::WriteArchiveItem(TStream& stream) {
    TAbDeflateHelper helper;
    if (OnDeflateProgress) helper.SetOnPercentDone(OnDeflateProgress);
    const int64_t size = stream.Size() - stream.Position();
    Item.MemberCrc32 = Deflate(stream, *Stream, &helper);
    Item.SetDataSize(size);
}

void TAbGzipStreamHelper::WriteArchiveTail() {
    std::string tail;
    PutLe32(tail, Item.MemberCrc32);
    // ISIZE is the size modulo 2^32.
    PutLe32(tail, static_cast<uint32_t>(Item.DataSize()));
    Stream->WriteBuffer(tail.data(), TrailerSize);
}

namespace {

// Whole blocks of zeros, at least one: the end of a tar.
bool IsZeroBlocks(TMemoryStream& data) {
    const int64_t size = data.Size();
    if (size < AbTarBlockSize || size % AbTarBlockSize != 0) return false;
    const uint8_t* bytes = data.Memory();
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// Inflates the deflate data at the stream's position into head, stopping
// soon after its cap.  Stored blocks count against the cap like decoded
// data, and the sink keeps no more than the cap whatever the codec hands it.
void InflateHead(TStream& stream, TCappedSink& head) {
    TAbDeflateHelper helper;
    helper.PartSize = head.Cap();
    Inflate(stream, head, &helper);
    head.Head().SetPosition(0);
}

// The magic and the method byte of a member at the stream's position, which
// is left unchanged.
bool MemberBeginsHere(TStream& stream, bool withMethod) {
    const int64_t at = stream.Position();
    uint8_t magic[3] = {};
    const int32_t wanted = withMethod ? 3 : 2;
    const bool found = stream.Size() - at >= wanted && stream.Read(magic, wanted) == wanted && magic[0] == Id1 &&
                       magic[1] == Id2 && (!withMethod || magic[2] == MethodDeflate);
    stream.SetPosition(at);
    return found;
}

}  // namespace

int IsGzipStream(TStream& stream) {
    const int64_t start = stream.Position();
    struct Restore {
        TStream& s;
        int64_t at;
        ~Restore() { s.SetPosition(at); }
    } restore{stream, start};
    stream.SetPosition(0);
    // Magic and method say gzip; a header cut off after them is damage.
    if (!MemberBeginsHere(stream, true)) return 0;
    TAbGzipItem header;
    header.LoadFromStream(stream);
    if (stream.Size() - stream.Position() < TrailerSize) throw EAbGzipInvalid();
    const int64_t dataStart = stream.Position();
    TCappedSink head(ProbeInflateLimit);
    InflateHead(stream, head);
    if (IsTarStream(head.Head())) return 6;
    if (!IsZeroBlocks(head.Head())) return 5;
    // An empty tar is its end blocks of zeros alone, padded to a record: a
    // tar too, though no header says so.  A larger run of zeros (a disk
    // image) is no tar.
    stream.SetPosition(dataStart);
    TCappedSink whole(EmptyTarLimit + 1);
    InflateHead(stream, whole);
    return whole.Produced() <= EmptyTarLimit && IsZeroBlocks(whole.Head()) ? 6 : 5;
}

TAbGzipMembers InflateGzipMembers(TStream& gzip, TStream& first, TStream* rest) {
    TAbGzipMembers members;
    TAbGzipStreamHelper helper(&gzip);
    gzip.SetPosition(0);
    do {
        TStream& target = members.Count == 0 || !rest ? first : *rest;
        helper.ExtractMemberData(target);
        // The trailer follows the deflate data of this member.
        const int64_t compressed = gzip.Position() - helper.DataStart;
        helper.ReadTail();
        if (helper.Item.MemberCrc32 != helper.TailCrc) throw EAbGzipBadCRC();
        // ISIZE holds the size modulo 2^32.
        if (static_cast<uint32_t>(helper.MemberSize) != helper.TailSize) throw EAbGzipBadFileSize();
        if (members.Count == 0) {
            members.FirstCompressedSize = compressed;
            members.FirstEnd = gzip.Position();
        }
        ++members.Count;
        members.DataSize += helper.MemberSize;
        members.CompressedSize += compressed;
    } while (MemberBeginsHere(gzip, false));
    return members;
}

// ---------------------------------------------------------------------------
// TAbGzipArchive

TAbGzipArchive::TAbGzipArchive(const std::string& fileName, uint16_t mode)
    : TAbTarArchive(fileName, mode),
      otherStream_(NewImageStream()),
      otherList_(std::make_unique<TAbArchiveList>()) {}

TAbGzipArchive::~TAbGzipArchive() { SwitchToGzipView(); }

void TAbGzipArchive::SwitchToTarView() {
    if (inTarView_) return;
    std::swap(ArchiveStream, otherStream_);
    std::swap(ItemTable, otherList_);
    inTarView_ = true;
}

void TAbGzipArchive::SwitchToGzipView() {
    if (!inTarView_) return;
    std::swap(ArchiveStream, otherStream_);
    std::swap(ItemTable, otherList_);
    inTarView_ = false;
}

void TAbGzipArchive::SetTarAutoHandle(bool on) {
    tarAutoHandle_ = on;
    if (UsesTarView() && tarLoaded_)
        SwitchToTarView();
    else
        SwitchToGzipView();
}

TAbGzipItem* TAbGzipArchive::Member() {
    TAbArchiveList& list = inTarView_ ? *otherList_ : *ItemTable;
    return list.ItemCount() > 0 ? static_cast<TAbGzipItem*>(list.ItemAt(0)) : nullptr;
}

void TAbGzipArchive::RequestSpanMedia(TAbSpanStream&, int32_t, std::string&, bool& abort) { abort = false; }

std::unique_ptr<TAbArchiveItem> TAbGzipArchive::NewItem(const std::string& fileName) {
    auto item = std::make_unique<TAbGzipItem>();
    item->SetStoredName(MakeStoredName(fileName));
    item->SetSourcePath(fileName);
    return item;
}

std::string TAbGzipArchive::MakeStoredName(const std::string& fileName) {
    if (inTarView_) return TAbTarArchive::MakeStoredName(fileName);
    StoreOptions |= soStripDrive | soStripPath;
    std::string name = fileName;
    SlashesToBackslashes(name);
    return name.substr(name.rfind('\\') + 1);
}

void TAbGzipArchive::ReadGzipView(bool measure) {
    TStream& stream = *ArchiveStream;
    if (stream.Size() == 0) return;
    TAbGzipStreamHelper helper(&stream);
    if (helper.FindFirstItem()) {
        std::unique_ptr<TAbGzipItem> item = ReadMemberHeader();
        if (stream.Size() - stream.Position() < TrailerSize) throw EAbGzipInvalid();
        stream.SetPosition(stream.Size() - TrailerSize);
        helper.ReadTail();
        item->MemberCrc32 = helper.TailCrc;
        // The last trailer tells the size of one member modulo 2^32, and of
        // a damaged file nothing at all: the sizes come from the members
        // themselves.
        item->SetDataSize(-1);
        if (measure) item->MeasureWhenAsked([this](TAbGzipItem& member) { MeasureMembers(member); });
        item->PendingAction = iaNone;
        ItemTable->Clear();
        ItemTable->Add(std::move(item));
        bool abort = false;
        DoArchiveProgress(100, abort);
        if (abort) {
            // Stopped: nothing is listed of a file not read to its end.
            ItemTable->Clear();
            State = stUnusable;
            throw EAbUserAbort();
        }
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
    Modified = false;
}

std::unique_ptr<TAbGzipItem> TAbGzipArchive::ReadMemberHeader() {
    TStream& stream = GzipStream();
    auto item = std::make_unique<TAbGzipItem>();
    stream.SetPosition(0);
    item->LoadFromStream(stream);
    // An empty name, flagged or not, names no file: gzip -d then takes the
    // archive's own name, and so does the listing.
    if (!(item->Flags & FlagName) || item->StoredName().empty()) item->NameAfterFile(GzipMemberNameFor(ArchivePath));
    // The gzip file's own time, to the second and in UTC, as every other
    // member's time is kept.
    int64_t seconds = 0;
    if (item->ModTime == 0 && !ArchivePath.empty() && FileWriteSeconds(ArchivePath, seconds))
        item->TimeOfFile(TFileTime::FromUnix(seconds));
    return item;
}

void TAbGzipArchive::ReadArchive() {
    if (!UsesTarView()) {
        SwitchToGzipView();
        ReadGzipView(true);
        return;
    }
    if (tarLoaded_) {
        SwitchToTarView();
        return;
    }
    SwitchToGzipView();
    ReadGzipView(false);
    // The whole tar, inflated once; the tar's own load lists it.
    if (Count() > 0) {
        UseFileForTheTar();
        InflateTheTar();
    }
    tarLoaded_ = true;
    SwitchToTarView();
    TAbTarArchive::ReadArchive();
}

void TAbGzipArchive::UseFileForTheTar() {
    // The tar is read as a .tar file is, from a file the system caches,
    // however large it is; only where no such file can be made does it go
    // to the paged memory stream.
    try {
        otherStream_ = CreateUnnamedTemporary(TempDirectory);
    } catch (const Exception&) {
        otherStream_ = NewImageStream();
    }
}

void TAbGzipArchive::InflateTheTar() {
    try {
        ExtractMemberTo(*ArchiveStream, *otherStream_);
    } catch (const EWriteError&) {
        // The stream's own text names neither the folder nor the reason.
        const auto* file = dynamic_cast<const TFileStream*>(otherStream_.get());
        if (!file || file->LastWriteError() == 0) throw;
        const int code = file->LastWriteError();
        throw EInOutError("Cannot unpack the tar of \"" + OsPath(ArchivePath) + "\" in the temporary folder \"" +
                              OsPath(ExcludeTrailingPathDelimiter(TemporaryFolderFor(TempDirectory))) + "\". " +
                              SysErrorMessage(code),
                          code);
    }
}

void TAbGzipArchive::MeasureMembers(TAbGzipItem& item) {
    TStream& stream = GzipStream();
    const int64_t position = stream.Position();
    try {
        TByteCounter nowhere(nullptr);
        const TAbGzipMembers members = InflateGzipMembers(stream, nowhere);
        item.SetSizes(members.DataSize, members.CompressedSize);
    } catch (const Exception&) {
        // Damaged: its extraction and test name the damage.
        item.SetDataSize(-1);
    }
    stream.SetPosition(position);
}

void TAbGzipArchive::ExtractMemberTo(TStream& gzipStream, TStream& target) {
    const TAbGzipMembers members = InflateGzipMembers(gzipStream, target);
    if (TAbGzipItem* member = Member()) member->SetSizes(members.DataSize, members.CompressedSize);
}

void TAbGzipArchive::ExtractItemToStream(int index, TStream& stream) {
    if (inTarView_) {
        TAbTarArchive::ExtractItemToStream(index, stream);
        return;
    }
    ExtractMemberTo(*ArchiveStream, stream);
}

void TAbGzipArchive::ExtractItemToFile(int index, const std::string& newName) {
    if (inTarView_) {
        TAbTarArchive::ExtractItemToFile(index, newName);
        return;
    }
    // Any index stands for the one member.
    TAbArchiveItem& item = *ItemTable->ItemAt(0);
    ExtractToFileWith(item, newName, 0, [this](TStream& file) { ExtractMemberTo(*ArchiveStream, file); });
}

void TAbGzipArchive::TestItem(int index) {
    if (inTarView_) {
        TAbTarArchive::TestItem(index);
        return;
    }
    TStream& stream = *ArchiveStream;
    const int64_t position = stream.Position();
    const int kind = IsGzipStream(stream);
    if (kind != 5 && kind != 6) throw EAbGzipInvalid();
    TAbBitBucketStream bucket(1024);
    ExtractMemberTo(stream, bucket);
    stream.SetPosition(position);
}

int64_t TAbGzipArchive::WriteMemberFile(TAbGzipItem& header, TStream* data, int64_t keptFrom) {
    // The new gzip file is written once, beside the old one.
    std::unique_ptr<TStream> image = NewArchiveImage();
    int64_t written = 0;
    uint32_t crc = 0;
    int64_t dataSize = 0;
    if (data) {
        TAbGzipStreamHelper writer(image.get());
        writer.OnDeflateProgress = [this](int percent) { ReportSaveProgress(percent, 100); };
        header.SaveToStream(*image);
        // The data is read from its start: whoever filled it left it at its end.
        data->SetPosition(0);
        writer.WriteArchiveItem(*data);
        writer.WriteArchiveTail();
        crc = writer.Item.MemberCrc32;
        dataSize = writer.Item.DataSize();
        written = image->Size() - header.HeaderLength() - TrailerSize;
    }
    if (keptFrom >= 0 && keptFrom < ArchiveStream->Size()) {
        ArchiveStream->SetPosition(keptFrom);
        image->CopyFrom(*ArchiveStream, ArchiveStream->Size() - keptFrom);
    }
    ReplaceArchiveContent(*image);
    // The entry tells of the new member only once the file holds it.
    if (data) {
        header.MemberCrc32 = crc;
        header.SetSizes(dataSize, written);
    }
    return written;
}

void TAbGzipArchive::RefuseMembersTooLargeToSave(TAbGzipItem& item) {
    // The first member's data goes to a paged memory stream, and the new
    // file with the later members' bytes to another: neither holds 2 GiB.
    // What the list learnt is enough where the whole fits; else one pass
    // over the members that writes nothing tells what the save would take
    // (ISIZE holds the size modulo 2^32 only).
    const int64_t fileSize = ArchiveStream->Size();
    if (item.SizesKnown() && item.DataSize() >= 0 && item.DataSize() + fileSize <= LargestSavedData) return;
    TByteCounter first(nullptr);
    TByteCounter rest(nullptr);
    const TAbGzipMembers members = InflateGzipMembers(*ArchiveStream, first, &rest);
    item.SetSizes(members.DataSize, members.CompressedSize);
    // Named as the file names it, whatever name the save was to give it.
    if (first.Count() + (fileSize - members.FirstEnd) > LargestSavedData)
        RaiseSaveTooLarge(ArchivePath, ReadMemberHeader()->StoredName());
}

void TAbGzipArchive::RefuseDeletingTheLastMember() {
    for (int i = 0; i < Count(); ++i)
        if (ItemTable->ItemAt(i)->PendingAction == iaDelete) ItemTable->ItemAt(i)->PendingAction = iaNone;
    Modified = false;
    throw EAbException("'" + ExtractFileName(ArchivePath) +
                       "' is a gzip file, which holds one file and cannot be left empty; "
                       "to remove it, delete the gzip file itself. Nothing was changed.");
}

void TAbGzipArchive::KeepAnEmptyTar(TAbGzipItem& member) {
    std::unique_ptr<TStream> tar = NewImageStream();
    TAbTarStreamHelper(tar.get()).WriteArchiveTail();
    const int64_t written = WriteMemberFile(member, tar.get());
    member.SetSizes(tar->Size(), written);
    member.PendingAction = iaNone;
    FinishSave();
}

void TAbGzipArchive::WriteGzipView() {
    TAbGzipItem* kept = nullptr;
    std::unique_ptr<TStream> data;
    TAbGzipMembers members;
    for (int i = 0; i < Count(); ++i) {
        auto& item = static_cast<TAbGzipItem&>(*ItemTable->ItemAt(i));
        ActiveItem = &item;
        if (item.PendingAction != iaNone && item.PendingAction != iaMove) continue;
        RefuseMembersTooLargeToSave(item);
        // The first member is written anew (a rename changes its header);
        // the later ones are copied as they are, but every one is checked
        // first, so that a file whose data cannot be kept is not replaced.
        data = NewImageStream();
        TAbBitBucketStream later(1024);
        members = InflateGzipMembers(*ArchiveStream, *data, &later);
        ReportSaveProgress(0, 100);
        kept = &item;
        break;  // the file is one entry
    }
    if (!kept && Count() > 0) {
        // A gzip file holds one file: with it deleted there is nothing it
        // could hold instead (an empty file is no gzip file, and an empty
        // member would come back as a row of that name), so the delete is
        // refused and the file stays.  A gzipped tar's member is its tar,
        // and a tar can be empty: an empty one takes its place.
        if (!IsGzippedTar) RefuseDeletingTheLastMember();
        KeepAnEmptyTar(static_cast<TAbGzipItem&>(*ItemTable->ItemAt(0)));
        return;
    }
    // Only a new file, which never held a member, is written empty.
    if (kept) {
        const int64_t written = WriteMemberFile(*kept, data.get(), members.FirstEnd);
        kept->SetSizes(members.DataSize, written + members.CompressedSize - members.FirstCompressedSize);
    } else {
        TAbGzipItem none;
        WriteMemberFile(none, nullptr);
    }
    FinishSave();
}

void TAbGzipArchive::WriteTarView() { TAbTarArchive::WriteArchive(); }

// The new tar goes into the gzip file first and becomes the tar view's
// content only once the file holds it: a save that is refused leaves the
// list as the file holds it.  Once the file holds it, the new tar is taken
// as the view's content as it is, with nothing more written, so that a
// save in place cannot fail after all.
void TAbGzipArchive::PutTarImageInPlace(std::unique_ptr<TStream> image) {
    if (!inTarView_) {
        TAbTarArchive::PutTarImageInPlace(std::move(image));
        return;
    }
    TAbGzipItem* member = Member();
    TAbGzipItem fresh;
    TAbGzipItem& header = member ? *member : fresh;
    if (!member) {
        fresh.SetStoredName(ChangeFileExt(ExtractFileName(ArchivePath), ".tar"));
        fresh.ModTime = static_cast<uint32_t>(DateTimeToUnixTime(Now()));
    }
    SwitchToGzipView();
    try {
        WriteMemberFile(header, image.get());
    } catch (...) {
        SwitchToTarView();
        throw;
    }
    SwitchToTarView();
    TakeTarImage(std::move(image));
}

void TAbGzipArchive::ReadListAgain() {
    if (!inTarView_) {
        TAbTarArchive::ReadListAgain();
        return;
    }
    // The tar view's content is the tar the file holds: a failed save
    // writes nothing into it.
    ItemTable->Clear();
    TAbTarArchive::ReadArchive();
}

void TAbGzipArchive::WriteArchive() {
    if (UsesTarView()) {
        if (!inTarView_) {
            // A new gzipped tar: its tar starts empty.
            tarLoaded_ = true;
            SwitchToTarView();
        }
        WriteTarView();
    } else {
        WriteGzipView();
    }
}

}  // namespace kq
