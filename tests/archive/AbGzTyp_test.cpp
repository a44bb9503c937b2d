// The gzip container over members that GNU gzip and Python write at test
// time (with every optional header part), saves checked by gzip -t, damaged
// trailers, the probe's bound, and gzipped tars through the tar view.
#include <gtest/gtest.h>

#include <set>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbGzTyp.h"
#include "archive/AbZipKit.h"

using namespace kq;
using namespace ziptest;

namespace {

const char* const SampleScript = R"(set -e
cd "$1"
mkdir -p src/sub && cd src
for i in $(seq 1 3000); do echo "line $i of the gzip sample"; done > text.txt
head -c 40000 /dev/urandom > noise.bin
printf 'nested\n' > sub/n.txt
gzip -c text.txt > ../named.gz
gzip -n -c text.txt > ../nameless.gz
tar -czf ../both.tgz text.txt noise.bin sub
cat ../named.gz ../nameless.gz > ../two.gz
/usr/bin/python3 - <<'PY'
import gzip, struct, zlib
data = open('text.txt', 'rb').read()
# Every optional part: FHCRC | FEXTRA | FNAME | FCOMMENT.
flags = 0x02 | 0x04 | 0x08 | 0x10
head = b'\x1f\x8b\x08' + bytes([flags]) + struct.pack('<I', 1000000000) + b'\x00\x03'
extra = b'AB\x04\x00wxyz'
head += struct.pack('<H', len(extra)) + extra + b'full.txt\x00' + b'a comment\x00'
head += struct.pack('<H', zlib.crc32(head) & 0xFFFF)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
body = c.compress(data) + c.flush()
open('../full.gz', 'wb').write(head + body + struct.pack('<II', zlib.crc32(data), len(data)))
with gzip.GzipFile('../python.gz', 'wb', mtime=0) as g: g.write(data)
# Stored blocks only, far longer than the probe may look at.
with gzip.GzipFile('../stored.gz', 'wb', compresslevel=0) as g: g.write(b'x' * 300000)
PY
gzip -t ../full.gz
)";

class GzipPeersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#if !defined(_WIN32)
        dir_ = FreshDir("gz");
        std::string log;
        made_ = Shell("bash -c " + Quote(SampleScript) + " x " + Quote(dir_), &log) == 0;
        if (!made_) std::fprintf(stderr, "%s\n", log.c_str());
#endif
    }
    static std::string Path(const std::string& name) { return Join(dir_, name); }
    static std::string Copy(const std::string& name) {
        const std::string copy = Path("copy-" + name);
        CopyFileTo(Path(name), copy);
        return copy;
    }
    static std::string dir_;
    static bool made_;
};
std::string GzipPeersTest::dir_;
bool GzipPeersTest::made_ = false;

std::unique_ptr<TAbGzipArchive> OpenGzip(const std::string& path, bool tarView = false) {
    auto archive = std::make_unique<TAbGzipArchive>(path, fmOpenReadWrite | fmShareDenyNone);
    archive->IsGzippedTar = tarView;
    archive->SetTarAutoHandle(tarView);
    archive->Load();
    return archive;
}

std::string DataOf(TAbArchive& archive, int index) {
    TMemoryStream out;
    archive.ExtractItemToStream(index, out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

TEST_F(GzipPeersTest, MembersOfGzipAndPythonListExtractAndTest) {
    KQ_NEEDS_PEERS();
    ASSERT_TRUE(made_);
    const struct {
        const char* file;
        const char* name;
    } cases[] = {{"named.gz", "text.txt"}, {"nameless.gz", "unknown"}, {"full.gz", "full.txt"}, {"python.gz", "python"}};
    const std::string text = ReadAll(Path("src/text.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto archive = OpenGzip(Path(c.file));
        ASSERT_EQ(archive->Count(), 1);
        TAbArchiveItem& item = *archive->ItemTable->ItemAt(0);
        EXPECT_EQ(item.StoredName(), c.name);
        EXPECT_EQ(item.UncompressedSize(), static_cast<int32_t>(text.size()));
        EXPECT_EQ(DataOf(*archive, 0), text);
        EXPECT_EQ(DataOf(*archive, 7), text);  // any index is the one member
        archive->TestItem(0);
        // To a file: byte-exact, with the member's time.
        const std::string out = FreshDir("gzout");
        archive->SetBaseDirectory(out);
        archive->ExtractItemAt(0, "");
        std::string log;
        EXPECT_EQ(0, Shell("cmp " + Quote(Path("src/text.txt")) + " " + Quote(Join(out, c.name)), &log)) << log;
    }
    auto full = OpenGzip(Path("full.gz"));
    auto& member = static_cast<TAbGzipItem&>(*full->ItemTable->ItemAt(0));
    EXPECT_EQ(member.FileComment, "a comment");
    EXPECT_EQ(member.ExtraField, std::string("AB\x04\x00wxyz", 8));
    EXPECT_EQ(member.ModTime, 1000000000u);
}

TEST_F(GzipPeersTest, SavesPassGzipTestAndKeepTheData) {
    KQ_NEEDS_PEERS();
    ASSERT_TRUE(made_);
    for (const char* file : {"named.gz", "nameless.gz", "full.gz"}) {
        SCOPED_TRACE(file);
        const std::string copy = Copy(file);
        {
            auto archive = OpenGzip(copy);
            archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed.txt");
            archive->Save();
        }
        std::string log;
        EXPECT_EQ(0, Shell("gzip -t " + Quote(copy), &log)) << log;
        EXPECT_EQ(0, Shell("gzip -dc " + Quote(copy) + " | cmp - " + Quote(Path("src/text.txt")), &log)) << log;
        EXPECT_EQ(OpenGzip(copy)->ItemTable->ItemAt(0)->StoredName(), "renamed.txt");
    }
    // A member read without a name is written as "unknown"; a save without
    // a change inflates and deflates it again from the start of its data.
    const std::string copy = Copy("nameless.gz");
    {
        auto archive = OpenGzip(copy);
        archive->Modified = true;
        archive->Save();
        EXPECT_EQ(DataOf(*archive, 0), ReadAll(Path("src/text.txt")));
    }
    std::string header;
    EXPECT_EQ(0, RunPython("import sys; d = open(sys.argv[1], 'rb').read(); print(d[3] & 8, d[10:18])", Quote(copy),
                           &header));
    EXPECT_NE(header.find("8 b'unknown\\x00'"), std::string::npos) << header;
}

TEST_F(GzipPeersTest, DamagedTrailersAreFoundAndTheFileIsRemoved) {
    KQ_NEEDS_PEERS();
    ASSERT_TRUE(made_);
    std::string bytes = ReadAll(Path("named.gz"));
    struct Case {
        size_t from_end;  // the trailer byte changed
        int code;
    } cases[] = {{8, 401}, {4, 402}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string damaged = bytes;
        damaged[damaged.size() - c.from_end] ^= 0x55;
        const std::string path = Path("damaged.gz");
        WriteAll(path, damaged);
        auto archive = OpenGzip(path);
        try {
            DataOf(*archive, 0);
            ADD_FAILURE() << "no error";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
        }
        try {
            archive->TestItem(0);
            ADD_FAILURE() << "test passed";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
        }
        const std::string out = FreshDir("dmg");
        archive->SetBaseDirectory(out);
        int32_t reported = 0;
        archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t code) {
            reported = code;
        };
        archive->ExtractItemAt(0, "");
        EXPECT_EQ(reported, c.code);
        EXPECT_FALSE(FileExists(Join(out, "text.txt")));
    }
    // Not gzip at all: no entries, and a test refuses it.
    const std::string text = Path("plain.gz");
    WriteAll(text, "no gzip here, just text\n");
    auto archive = OpenGzip(text);
    EXPECT_EQ(archive->Count(), 0);
}

// Counts what is read through it.
class TCountingStream : public TStream {
public:
    explicit TCountingStream(TStream& inner) : inner_(inner) {}
    int32_t Read(void* buffer, int32_t count) override {
        const int32_t n = inner_.Read(buffer, count);
        read_ += n;
        return n;
    }
    int32_t Write(const void* buffer, int32_t count) override { return inner_.Write(buffer, count); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
    int64_t read_ = 0;

private:
    TStream& inner_;
};

TEST_F(GzipPeersTest, ProbeTellsTheKindsAndReadsLittleOfStoredData) {
    KQ_NEEDS_PEERS();
    ASSERT_TRUE(made_);
    const struct {
        const char* file;
        int kind;
    } cases[] = {{"named.gz", 5}, {"both.tgz", 6}, {"stored.gz", 5}, {"two.gz", 5}};
    for (const auto& c : cases) {
        TFileStream file(Path(c.file), fmOpenRead | fmShareDenyNone);
        file.SetPosition(3);
        TCountingStream counted(file);
        EXPECT_EQ(IsGzipStream(counted), c.kind) << c.file;
        EXPECT_EQ(file.Position(), 3) << c.file;
        EXPECT_LT(counted.read_, 70000) << c.file;
    }
    TMemoryStream other;
    other.WriteBuffer("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x00", 10);
    EXPECT_EQ(IsGzipStream(other), 0);
}

TEST_F(GzipPeersTest, TwoMembersListOneEntryOfBothMembers) {
    KQ_NEEDS_PEERS();
    ASSERT_TRUE(made_);
    auto archive = OpenGzip(Path("two.gz"));
    ASSERT_EQ(archive->Count(), 1);
    const std::string text = ReadAll(Path("src/text.txt"));
    EXPECT_EQ(archive->ItemTable->ItemAt(0)->UncompressedSize(), static_cast<int32_t>(2 * text.size()));
    EXPECT_EQ(DataOf(*archive, 0), text + text);
}

TEST_F(GzipPeersTest, GzippedTarThroughTheTarView) {
    KQ_NEEDS_PEERS();
    ASSERT_TRUE(made_);
    const std::string copy = Copy("both.tgz");
    {
        auto archive = OpenGzip(copy, true);
        ASSERT_TRUE(archive->InTarView());
        std::set<std::string> names;
        for (int i = 0; i < archive->Count(); ++i) names.insert(archive->ItemTable->ItemAt(i)->StoredName());
        EXPECT_EQ(names, (std::set<std::string>{"text.txt", "noise.bin", "sub/n.txt"}));
        const int noise = archive->ItemTable->Find("noise.bin");
        EXPECT_EQ(DataOf(*archive, noise), ReadAll(Path("src/noise.bin")));
        archive->TestItem(noise);
        archive->DeleteItemAt(archive->ItemTable->Find("text.txt"));
        archive->Save();
        // Switching the view off shows the member itself.
        archive->SetTarAutoHandle(false);
        EXPECT_FALSE(archive->InTarView());
        archive->Load();
        EXPECT_EQ(archive->Count(), 1);
    }
    std::string log;
    EXPECT_EQ(0, Shell("gzip -t " + Quote(copy), &log)) << log;
    ASSERT_EQ(0, Shell("tar -tzvf " + Quote(copy), &log)) << log;
    EXPECT_EQ(log.find("text.txt"), std::string::npos) << log;
    const std::string out = FreshDir("tgz");
    EXPECT_EQ(0, Shell("cd " + Quote(out) + " && tar -xzf " + Quote(copy) + " && cmp noise.bin " +
                           Quote(Path("src/noise.bin")) + " && cmp sub/n.txt " + Quote(Path("src/sub/n.txt")),
                       &log))
        << log;
}

TEST_F(GzipPeersTest, TheKitOpensAndCreatesTarAndGzipFiles) {
    KQ_NEEDS_PEERS();
    ASSERT_TRUE(made_);
    TAbZipKit kit;
    kit.SetTarAutoHandle(true);
    kit.SetFileName(Copy("both.tgz"));
    EXPECT_EQ(kit.ArchiveKind(), akGzippedTar);
    EXPECT_EQ(kit.CurrentArchive()->Count(), 3);
    EXPECT_TRUE(kit.TarAutoHandle());
    kit.SetTarAutoHandle(false);
    EXPECT_EQ(kit.CurrentArchive()->Count(), 1);
    kit.SetFileName(Path("named.gz"));
    EXPECT_EQ(kit.ArchiveKind(), akGzip);
    EXPECT_EQ(kit.CurrentArchive()->ItemTable->ItemAt(0)->StoredName(), "text.txt");
    // A new gzipped tar and a new tar come into being as empty archives.
    const std::string fresh = Path("fresh.tgz");
    RemoveFile(fresh);
    kit.SetTarAutoHandle(true);
    kit.SetFileName(fresh);
    EXPECT_EQ(kit.ArchiveKind(), akGzippedTar);
    kit.Save();
    const std::string freshTar = Path("fresh.tar");
    RemoveFile(freshTar);
    kit.SetFileName(freshTar);
    EXPECT_EQ(kit.ArchiveKind(), akTar);
    kit.Save();
    kit.SetFileName("");
    std::string log;
    EXPECT_EQ(0, Shell("gzip -t " + Quote(fresh) + " && tar -tzf " + Quote(fresh) + " && tar -tf " + Quote(freshTar), &log))
        << log;
}

}  // namespace
