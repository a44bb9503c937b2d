#include "archive/AbZipPrc.h"

#include "deflate/AbDfBase.h"
#include "deflate/AbDfCryS.h"
#include "deflate/AbDfEnc.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

constexpr int32_t StoreBlockSize = 1024;

// Makes folder current for one scope (nothing for an empty folder) and goes
// back afterwards, also after a failure.
class FolderScope {
public:
    explicit FolderScope(const std::string& folder) {
        if (folder.empty()) return;
        saved_ = GetCurrentDir();
        if (!SetCurrentDir(folder)) RaiseLastOSError(folder);
        active_ = true;
    }
    ~FolderScope() { Leave(); }
    void Leave() {
        if (active_) SetCurrentDir(saved_);
        active_ = false;
    }
    FolderScope(const FolderScope&) = delete;
    FolderScope& operator=(const FolderScope&) = delete;

private:
    std::string saved_;
    bool active_ = false;
};

// A path that names the same file whatever the current folder: one with a
// drive or share, or on POSIX one from the root.
bool IsFullPath(const std::string& path) {
    return ClassifyPath(path) == pkAbsolute || (PathSeparator() == "/" && !path.empty() && path[0] == '/');
}

// The codec's effort letter and the flag bits 1-2 that record the level.
struct TDeflationLevel {
    char letter;
    uint16_t flagBits;
};
TDeflationLevel LevelOf(TAbZipDeflationOption option) {
    switch (option) {
        case doNormal: return {'n', 0x0000};
        case doMaximum: return {'x', 0x0002};
        case doFast: return {'f', 0x0004};
        case doSuperFast: return {'s', 0x0006};
        case doInvalid: break;
    }
    return {'0', 0x0000};
}

// The cipher ends its 12-byte header with the two high bytes of this value:
// the entry's DOS time, known before the data is compressed.
uint32_t EncryptionCheckValue(const TAbZipItem& item) { return static_cast<uint32_t>(item.LastModFileTime()) << 16; }

void SetDosDateTime(TAbZipItem& item, int32_t dosDateTime) {
    item.SetLastModFileTime(static_cast<uint16_t>(dosDateTime & 0xFFFF));
    item.SetLastModFileDate(static_cast<uint16_t>(static_cast<uint32_t>(dosDateTime) >> 16));
}

int32_t NowAsDosDateTime() {
    int year, month, day, hour, minute, second, msec;
    const TDateTime now = Now();
    DecodeDate(now, year, month, day);
    DecodeTime(now, hour, minute, second, msec);
    const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    const uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return static_cast<int32_t>((date << 16) | time);
}

}  // namespace

void ZipItemFromFile(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream) {
    // The archive gives its entries full paths; only a relative one (from a
    // caller that set SourcePath itself) is taken below the base folder.
    const std::string source = Item.SourcePath();
    FolderScope folder(IsFullPath(source) ? std::string() : Archive.BaseDirectory());
    TFileStream file(source, fmOpenRead | fmShareDenyWrite);
    int32_t attributes = -1, age = -1;
    file.AttrAndAge(attributes, age);
    Item.SetExternalFileAttributes(static_cast<uint32_t>(attributes));
    Item.SetUncompressedSize(static_cast<int32_t>(file.Size()));
    folder.Leave();
    SetDosDateTime(Item, age);
    ZipItemFromStream(Archive, Item, OutStream, file);
}

void PrepareItem(TAbZipArchive&, TAbZipItem& Item, TStream& InStream) {
    Item.SetUncompressedSize(static_cast<int32_t>(InStream.Size()));
    Item.SetCompressedSize(0);
    if (!dynamic_cast<TFileStream*>(&InStream)) {
        Item.SetExternalFileAttributes(0);
        SetDosDateTime(Item, NowAsDosDateTime());
    }
    // Every NT build has a non-zero high word: the entry is marked as made on
    // MS-DOS-compatible systems, whose attribute bits it carries.  Its flags
    // start afresh, but for the name's: the name is written again for them.
    Item.MarkAsMadeHere((SystemVersionValue() >> 16) == 0 ? 0x0A14 : 20);
}

void FinishItem(TAbZipArchive& Archive, TAbZipItem& Item) {
    Item.SetVersionNeededToExtract(Item.CompressionMethod() == 8 ? 20 : 10);
    if (!Archive.Password.empty()) Item.SetGeneralPurposeBitFlag(Item.GeneralPurposeBitFlag() | 0x0009);
}

void ZipItemFromStream(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, TStream& InStream) {
    PrepareItem(Archive, Item, InStream);
    const int64_t inputSize = InStream.Size();
    const int64_t outputStart = OutStream.Size();
    if (inputSize > 0) {
        switch (Archive.CompressionMethodToUse) {
            case smStored:
                StoreItem(Archive, Item, OutStream, InStream);
                break;
            case smDeflated:
                DeflateItem(Archive, Item, OutStream, InStream);
                break;
            case smBestMethod: {
                const int64_t start = InStream.Position();
                DeflateItem(Archive, Item, OutStream, InStream);
                if (OutStream.Size() - outputStart > inputSize) {
                    // Incompressible: stored after all, with the level bits
                    // that the deflate attempt set.
                    InStream.SetPosition(start);
                    OutStream.SetSize(outputStart);
                    OutStream.SetPosition(outputStart);
                    StoreItem(Archive, Item, OutStream, InStream);
                }
                break;
            }
        }
    } else {
        Item.SetCrc32(0);
        StoreItem(Archive, Item, OutStream, InStream);
    }
    FinishItem(Archive, Item);
    Item.SetCompressedSize(static_cast<int32_t>(OutStream.Size()));
    Item.SetInternalFileAttributes(0);
}

void DeflateItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, TStream& InStream) {
    Item.SetCompressionMethod(8);
    TAbDeflateHelper helper;
    if (!Archive.Password.empty()) helper.SetPassphrase(Archive.Password);
    helper.InputSize = static_cast<int32_t>(InStream.Size());
    // Through "0" first: the preset then applies even when it equals the
    // block's initial letter, and "f" and "s" run without lazy matching.
    const TDeflationLevel level = LevelOf(Archive.DeflationOption);
    helper.SetOptionLetter('0');
    helper.SetOptionLetter(level.letter);
    Item.SetGeneralPurposeBitFlag(Item.GeneralPurposeBitFlag() | level.flagBits);
    helper.SetOnPercentDone([&Archive](int percent) { Archive.DoCodecProgress(percent); });
    helper.SetHeaderCheck(EncryptionCheckValue(Item));
    helper.SetWorkspace(&Archive.DeflateWorkspace());
    Item.SetCrc32(Deflate(InStream, OutStream, &helper));
}

void StoreItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, TStream& InStream) {
    Item.SetCompressionMethod(0);
    uint32_t crc = 0xFFFFFFFF;
    int64_t done = 0;
    int lastPercent = 0;
    bool abort = false;
    const int64_t total = InStream.Size();

    std::unique_ptr<TAbDfEncryptStream> cipher;
    if (!Archive.Password.empty())
        cipher = std::make_unique<TAbDfEncryptStream>(OutStream, Archive.Password, EncryptionCheckValue(Item));
    TStream& target = cipher ? static_cast<TStream&>(*cipher) : OutStream;

    uint8_t block[StoreBlockSize];
    for (int32_t n = InStream.Read(block, StoreBlockSize); n > 0 && !abort; n = InStream.Read(block, StoreBlockSize)) {
        if (Archive.OnProgress) {
            done += n;
            const int percent = AbPercentDone(done, total);
            if (percent != lastPercent) Archive.OnProgress(static_cast<uint8_t>(percent), abort);
            lastPercent = percent;
        }
        UpdateCrc32Buffer(crc, block, static_cast<size_t>(n));
        target.WriteBuffer(block, n);
    }
    Item.SetCrc32(~crc);
    if (lastPercent < 100 && Archive.OnProgress) {
        bool ignored = false;
        Archive.OnProgress(100, ignored);
    }
    if (abort) throw EAbUserAbort();
}

}  // namespace kq
