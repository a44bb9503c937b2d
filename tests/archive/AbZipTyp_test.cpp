// ZIP records and probes against archives that Python's zipfile and Info-ZIP
// write at test time, checked field by field with what zipfile reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "archive/AbZipTyp.h"
#include "rtl/FileSys.h"

using namespace kq;

namespace {

// Reads the whole file as bytes through its stream buffer. A file that cannot be opened gives an
// empty string rather than an error, so a missing output shows up as an unexpected value in the
// caller's comparison.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the fixture script under the host's Python and returns what it wrote
// into target + ".done" ("ok\n" on success).  Under Wine the script starts as
// a Unix program that Wine cannot wait for, so the file is the sign it ended.
std::string RunFixtureScript(const std::string& arguments, const std::string& target) {
    // The script path comes from KQ_SOURCE_DIR, so the script is read from the source tree, not
    // from the build tree.
    const std::string script = std::string(KQ_SOURCE_DIR) + "/tests/archive/zip_records_fixtures.py";
    const std::string done = target + ".done";
#if defined(_WIN32)
    // On Windows, std::system returns before the script has ended, so the done file is the only
    // sign that it finished.
    std::system(("start /unix /usr/bin/python3 " + script + " " + arguments).c_str());
    // Polls for the done file every 100 ms and gives up after 1200 tries, about two minutes.
    for (int waited = 0; waited < 1200 && !FileExists(done); ++waited) SleepMs(100);
#else
    // Here std::system blocks until the script exits, so the done file is checked only once, just
    // below.
    std::system(("/usr/bin/python3 " + script + " " + arguments).c_str());
#endif
    // Any text other than "ok\n" fails the callers' comparisons. A missing done file is replaced
    // by a message that reads as the cause in the failure output.
    return FileExists(done) ? Slurp(done) : "the fixture script did not finish";
}

// Turns each pair of hex digits into one byte, so "4869" gives "Hi". The i + 1 < size bound drops
// a trailing odd digit, and an empty string gives no bytes.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string BytesOf(const void* data, size_t length) {
    // An empty field gives an empty string without touching its pointer, so it compares equal to
    // an empty expected value.
    return length == 0 ? std::string() : std::string(static_cast<const char*>(data), length);
}

// One manifest line: "kind label key=value ...".
struct TFacts {
    // Keys map to their text values. Num and Bytes use at(), so an absent key throws
    // std::out_of_range and fails the test instead of reading as zero.
    std::map<std::string, std::string> values;
    int64_t Num(const std::string& key) const { return std::stoll(values.at(key)); }
    std::string Bytes(const std::string& key) const { return FromHex(values.at(key)); }
};

struct TArchiveFacts {
    std::string label;
    std::string path;
    int sfx = 0;  // what IsSelfExtractingZipStream must answer
    // Facts from the archive line; entries keep the order of the entry lines that follow.
    TFacts archive;
    std::vector<TFacts> entries;
};

// Each expect line starts a new archive, and the archive and entry lines after it are attached to
// that archive through back(). They must therefore follow an expect line.
std::vector<TArchiveFacts> ReadManifest(const std::string& dir, const std::string& manifestPath) {
    std::vector<TArchiveFacts> archives;
    std::istringstream lines(Slurp(manifestPath));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, label, word;
        // The label matters only on expect lines; on archive and entry lines it is read and then
        // discarded.
        words >> kind >> label;
        TFacts facts;
        while (words >> word) {
            const size_t eq = word.find('=');
            // A word without '=' gives npos for eq; npos + 1 wraps to 0, so the whole word becomes
            // both the key and the value.
            facts.values[word.substr(0, eq)] = word.substr(eq + 1);
        }
        // Lines of any other kind, empty lines included, are skipped.
        if (kind == "expect") {
            // Every expect line must carry sfx, or Num throws.
            archives.push_back({label, dir + PathSeparator() + label, static_cast<int>(facts.Num("sfx")), {}, {}});
        } else if (kind == "archive") {
            archives.back().archive = facts;
        } else if (kind == "entry") {
            archives.back().entries.push_back(facts);
        }
    }
    return archives;
}

// The peers' archives, made once per test program.
const std::vector<TArchiveFacts>& PeerArchives() {
    // A function-local static, so the script runs only on the first call. Every later test reuses
    // the parsed archives.
    static const std::vector<TArchiveFacts> archives = [] {
        const std::string dir = kqtest::TempPath("peers");
        const std::string manifest = dir + PathSeparator() + "manifest.txt";
        // The target is the manifest itself, so the script signals that it is done with
        // manifest.txt.done.
        const std::string status = RunFixtureScript("make " + dir, manifest);
        EXPECT_EQ(status, "ok\n");
        return ReadManifest(dir, manifest);
    }();
    return archives;
}

// Looks the label up by linear search. An unknown label records a failure and returns an empty
// static record, so the caller keeps a valid reference and the test goes on.
const TArchiveFacts& PeerArchive(const std::string& label) {
    for (const TArchiveFacts& a : PeerArchives())
        if (a.label == label) return a;
    static const TArchiveFacts none;
    ADD_FAILURE() << "no fixture " << label;
    return none;
}

// The fields both headers hold; the local header's keys carry the prefix "l".
void ExpectSharedMatch(const TAbZipFileHeader& h, const TFacts& e, const std::string& p) {
    EXPECT_EQ(h.FileNameBytes(), e.Bytes(p + "name"));
    EXPECT_EQ(h.VersionNeededToExtract, e.Num(p + "needed"));
    EXPECT_EQ(h.GeneralPurposeBitFlag, e.Num(p + "flag"));
    EXPECT_EQ(h.CompressionMethod(), e.Num(p + "method"));
    EXPECT_EQ(h.LastModFileTime, e.Num(p + "time"));
    EXPECT_EQ(h.LastModFileDate, e.Num(p + "date"));
    EXPECT_EQ(h.CRC32, e.Num(p + "crc"));
    EXPECT_EQ(h.CompressedSize, e.Num(p + "csize"));
    EXPECT_EQ(h.UncompressedSize, e.Num(p + "usize"));
    EXPECT_EQ(BytesOf(h.ExtraField(), h.ExtraFieldLength()), e.Bytes(p + "extra"));
    // Bit 0 of the general purpose flag marks encryption in ZIP, and IsEncrypted must agree with
    // it.
    EXPECT_EQ(h.IsEncrypted(), (e.Num(p + "flag") & 1) != 0);
}

void ExpectCentralMatches(const TAbZipDirectoryFileHeader& h, const TFacts& e, const std::string& where) {
    // Tags every failure below with the record it came from.
    SCOPED_TRACE(where);
    ExpectSharedMatch(h, e, "");
    EXPECT_EQ(h.VersionMadeBy, e.Num("made"));
    EXPECT_EQ(BytesOf(h.FileComment(), h.FileCommentLength()), e.Bytes("comment"));
    EXPECT_EQ(h.DiskNumberStart, e.Num("disk"));
    EXPECT_EQ(h.InternalFileAttributes, e.Num("iattr"));
    EXPECT_EQ(h.ExternalFileAttributes, e.Num("eattr"));
    EXPECT_EQ(h.RelativeOffset, e.Num("offset"));
}

void ExpectLocalMatches(const TAbZipLocalFileHeader& h, const TFacts& e, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(h.Signature, e.Num("lsig"));
    ExpectSharedMatch(h, e, "l");
}

// ---------------------------------------------------------------------------
// Peers

TEST(ZipRecordPeers, ProbesAgreeWithZipfileOnEveryFixture) {
    // Stops early if the script produced no manifest at all.
    ASSERT_FALSE(PeerArchives().empty());
    // Each call records a failure for any fixture missing from the manifest; the returned record
    // is not needed.
    for (const char* needed : {"comment-0.zip", "comment-490.zip", "comment-491.zip", "comment-507.zip",
                               "comment-508.zip", "comment-600.zip", "comment-65535.zip", "joined.zip",
                               "sfx-elf.exe", "stub-only.exe", "infozip.zip", "python.zip"})
        PeerArchive(needed);
    // Makes sure the largest-comment fixture really is over 70 KiB.
    EXPECT_GT(PeerArchive("comment-65535.zip").archive.Num("size"), 70 * 1024);

    for (const TArchiveFacts& a : PeerArchives()) {
        SCOPED_TRACE(a.label);
        TFileStream file(a.path, fmOpenRead | fmShareDenyNone);
        const int64_t eocd = a.archive.Num("eocd");
        // Starting at 5 rather than 0 shows the search does not depend on the current position. A
        // found footer leaves the stream at its offset; a miss (eocd negative) leaves it back at
        // 5.
        file.SetPosition(5);
        EXPECT_EQ(FindEndOfCentralDirectory(file), eocd);
        EXPECT_EQ(file.Position(), eocd < 0 ? 5 : eocd);

        // Both probes must give their answer and still leave the position at 7.
        file.SetPosition(7);
        EXPECT_EQ(IsZipStream(file), eocd < 0 ? 0 : 1);
        EXPECT_EQ(IsSelfExtractingZipStream(file), a.sfx);
        EXPECT_EQ(file.Position(), 7);
    }
}

TEST(ZipRecordPeers, RecordsMatchZipfileFieldByField) {
    for (const TArchiveFacts& a : PeerArchives()) {
        // Fixtures without a footer have no records to compare.
        if (a.archive.Num("eocd") < 0) continue;
        SCOPED_TRACE(a.label);
        EXPECT_EQ(a.archive.values.at("testzip"), "ok");
        TFileStream file(a.path, fmOpenRead | fmShareDenyNone);

        file.SetPosition(a.archive.Num("eocd"));
        TAbZipDirectoryFileFooter footer;
        footer.ReadRecord(file);
        EXPECT_EQ(footer.DiskNumber, a.archive.Num("disk"));
        EXPECT_EQ(footer.StartDiskNumber, a.archive.Num("startdisk"));
        EXPECT_EQ(footer.EntriesOnDisk, a.archive.Num("ondisk"));
        EXPECT_EQ(footer.TotalEntries, a.archive.Num("total"));
        EXPECT_EQ(footer.DirectorySize, a.archive.Num("dirsize"));
        EXPECT_EQ(footer.DirectoryOffset, a.archive.Num("diroffset"));
        EXPECT_EQ(BytesOf(footer.ZipfileComment(), footer.ZipfileCommentLength()), a.archive.Bytes("comment"));
        // The footer and its comment are the last bytes, so reading them ends at the file size.
        EXPECT_EQ(file.Position(), a.archive.Num("size"));

        // Bytes in front of the archive that its offsets do not count.
        const int64_t concat = a.archive.Num("concat");
        // Stored offsets leave out any bytes in front of the archive. For example, with
        // DirectoryOffset 300 and concat 100, the directory is read at 400, and the same shift
        // applies to each local header.
        file.SetPosition(footer.DirectoryOffset + concat);
        // ASSERT so that central is indexed only when the counts match.
        ASSERT_EQ(a.entries.size(), footer.TotalEntries);
        std::vector<TAbZipDirectoryFileHeader> central(a.entries.size());
        for (size_t i = 0; i < central.size(); ++i) {
            central[i].ReadRecord(file);
            EXPECT_EQ(central[i].Signature, AbZipCentralDirectorySignature);
            ExpectCentralMatches(central[i], a.entries[i], "central " + std::to_string(i));
        }
        // The central directory runs right up to the footer.
        EXPECT_EQ(file.Position(), a.archive.Num("eocd"));

        for (size_t i = 0; i < central.size(); ++i) {
            file.SetPosition(central[i].RelativeOffset + concat);
            TAbZipLocalFileHeader local;
            local.ReadRecord(file);
            ExpectLocalMatches(local, a.entries[i], "local " + std::to_string(i));
            // Reading a local header consumes its fixed part plus the name and extra field, which
            // leaves the stream at the file data.
            EXPECT_EQ(file.Position(), central[i].RelativeOffset + concat + AbZipLocalFileHeaderSize +
                                           local.FileNameLength() + local.ExtraFieldLength());
        }
    }
}

// An archive built from our own records, with a data descriptor after a
// flagged entry, read back by zipfile.
TEST(ZipRecordPeers, ZipfileReadsTheRecordsWeWrite) {
    // Entries are stored with method 0, so the compressed and uncompressed sizes both equal the
    // data length.
    struct TEntry {
        std::string name, data, extra, comment;
        uint16_t flag;
    };
    // The first entry carries a 6-byte extra field and a comment. The second sets bit 3, so a data
    // descriptor follows its data.
    const std::vector<TEntry> entries = {
        {"plain.txt", "hello, records", std::string("\xfe\xca\x02\x00hi", 6), "first entry", 0},
        {"dir/flagged.bin", std::string("\x00\x01\x02 binary", 10), "", "", 0x0008},
    };
    TMemoryStream image;
    std::vector<TAbZipDirectoryFileHeader> central;
    for (const TEntry& e : entries) {
        TAbZipDirectoryFileHeader c;
        c.VersionMadeBy = 20;
        c.VersionNeededToExtract = 10;
        c.GeneralPurposeBitFlag = e.flag;
        c.SetCompressionMethod(0);
        // DOS time packs hours from bit 11, minutes from bit 5 and halved seconds in bits 0–4, so
        // 21 stands for 42 seconds. The date packs the year offset from 1980 from bit 9, the month
        // from bit 5 and the day in bits 0–4.
        c.LastModFileTime = (13 << 11) | (37 << 5) | 21;
        c.LastModFileDate = ((2024 - 1980) << 9) | (2 << 5) | 29;
        // Crc32Update is seeded with 0xFFFFFFFF and its result inverted to give the CRC-32 that
        // ZIP stores.
        c.CRC32 = ~Crc32Update(0xFFFFFFFF, e.data.data(), e.data.size());
        c.CompressedSize = c.UncompressedSize = static_cast<uint32_t>(e.data.size());
        c.SetFileName(e.name);
        c.SetExtraField(e.extra.data(), static_cast<uint16_t>(e.extra.size()));
        c.SetFileComment(e.comment);
        c.ExternalFileAttributes = 0x20;
        // Taken before the local header is written, so the offset points at that header's
        // signature.
        c.RelativeOffset = static_cast<int32_t>(image.Position());

        TAbZipLocalFileHeader l;
        l.VersionNeededToExtract = c.VersionNeededToExtract;
        l.GeneralPurposeBitFlag = c.GeneralPurposeBitFlag;
        l.SetCompressionMethod(c.CompressionMethod());
        l.LastModFileTime = c.LastModFileTime;
        l.LastModFileDate = c.LastModFileDate;
        l.CRC32 = c.CRC32;
        l.CompressedSize = c.CompressedSize;
        l.UncompressedSize = c.UncompressedSize;
        l.SetFileName(e.name);
        l.SetExtraField(e.extra.data(), static_cast<uint16_t>(e.extra.size()));
        l.WriteRecord(image);
        // The data follows the local header directly. For the flagged entry, the descriptor then
        // repeats the CRC and sizes that the header already holds.
        image.WriteBuffer(e.data.data(), static_cast<int32_t>(e.data.size()));
        if (e.flag & 0x0008) {
            TAbZipDataDescriptor d;
            d.CRC32 = c.CRC32;
            d.CompressedSize = c.CompressedSize;
            d.UncompressedSize = c.UncompressedSize;
            const int64_t before = image.Position();
            d.WriteRecord(image);
            // The descriptor must take exactly AbZipDataDescriptorSize bytes.
            EXPECT_EQ(image.Position() - before, AbZipDataDescriptorSize);
        }
        central.push_back(c);
    }
    TAbZipDirectoryFileFooter footer;
    // The directory starts right after the last local record and its data.
    footer.DirectoryOffset = static_cast<int32_t>(image.Position());
    for (const auto& c : central) c.WriteRecord(image);
    footer.DirectorySize = static_cast<uint32_t>(image.Position() - footer.DirectoryOffset);
    footer.EntriesOnDisk = footer.TotalEntries = static_cast<uint16_t>(central.size());
    footer.SetZipfileComment("written by the engine");
    footer.WriteRecord(image);

    const std::string path = kqtest::TempPath("ours.zip");
    {
        TFileStream out(path, fmCreate);
        image.SaveToStream(out);
    }
    const std::string described = kqtest::TempPath("ours.txt");
    ASSERT_EQ(RunFixtureScript("describe " + path + " " + described, described), "ok\n");
    const std::vector<TArchiveFacts> seen = [&] {
        // The describe output has no expect line, so one is put in front for ReadManifest to
        // attach the archive and entry lines to.
        std::string manifest = "expect ours.zip sfx=0\n" + Slurp(described);
        const std::string with = kqtest::TempPath("ours-manifest.txt");
        std::ofstream(with, std::ios::binary) << manifest;
        // The directory given only sets the path field, which is not used here.
        return ReadManifest(kqtest::ScratchDir(), with);
    }();
    ASSERT_EQ(seen.size(), 1u);
    const TArchiveFacts& a = seen[0];
    EXPECT_EQ(a.archive.values.at("testzip"), "ok");
    EXPECT_EQ(a.archive.Num("diroffset"), footer.DirectoryOffset);
    EXPECT_EQ(a.archive.Bytes("comment"), "written by the engine");
    ASSERT_EQ(a.entries.size(), central.size());
    for (size_t i = 0; i < central.size(); ++i) {
        // Compares the headers we wrote with zipfile's reading of them, so a field written in the
        // wrong place shows up as a mismatch.
        ExpectCentralMatches(central[i], a.entries[i], entries[i].name);
        EXPECT_EQ(a.entries[i].Num("lsig"), AbZipLocalFileHeaderSignature);
        EXPECT_EQ(a.entries[i].Bytes("lname"), entries[i].name);
    }
}

}  // namespace
