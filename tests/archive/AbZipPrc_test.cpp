// Compression of single entries: the values each setting leaves on the
// entry's central record, checked on entries compressed from memory.
#include "AbZipArchiveTestSupport.h"
#include "archive/AbExcept.h"
#include "deflate/AbDfEnc.h"

using namespace kq;
using namespace ziptest;

namespace {

// Keeps the archive, the entry and the compressed output together, so the entry's fields can be
// checked against the output after Compress returns.
struct Compressed {
    std::unique_ptr<TAbZipArchive> archive;
    TAbZipItem item;
    TMemoryStream out;
};

// Compresses data as a stream add of an archive in memory.
std::unique_ptr<Compressed> Compress(const std::string& data, TAbZipSupportedMethod method,
                                     TAbZipDeflationOption option, const std::string& password) {
    auto c = std::make_unique<Compressed>();
    // A new archive over memory; only the method, deflation option and password are changed from
    // their defaults.
    c->archive = std::make_unique<TAbZipArchive>(std::make_unique<TMemoryStream>(), "memory.zip", fmCreate);
    c->archive->CompressionMethodToUse = method;
    c->archive->DeflationOption = option;
    c->archive->Password = password;
    TMemoryStream in;
    // Empty data writes nothing, and rewinding makes the add read the input from its start.
    if (!data.empty()) in.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    in.SetPosition(0);
    // Fills the entry's record fields and writes the compressed, and possibly encrypted, bytes to
    // out.
    ZipItemFromStream(*c->archive, c->item, c->out, in);
    return c;
}

// Size of the plain deflate stream of data at a level, for comparison.
int64_t DeflatedSize(const std::string& data, char letter) {
    TMemoryStream in, out;
    in.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    in.SetPosition(0);
    TAbDeflateHelper helper;
    // Setting '0' first and then the level letter.
    helper.SetOptionLetter('0');
    helper.SetOptionLetter(letter);
    Deflate(in, out, &helper);
    return out.Size();
}

TEST(ZipCompressItem, ValuesLeftOnTheEntry) {
    struct Case {
        const char* label;
        std::string data;
        TAbZipSupportedMethod method;
        TAbZipDeflationOption option;
        const char* password;
        uint8_t expectedMethod;
        uint16_t expectedFlags;
        uint16_t expectedVersion;
    } cases[] = {
        {"empty", "", smBestMethod, doNormal, "", 0, 0x0000, 10},
        {"empty encrypted", "", smDeflated, doNormal, "pw", 0, 0x0009, 10},
        {"noise best", NoiseBytes(20000), smBestMethod, doMaximum, "", 0, 0x0002, 10},
        {"text best", TextBytes(20000), smBestMethod, doNormal, "", 8, 0x0000, 20},
        {"super fast", TextBytes(20000), smDeflated, doSuperFast, "", 8, 0x0006, 20},
        {"fast", TextBytes(20000), smDeflated, doFast, "", 8, 0x0004, 20},
        {"stored blocks", TextBytes(20000), smDeflated, doInvalid, "", 8, 0x0000, 20},
        {"stored", TextBytes(20000), smStored, doNormal, "", 0, 0x0000, 10},
        {"encrypted deflated", TextBytes(20000), smDeflated, doMaximum, "pw", 8, 0x000B, 20},
    };
    for (const Case& c : cases) {
        auto r = Compress(c.data, c.method, c.option, c.password);
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.expectedMethod, r->item.CompressionMethod());
        EXPECT_EQ(c.expectedFlags, r->item.GeneralPurposeBitFlag());
        EXPECT_EQ(c.expectedVersion, r->item.VersionNeededToExtract());
        // Each case also checks that the sizes match the data and the output, that the CRC is
        // right and that a time is set.
        EXPECT_EQ(static_cast<int32_t>(c.data.size()), r->item.UncompressedSize());
        EXPECT_EQ(r->out.Size(), r->item.CompressedSize());
        // An entry added from a stream has no file attributes.
        EXPECT_EQ(0u, r->item.ExternalFileAttributes());  // a stream add
        EXPECT_NE(0, r->item.LastModFileDate());
        // The CRC-32 starts with all bits set and is complemented at the end, as in ZIP.
        uint32_t crc = 0xFFFFFFFF;
        UpdateCrc32Buffer(crc, c.data.data(), c.data.size());
        EXPECT_EQ(~crc, r->item.Crc32());
        // An encrypted entry carries 12 bytes ahead of its data.
        const int64_t header = *c.password ? 12 : 0;
        if (c.expectedMethod == 0) {
            // A stored entry's output is the data itself plus any encryption header.
            EXPECT_EQ(static_cast<int64_t>(c.data.size()) + header, r->out.Size());
        }
    }
}

TEST(ZipCompressItem, AnEncryptedDeflatedEntryIsTheDeflateStreamBehindTheHeader) {
    const std::string text = TextBytes(30000);
    auto r = Compress(text, smDeflated, doNormal, "pw");
    // Encryption adds only its 12-byte header to the output of a plain deflate at level 'n'.
    EXPECT_EQ(DeflatedSize(text, 'n') + 12, r->out.Size());
}

TEST(ZipCompressItem, AbortingAStoredCopyReportsOneHundredAndRaises) {
    auto archive = std::make_unique<TAbZipArchive>(std::make_unique<TMemoryStream>(), "memory.zip", fmCreate);
    archive->CompressionMethodToUse = smStored;
    std::vector<int> progress;
    archive->OnProgress = [&](uint8_t percent, bool& abort) {
        progress.push_back(percent);
        // Asks to abort once progress reaches 20 percent.
        abort = percent >= 20;
    };
    TAbZipItem item;
    TMemoryStream in, out;
    const std::string data = TextBytes(10240);
    in.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    in.SetPosition(0);
    EXPECT_THROW(ZipItemFromStream(*archive, item, out, in), EAbUserAbort);
    // The copy reports 10 and 20, then 100 once the abort takes effect, and only then raises
    // EAbUserAbort.
    EXPECT_EQ((std::vector<int>{10, 20, 100}), progress);
}

TEST(ZipCompressItem, AFileKeepsItsAttributesAndTime) {
    const std::string dir = FreshDir("file");
    WriteAll(Join(dir, "f.txt"), TextBytes(1000));
    TAbZipArchive archive(std::make_unique<TMemoryStream>(), "memory.zip", fmCreate);
    archive.SetBaseDirectory(dir);
    TAbZipItem item;
    // The source path is relative to the archive's base directory.
    item.SetSourcePath("f.txt");
    TMemoryStream out;
    const std::string before = GetCurrentDir();
    ZipItemFromFile(archive, item, out);
    // Compressing from a file must leave the process's current directory as it was.
    EXPECT_EQ(before, GetCurrentDir());
    const int32_t age = FileAge(Join(dir, "f.txt"));
    // FileAge packs the time in its low 16 bits and the date in its high 16, and the entry takes
    // them apart in the same way.
    EXPECT_EQ(static_cast<uint16_t>(age & 0xFFFF), item.LastModFileTime());
    EXPECT_EQ(static_cast<uint16_t>(static_cast<uint32_t>(age) >> 16), item.LastModFileDate());
    EXPECT_EQ(static_cast<uint32_t>(FileGetAttr(Join(dir, "f.txt"))), item.ExternalFileAttributes());
    item.SetSourcePath("missing.txt");
    // A missing source file raises, and the current directory is still restored.
    EXPECT_ANY_THROW(ZipItemFromFile(archive, item, out));
    EXPECT_EQ(before, GetCurrentDir());
}

}  // namespace
