// Damaged tars: a header that is not sound refuses the whole archive,
// naming its offset and the entry before it, and the file stays as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TarTestSupport.h"
#include "archive/AbGzTyp.h"

using namespace kq;
using namespace ziptest;
using namespace tartest;

namespace {

// The archive refuses to load, and the file stays as it was.
void ExpectRefusedWhole(const std::string& path) {
    const std::string before = ReadAll(path);
    TAbTarArchive archive(path, fmOpenReadWrite | fmShareDenyNone);
    EXPECT_THROW(archive.Load(), EAbException);
    EXPECT_EQ(archive.Count(), 0);
    EXPECT_EQ(ReadAll(path), before);
}

// The load's refusal, which names the damaged header.
std::string RefusalOf(const std::string& path) {
    TAbTarArchive archive(path, fmOpenRead | fmShareDenyNone);
    try {
        archive.Load();
    } catch (const EAbException& e) {
        return e.Message();
    }
    return "loaded";
}

TEST(TarDamageTest, DamagedHeadersAreRefusedAsThePeersSayAndNamed) {
    // two.txt's size field says 1,028: its sum is stale.  The probe takes
    // the file for a tar by its magic; no entry, listing, extraction, test or
    // rename comes from it.  The same for 26 zero bytes before two.txt's
    // header: a block that begins with zeros ends nothing.
    const std::string afterOne = "Invalid Item: the tar header at byte 1024, after one.txt, is damaged ";
    const std::pair<const char*, std::string> fixtures[] = {
        {"stale-sum-gnu.tar", afterOne + "(its checksum does not match)"},
        {"zero-led-gnu.tar", afterOne + "(its checksum does not match)"}};
    for (const auto& [fixture, refusal] : fixtures) {
        SCOPED_TRACE(fixture);
        KQ_FIXTURE_IN(tar, "tar", fixture);
        TFileStream file(tar, fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(IsTarStream(file), 4);
        ExpectRefusedWhole(Copied(tar, "damaged"));
        EXPECT_EQ(RefusalOf(tar), refusal);
    }
    // The first header damaged the same way; a sound header that names
    // nothing after one that begins with zeros; a size no field holds.
    std::string first = Header("one.txt", "3 ") + Padded("one") + std::string(1024, '\0');
    std::memcpy(&first[124], "00000002004", 11);
    std::string negative(12, '\xff');
    const std::string one = Header("one.txt", "3 ") + Padded("one");
    const std::pair<std::string, std::string> crafted[] = {
        {first, "Invalid Item: the tar header at byte 0, the archive's first, is damaged (its checksum does not match)"},
        {one + Header("", "3 ") + Padded("two") + std::string(1024, '\0'),
         "Invalid Item: the tar header at byte 1024, after one.txt, is damaged (it names no entry)"},
        {one + Checksummed(Header("two.txt", "").replace(124, 12, negative)) + std::string(1024, '\0'),
         "Invalid Item: the tar header at byte 1024, after one.txt, is damaged (a size or a record in it cannot be "
         "read)"}};
    int n = 0;
    for (const auto& [bytes, refusal] : crafted) {
        SCOPED_TRACE(n);
        const std::string path = WriteTar("damaged-" + std::to_string(n++) + ".tar", bytes);
        ExpectRefusedWhole(path);
        EXPECT_EQ(RefusalOf(path), refusal);
    }
    // Zeros to the end, or to the end of a block, end the archive whatever
    // follows the first block of them.
    const std::string ended = WriteTar("ended.tar", one + std::string(512, '\0') + Header("after", "3 ") + Padded("x"));
    EXPECT_EQ(NamesOf(*OpenTar(ended)), std::set<std::string>{"one.txt"});
}

// A pax block whose records break their form before the path record (one
// without '=', a length that runs past its record's newline, one that stops
// short of it): the entry lists under its header's name, as GNU tar and
// bsdtar list it, and, as both report an error, its test and extraction
// fail, naming it as damaged; the entries around it read.  Zero bytes after
// the last record are no record: GNU tar and Python read such a block.
TEST(TarDamageTest, PaxBlocksWithMalformedRecordsNameTheirEntryAsDamaged) {
    const std::string path = PaxRecordText("path", "named-by-pax.txt");
    const struct {
        std::string records;
        bool damaged;
    } cases[] = {{"12 noequals\n" + path, true},
                 {"30 comment=x\n" + path, true},
                 {"9 comment=xyz\n" + path, true},
                 {path + std::string(7, '\0'), false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        char size[12];
        std::snprintf(size, sizeof size, "%o ", static_cast<unsigned>(c.records.size()));
        const std::string tar = WriteTar("paxbad" + std::to_string(n++) + ".tar",
                                         Header("first.txt", "3 ") + Padded("one") +
                                             Header("././@PaxHeader", size, 'x') + Padded(c.records) +
                                             Header("header-name.txt", "5 ") + Padded("hello") +
                                             Header("other.txt", "3 ") + Padded("abc") + std::string(1024, '\0'));
        const std::string name = c.damaged ? "header-name.txt" : "named-by-pax.txt";
        const std::string file = Quote(ExtractFileName(tar));
        ExpectHostCheckPasses({tar}, c.damaged ? "tar -tf " + file + " > listing 2> said || test $? = 2\n"
                                                 "grep -qx header-name.txt listing && test -s said\n"
                                                 "! bsdtar -tf " + file + " > /dev/null 2>&1\n"
                                               : "tar -tf " + file + " | grep -qx named-by-pax.txt\n");
        auto archive = OpenTar(tar);
        EXPECT_EQ(NamesOf(*archive), (std::set<std::string>{"first.txt", name, "other.txt"}));
        const std::string out = FreshDir("paxbad");
        std::vector<std::string> failed;
        archive->TestItem(0);
        archive->TestItem(2);
        EXPECT_EQ(DataOf(*archive, 2), "abc");
        if (!c.damaged) {
            archive->TestItem(1);
            EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
            EXPECT_EQ(ReadAll(Join(out, name)), "hello");
            continue;
        }
        const std::string damaged = "header-name.txt is damaged: its pax header cannot be read whole (a record in it "
                                    "is malformed), so its name, size or time may be wrong";
        ExpectFailsWith([&] { archive->TestItem(1); }, damaged, AbCode::InvalidStream);
        EXPECT_EQ(ExtractAllWithFolders(*archive, out, &failed), 1);
        EXPECT_EQ(failed, std::vector<std::string>{"header-name.txt: " + damaged});
        EXPECT_FALSE(FileExists(Join(out, "header-name.txt")));
        EXPECT_EQ(ReadAll(Join(out, "first.txt")), "one");
        EXPECT_EQ(ReadAll(Join(out, "other.txt")), "abc");
    }
}

// Tars GNU tar wrote and that were then cut short (make_tar_fixtures.py),
// bare and gzipped: bsdtar calls each truncated.  The archive names where it
// ends and after which entry, the entries before that list, test and
// extract, an entry whose data is cut fails its test and its extraction, and
// no change is taken, since a save would leave out what is cut off.
TEST(TarDamageTest, ACutTarIsNamedWhereItEndsAndTheEntriesBeforeItRead) {
    const struct {
        const char* file;
        std::set<std::string> listed;
        std::string cut;  // what the archive's words say after its path
    } cases[] = {
        {"cut-header.tar", {"a.txt", "sub/c.txt"}, "200 bytes into the tar header at byte 2048, after sub/c.txt"},
        {"cut-header.tgz", {"a.txt", "sub/c.txt"}, "200 bytes into the tar header at byte 2048, after sub/c.txt"},
        {"cut-data.tar", {"a.txt", "sub/c.txt", "b.bin"}, "30000 bytes into the 70144 bytes of data blocks of b.bin"},
        {"cut-data.tgz", {"a.txt", "sub/c.txt", "b.bin"}, "30000 bytes into the 70144 bytes of data blocks of b.bin"},
        {"cut-tail.tar", {"a.txt", "sub/c.txt", "b.bin"}, "300 bytes into the tar header at byte 72704, after b.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        KQ_FIXTURE_IN(fixture, "tar", c.file);
        const std::string copy = Copied(fixture, "cut");
        const std::string before = ReadAll(copy);
        std::unique_ptr<TAbTarArchive> archive;
        if (std::string(c.file).find(".tgz") != std::string::npos) {
            auto gzip = std::make_unique<TAbGzipArchive>(copy, fmOpenReadWrite | fmShareDenyNone);
            gzip->IsGzippedTar = true;
            gzip->SetTarAutoHandle(true);
            gzip->Load();
            archive = std::move(gzip);
        } else {
            archive = OpenTar(copy);
        }
        EXPECT_EQ(NamesOf(*archive), c.listed);
        const std::string words = copy + " is cut short: the archive ends " + c.cut +
                                  ". The entries before that are listed; what the file held after it is not there.";
        EXPECT_EQ(archive->CutShortText(), words);
        const std::string out = FreshDir("cut-out");
        std::vector<std::string> failed;
        const bool dataCut = std::string(c.file).find("cut-data") == 0;
        EXPECT_EQ(ExtractAllWithFolders(*archive, out, &failed), dataCut ? 1 : 0);
        for (const char* name : {"a.txt", "sub/c.txt"}) EXPECT_EQ(ReadAll(Join(out, name)), ReadAll(Source(name)));
        for (int i = 0; i < archive->Count(); ++i) {
            TAbArchiveItem& item = *archive->ItemTable->ItemAt(i);
            if (dataCut && item.StoredName() == "b.bin") {
                const std::string cutShort = "b.bin is cut short: the archive ends 30000 bytes into its 70001 (the "
                                             "rest may be on the next volume)";
                EXPECT_EQ(failed, std::vector<std::string>{"b.bin: " + cutShort});
                ExpectFailsWith([&] { archive->TestItem(i); }, cutShort, AbCode::ReadError);
                EXPECT_FALSE(FileExists(Join(out, "b.bin")));
                continue;
            }
            archive->TestItem(i);
        }
        ExpectFailsWith([&] { archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed.txt"); },
                        words + " A save would leave out what was cut off: the archive takes no change.", 0);
        ExpectFailsWith([&] { archive->DeleteItemAt(0); },
                        words + " A save would leave out what was cut off: the archive takes no change.", 0);
        archive->Save();
        EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), "a.txt");
        EXPECT_TRUE(ReadAll(copy) == before);
    }
    // GNU tar's old sparse header, cut in the first block that goes on with
    // its map.
    KQ_FIXTURE_IN(sparse, "tar", "sparse-gnu.tar");
    int64_t header = -1;
    {
        auto whole = OpenTar(sparse);
        header = static_cast<TAbTarItem*>(whole->ItemTable->ItemAt(IndexOf(*whole, "sparse/many.bin")))->HeaderPosition();
    }
    const std::string cutMap = WriteTar("cut-map.tar", ReadAll(sparse).substr(0, static_cast<size_t>(header + 612)));
    auto cutSparse = OpenTar(cutMap);
    EXPECT_EQ(NamesOf(*cutSparse), (std::set<std::string>{"sparse/runs.bin", "sparse/hole.bin"}));
    EXPECT_EQ(cutSparse->CutShortText(),
              cutMap + " is cut short: the archive ends 100 bytes into the sparse map block at byte " +
                  std::to_string(header + 512) + " of the header at byte " + std::to_string(header) +
                  ", after sparse/hole.bin. The entries before that are listed; what the file held after it is not "
                  "there.");
    // Whole archives name nothing, with their end blocks or without.
    KQ_FIXTURE_IN(whole, "tar", "gnu.tar");
    EXPECT_EQ(OpenTar(whole)->CutShortText(), "");
    const std::string unended = WriteTar("unended.tar", Header("one.txt", "3 ") + Padded("one"));
    EXPECT_EQ(OpenTar(unended)->CutShortText(), "");
}

}  // namespace
