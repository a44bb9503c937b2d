#include "archive/AbUnzPrc.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "archive/AbBitBkt.h"
#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"
#include "archive/AbUnzLegacy.h"
#include "archive/AbUtils.h"
#include "deflate/AbDfBase.h"
#include "deflate/AbDfCryS.h"
#include "deflate/AbDfDec.h"
#include "deflate/AbZipCry.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

constexpr int32_t CopyBlockSize = 1024;
constexpr uint16_t DataDescriptorFlag = 0x0008;
constexpr uint8_t MethodDeflate64 = 9;
// WinZip's AES encryption names this method in the headers and the real one
// in an extra block of its own.
constexpr uint8_t MethodWinZipAes = 99;
// The version the application note gives entries with Zip64 records.
constexpr uint8_t VersionZip64 = 45;
// The attribute bits that mean the same on every MS-DOS and Windows file
// system: read-only, hidden, system and archive.
constexpr uint32_t PortableDosAttributes = faReadOnly | faHidden | faSysFile | faArchive;
constexpr int64_t EncryptionHeaderSize = 12;

// An entry is Zip64 by what it holds: a Zip64 block in its extra field, or
// a size or offset of all ones that only such a block can give.  The
// version needed says nothing of it (writers mark entries 4.5 that hold no
// Zip64 field at all).
bool IsZip64Entry(const TAbZipItem& item) {
    const TAbZipDirectoryFileHeader& record = item.CentralRecord();
    return HasZip64ExtraBlock(record) || record.CompressedSize == 0xFFFFFFFFu ||
           record.UncompressedSize == 0xFFFFFFFFu || static_cast<uint32_t>(record.RelativeOffset) == 0xFFFFFFFFu;
}

// Version needed above 2.0 is refused, except Deflate64 entries marked 2.1,
// the version the application note gives that method, and entries marked
// 4.5, the version of Zip64 alone, that are no Zip64 entries.  What an
// entry needs that this program lacks is named where it is known.
void CheckVersionNeeded(const TAbZipItem& item) {
    if (item.CompressionMethod() == MethodWinZipAes)
        throw EAbZipException("Cannot extract file - AES encryption is not supported", AbCode::UnsupportedMethod);
    const uint8_t version = static_cast<uint8_t>(item.VersionNeededToExtract() & 0xFF);
    if (version <= 20) return;
    if (version == 21 && item.CompressionMethod() == MethodDeflate64) return;
    if (IsZip64Entry(item))
        throw EAbZipException("Cannot extract file - Zip64 entries are not supported", AbCode::NewerVersionRequired);
    if (version == VersionZip64) return;
    throw EAbZipVersion();
}

TAbSpanStream& RequireSpanStream(TAbZipArchive& archive) {
    auto* span = dynamic_cast<TAbSpanStream*>(archive.ArchiveStream.get());
    if (!span) throw EAbZipBadSpanStream();
    return *span;
}

// Makes the volume that holds the entry's local header current.  The span
// stream knows which volume it stands on, also after a read went on to the
// next one by itself, so extraction and test alike switch only when the
// entry lies on another one.  The entry's disk number comes from the
// archive and must name a disk of the set.
void OpenEntryVolume(TAbZipArchive& archive, const TAbZipItem& item, bool /*evenAfterAdvance*/) {
    if (!archive.Spanned) return;
    const int32_t disk = static_cast<uint16_t>(item.DiskNumberStart());
    archive.CheckDiskOfSet(disk);
    const TAbSpanStream& span = RequireSpanStream(archive);
    if (span.VolumeIndex() != disk) {
        bool abort = false;
        OpenSpanVolume(archive, disk, archive.ArchiveStream, abort);
        if (abort) throw EAbUserAbort();
    }
    archive.CurrentVolume = static_cast<uint16_t>(disk);
}

// An entry whose local header cannot lie where the central record says is
// a damaged archive, never a read from somewhere else.
TAbZipLocalFileHeader ReadLocalHeader(TAbZipArchive& archive, const TAbZipItem& item) {
    TStream& stream = archive.EntryReader();
    if (item.RelativeOffset() < 0 || item.RelativeOffset() > stream.Size() - AbZipLocalFileHeaderSize)
        RaiseZipInvalid("the local header of " + item.StoredName() + " lies outside the archive");
    TAbZipLocalFileHeader header;
    stream.SetPosition(item.RelativeOffset());
    header.ReadRecord(stream);
    return header;
}

// Counts what a decoder writes and stops it at the entry's declared size:
// damaged or hostile data can make a decoder produce far more than the
// central record promises.  Writes go on in pieces a bit bucket takes.
class TDeclaredSizeStream : public TStream {
public:
    // The entry's name is looked up only for an error text.
    TDeclaredSizeStream(TStream& target, int64_t declared, const TAbZipItem& item)
        : target_(target), declared_(declared), item_(item) {}
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        if (count <= 0) return 0;
        if (written_ + count > declared_) RaiseZipInvalid(item_.StoredName() + " holds more data than its size says");
        constexpr int32_t Piece = 16384;
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(Piece, count - done);
            target_.WriteBuffer(bytes + done, n);
            done += n;
        }
        written_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return target_.Seek(offset, origin); }
    TStream& Target() const { return target_; }
    int64_t Written() const { return written_; }

private:
    TStream& target_;
    int64_t declared_;
    const TAbZipItem& item_;
    int64_t written_ = 0;
};

// The entry's compressed data as the save copies it: the central record's
// compressed size from where the local header ends.  A decoder that read on
// beyond it would extract an entry from bytes a save does not keep, so an
// entry whose size is wrong is damaged before a save as after it.
class TEntryDataStream : public TStream {
public:
    TEntryDataStream(TStream& archive, int64_t size) : archive_(archive), start_(archive.Position()), size_(size) {}
    int32_t Read(void* buffer, int32_t count) override {
        const int64_t left = size_ - position_;
        if (count <= 0 || left <= 0) return 0;
        const int32_t got = archive_.Read(buffer, static_cast<int32_t>(std::min<int64_t>(count, left)));
        if (got > 0) position_ += got;
        return got;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
        const int64_t wanted = std::clamp<int64_t>(base + offset, 0, size_);
        if (wanted != position_) archive_.Seek(start_ + wanted, soBeginning);
        position_ = wanted;
        return position_;
    }
    int64_t GetSize() override { return size_; }

private:
    TStream& archive_;
    int64_t start_;
    int64_t size_;
    int64_t position_ = 0;
};

// With a data descriptor the CRC-32 was not known when the encryption
// header was made, so its check bytes hold the DOS time instead.
uint32_t HeaderCheckValue(const TAbZipLocalFileHeader& header, const TAbZipItem& item) {
    return (header.GeneralPurposeBitFlag & DataDescriptorFlag) ? static_cast<uint32_t>(header.LastModFileTime) << 16
                                                               : item.Crc32();
}

// A local value agrees with the central one when equal, or when it is 0
// because the sizes and CRC-32 followed the data in a descriptor.
bool DescribedAlike(uint32_t local, uint32_t central, bool descriptorFollows) {
    return local == central || (descriptorFollows && local == 0);
}

// The flag bits whose meaning a reader takes from the local header as much
// as from the central record.  The deflate level (bits 1 and 2, which only
// the imploded method reads) and the UTF-8 mark (bit 11: the name's bytes
// are compared themselves) may differ, as Info-ZIP, 7-Zip and Python allow.
uint16_t FlagsThatMatter(uint16_t flags, uint8_t method) {
    constexpr uint16_t LevelBits = 0x0006, Utf8Bit = 0x0800;
    constexpr uint8_t MethodImplode = 6;
    return static_cast<uint16_t>(flags & ~Utf8Bit & (method == MethodImplode ? 0xFFFF : ~LevelBits));
}

// The fields that must agree between the local header and the central
// record of a sound entry.  Versions, times and extra fields may differ:
// other programs write, for instance, a longer time stamp field locally.
bool LocalHeaderAgrees(const TAbZipLocalFileHeader& header, const TAbZipItem& item) {
    const bool descriptor = (header.GeneralPurposeBitFlag & DataDescriptorFlag) != 0;
    const std::string localName = header.FileNameBytes();
    const uint8_t method = item.CompressionMethod();
    return FlagsThatMatter(header.GeneralPurposeBitFlag, method) ==
               FlagsThatMatter(item.GeneralPurposeBitFlag(), method) &&
           header.CompressionMethod() == item.CompressionMethod() &&
           DescribedAlike(header.CRC32, item.Crc32(), descriptor) &&
           DescribedAlike(header.CompressedSize, static_cast<uint32_t>(item.CompressedSize()), descriptor) &&
           DescribedAlike(header.UncompressedSize, static_cast<uint32_t>(item.UncompressedSize()), descriptor) &&
           (localName == item.RawFileName() || localName == item.EarlierLocalName());
}

// The one judgement of an entry's local header, which extraction and test
// share: data whose local header names another method cannot be trusted to
// be what the listing promises, and a header that disagrees in what a
// reader takes from it is damage.
void CheckLocalHeader(const TAbZipLocalFileHeader& header, const TAbZipItem& item) {
    if (header.CompressionMethod() != item.CompressionMethod())
        RaiseZipInvalid("the local header of " + item.StoredName() + " names another method");
    if (!LocalHeaderAgrees(header, item)) throw EAbZipInvalidLFH();
}

}  // namespace

bool LocalHeaderReadsAsCentral(const TAbZipLocalFileHeader& header, const TAbZipItem& item) {
    // The encryption header's check byte comes from the local time when a
    // descriptor follows: a header written anew with the central time would
    // change which password opens the entry.
    const bool timeChecked = item.Encrypted() && (header.GeneralPurposeBitFlag & DataDescriptorFlag) != 0;
    return LocalHeaderAgrees(header, item) && (!timeChecked || header.LastModFileTime == item.LastModFileTime());
}

void RequestZipPassword(TAbZipArchive& Archive, bool& Abort) {
    Abort = false;
    if (!Archive.OnNeedPassword) return;
    std::string answer;
    Archive.OnNeedPassword(&Archive, answer);
    if (answer.empty())
        Abort = true;
    else
        Archive.Password = answer;
}

void EnsureZipPassword(TAbZipArchive& Archive, int& Count, bool& Abort) {
    if (!Archive.Password.empty()) return;
    RequestZipPassword(Archive, Abort);
    ++Count;
    if (Archive.Password.empty()) throw EAbZipInvalidPassword();
}

uint32_t CopyStoredZipItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue) {
    // Stored data is the compressed size long, less the encryption header;
    // an entry whose other size differs cannot be copied by either.
    const int64_t stored = static_cast<int64_t>(static_cast<uint32_t>(Item.CompressedSize())) -
                           (Item.Encrypted() ? EncryptionHeaderSize : 0);
    if (stored != static_cast<int64_t>(static_cast<uint32_t>(Item.UncompressedSize())))
        RaiseZipInvalid("the sizes of the stored entry " + Item.StoredName() + " disagree");
    TStream& archiveStream = Archive.EntryReader();
    std::unique_ptr<TAbDfDecryptStream> decrypt;
    if (Item.Encrypted()) {
        int count = 0;
        bool abort = false;
        EnsureZipPassword(Archive, count, abort);
        decrypt = std::make_unique<TAbDfDecryptStream>(archiveStream, Archive.Password, CheckValue);
        bool valid = decrypt->CheckHeader();
        while (!valid && count < Archive.PasswordRetries) {
            RequestZipPassword(Archive, abort);
            if (abort) throw EAbUserAbort();
            decrypt = std::make_unique<TAbDfDecryptStream>(archiveStream, Archive.Password, CheckValue);
            ++count;
            valid = decrypt->CheckHeader();
        }
        if (!valid) throw EAbZipInvalidPassword();
    }
    TStream& source = decrypt ? static_cast<TStream&>(*decrypt) : archiveStream;

    const int64_t total = static_cast<uint32_t>(Item.UncompressedSize());
    uint32_t crc = 0xFFFFFFFF;
    int64_t done = 0;
    int lastPercent = 0;
    bool abort = false;
    uint8_t block[CopyBlockSize];
    while (done < total && !abort) {
        const int32_t n = source.Read(block, static_cast<int32_t>(std::min<int64_t>(CopyBlockSize, total - done)));
        if (n <= 0) break;
        try {
            done += n;
            const int percent = AbPercentDone(done, total);
            if (percent != lastPercent) Archive.DoCurrentItemProgress(static_cast<uint8_t>(percent), abort);
            lastPercent = percent;
        } catch (const EAbUserAbort&) {
            abort = true;
        }
        UpdateCrc32Buffer(crc, block, static_cast<size_t>(n));
        OutStream.WriteBuffer(block, n);
    }
    if (lastPercent < 100) {
        bool ignored = false;
        Archive.DoCurrentItemProgress(100, ignored);
    }
    if (abort) throw EAbUserAbort();
    return ~crc;
}

namespace {

uint32_t InflateWithPassword(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue,
                             TAbDeflateHelper& helper, TStream& archiveStream) {
    if (!Item.Encrypted()) return Inflate(archiveStream, OutStream, &helper);

    int count = 0;
    bool abort = false;
    EnsureZipPassword(Archive, count, abort);
    helper.SetHeaderCheck(CheckValue);
    const int64_t dataStart = archiveStream.Position();
    for (;;) {
        helper.SetPassphrase(Archive.Password);
        archiveStream.SetPosition(dataStart);
        try {
            return Inflate(archiveStream, OutStream, &helper);
        } catch (const EAbInflatePasswordError&) {
            RequestZipPassword(Archive, abort);
            if (abort) throw EAbUserAbort();
            if (++count >= Archive.PasswordRetries) throw EAbZipInvalidPassword();
        }
    }
}

}  // namespace

uint32_t InflateZipItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue) {
    TAbDeflateHelper helper;
    int32_t options = helper.Options();
    if (dynamic_cast<TAbBitBucketStream*>(&OutStream)) options |= dfc_TestOnly;
    if (Item.CompressionMethod() == MethodDeflate64) options |= dfc_UseDeflate64;
    helper.SetOptions(options);
    helper.InputSize = Item.CompressedSize();
    helper.SetOnPercentDone([&Archive](int percent) { Archive.DoCodecProgress(percent); });
    helper.InflateWorkspace = &Archive.InflateWorkspace();
    TEntryDataStream archiveStream(Archive.EntryReader(), static_cast<uint32_t>(Item.CompressedSize()));
    // Stop pressed inside the codec is the user's abort, as in a stored copy:
    // the entry is not complete, and what was written of it must go.
    try {
        return InflateWithPassword(Archive, Item, OutStream, CheckValue, helper, archiveStream);
    } catch (const EAbAbortProgress&) {
        throw EAbUserAbort();
    }
}

uint32_t DecodeLegacyZipItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue) {
    const uint8_t method = Item.CompressionMethod();
    if (method < 1 || method > 6) throw EAbZipInvalidMethod();
    TStream& archiveStream = Archive.EntryReader();
    // A password the decoder is given on a retry stays with it.
    std::unique_ptr<TAbZDecoder> decoder;
    if (Item.Encrypted()) {
        decoder = std::make_unique<TAbZDecoder>(Archive.Password, archiveStream, CheckValue, true);
        if (Archive.OnNeedPassword)
            decoder->OnNeedPassword = [&Archive](TAbZDecoder&, std::string& password) {
                Archive.OnNeedPassword(&Archive, password);
            };
        decoder->Password = Archive.Password;
        decoder->Retries = Archive.PasswordRetries;
    }
    TAbUnzipHelper helper(archiveStream, decoder.get(), OutStream);
    const uint16_t flags = Item.GeneralPurposeBitFlag();
    helper.DictionarySize = (flags & 0x0002) ? 8192 : 4096;
    helper.ShannonFanoTreeCount = (flags & 0x0004) ? 3 : 2;
    helper.CompressedSize = Item.CompressedSize();
    helper.UncompressedSize = Item.UncompressedSize();
    helper.CompressionMethod = method;
    helper.Spanned = Archive.Spanned;
    helper.OnProgress = [&Archive](uint8_t percent, bool& abort) { Archive.DoCurrentItemProgress(percent, abort); };
    return helper.Execute();
}

namespace {

// The entry's data, which follows its local header (just read), into
// OutStream, checked against the central record's size and CRC-32.  False
// when the CRC-32 differed and the failure event was told instead.
bool ExtractEntryData(TAbZipArchive& Archive, TAbZipItem& Item, const TAbZipLocalFileHeader& header,
                      TStream& OutStream) {
    CheckLocalHeader(header, Item);
    const uint32_t checkValue = HeaderCheckValue(header, Item);

    const int64_t declared = static_cast<uint32_t>(Item.UncompressedSize());
    TDeclaredSizeStream output(OutStream, declared, Item);
    uint32_t crc = 0;
    switch (Item.CompressionMethod()) {
        case 0: crc = CopyStoredZipItem(Archive, Item, output, checkValue); break;
        case 8:
        case MethodDeflate64: crc = InflateZipItem(Archive, Item, output, checkValue); break;
        default: crc = DecodeLegacyZipItem(Archive, Item, output, checkValue); break;
    }
    if (crc != Item.Crc32()) {
        if (!Archive.OnProcessItemFailure) throw EAbZipBadCRC();
        Archive.OnProcessItemFailure(&Archive, &Item, ptExtract, ecArchive, AbCode::FailedCrcCheck);
        return false;
    }
    if (output.Written() != declared) RaiseZipInvalid(Item.StoredName() + " holds less data than its size says");
    return true;
}

bool ExtractCheckedEntry(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream) {
    CheckVersionNeeded(Item);
    OpenEntryVolume(Archive, Item, false);
    return ExtractEntryData(Archive, Item, ReadLocalHeader(Archive, Item), OutStream);
}

}  // namespace

void ExtractZipItemToStream(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream) {
    ExtractCheckedEntry(Archive, Item, OutStream);
}

void ExtractZipItemToFile(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& UseName) {
    if (IsFolderEntryName(UseName) || IsFolderEntryName(Item.StoredName())) {
        ExtractFolderEntry(Archive.BaseDirectory(), IsFolderEntryName(UseName) ? UseName : Item.StoredName(),
                           Archive.ExtractOptions);
        return;
    }
    const std::optional<uint32_t> attributes =
        HostHoldsDosAttributes(Item.VersionMadeBy()) ? std::optional<uint32_t>(Item.ExternalFileAttributes() & PortableDosAttributes)
                               : std::nullopt;
    Archive.ExtractEntryToFile(
        UseName, static_cast<int32_t>(static_cast<uint32_t>(Item.LastModFileDate()) << 16 | Item.LastModFileTime()),
        attributes, [&](TStream& file) { return ExtractCheckedEntry(Archive, Item, file); });
}

void TestZipItem(TAbZipArchive& Archive, TAbZipItem& Item) {
    // A folder entry holds no data: its extraction makes the folder and
    // reads nothing of the entry, and its test, by the same rule, finds
    // nothing to check (whatever sizes its headers give), as Info-ZIP's
    // test passes it.
    if (IsFolderEntryName(Item.StoredName())) return;
    CheckVersionNeeded(Item);
    OpenEntryVolume(Archive, Item, true);
    // The header is read once, judged as for an extraction, then followed
    // to the data.
    const TAbZipLocalFileHeader header = ReadLocalHeader(Archive, Item);
    TAbBitBucketStream bucket(0);
    ExtractEntryData(Archive, Item, header, bucket);
}

}  // namespace kq
