// Tar entries beyond regular files as GNU tar, bsdtar and Python read them:
// folders, hard links and their chains, sparse files, symbolic links,
// devices and FIFOs, incremental dumps, entries past 2 GiB; saves that keep
// every block they do not change and never leave a hard link without its
// file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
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

TEST(TarKindsTest, FoldersAndHardLinksExtractAsGnuTarMakesThem) {
    for (const char* file : {"kinds-gnu.tar", "kinds-posix.tar"}) {
        SCOPED_TRACE(file);
        KQ_FIXTURE_IN(tar, "tar", file);
        auto archive = OpenTar(tar);
        // The symbolic link and the pipe are listed, tested and named as
        // not made.
        EXPECT_EQ(NamesOf(*archive), (std::set<std::string>{"kinds/", "kinds/empty/", "kinds/first.txt",
                                                             "kinds/hard.txt", "kinds/last.txt", "kinds/sym.txt",
                                                             "kinds/pipe"}));
        for (int i = 0; i < archive->Count(); ++i) archive->TestItem(i);
        const std::string linked = ReadAll(Source("kinds/first.txt"));
        EXPECT_EQ(DataOf(*archive, IndexOf(*archive, "kinds/first.txt")), linked);
        const std::string out = FreshDir("kinds");
        std::vector<std::string> failed;
        EXPECT_EQ(ExtractAllWithFolders(*archive, out, &failed), 2);
        EXPECT_EQ(std::set<std::string>(failed.begin(), failed.end()),
                  (std::set<std::string>{
                      "kinds/sym.txt: kinds/sym.txt is a symbolic link to first.txt, which this program does not make",
                      "kinds/pipe: kinds/pipe is a FIFO (a named pipe), which this program does not make"}));
        EXPECT_TRUE(DirectoryExists(Join(out, "kinds/empty")));
        EXPECT_EQ(ReadAll(Join(out, "kinds/first.txt")), linked);
        EXPECT_EQ(ReadAll(Join(out, "kinds/hard.txt")), linked);
        EXPECT_EQ(ReadAll(Join(out, "kinds/last.txt")), ReadAll(Source("kinds/last.txt")));
        EXPECT_FALSE(FileExists(Join(out, "kinds/sym.txt")));
        EXPECT_FALSE(FileExists(Join(out, "kinds/pipe")));
    }
}

TEST(TarKindsTest, HardLinksToWhatTheArchiveDoesNotHoldBeforeThemFail) {
    // Link names outside the archive (an absolute path, a climb out of the
    // target) are never looked for on disk; a link to a later entry has
    // nothing to copy yet.
    auto link = [](const std::string& name, const std::string& target) {
        std::string block = Header(name, "0 ", '1');
        std::memcpy(&block[157], target.data(), target.size());
        return Checksummed(block);
    };
    const std::string path = WriteTar("links.tar", link("abs", "/etc/hostname") + link("climb", "../../secret") +
                                                       link("ahead", "later") + Header("later", "3 ") + Padded("abc") +
                                                       link("fine", "later") + std::string(1024, '\0'));
    auto archive = OpenTar(path);
    ASSERT_EQ(archive->Count(), 5);
    const std::string out = FreshDir("links");
    std::vector<std::pair<std::string, int32_t>> failures;
    archive->SetBaseDirectory(out);
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                        int32_t code) { failures.emplace_back(item->StoredName(), code); };
    // A file of the failing link's name stays as it was.
    WriteAll(Join(out, "climb"), "before");
    for (int i = 0; i < archive->Count(); ++i) archive->ExtractItemAt(i, "");
    EXPECT_EQ(failures, (std::vector<std::pair<std::string, int32_t>>{
                            {"abs", AbCode::FileNotFound}, {"climb", AbCode::FileNotFound}, {"ahead", AbCode::FileNotFound}}));
    EXPECT_EQ(ReadAll(Join(out, "climb")), "before");
    for (const char* name : {"abs", "ahead"}) EXPECT_FALSE(FileExists(Join(out, name))) << name;
    for (const char* name : {"abs", "climb", "ahead"}) {
        EXPECT_THROW(archive->TestItem(IndexOf(*archive, name)), EAbException) << name;
    }
    EXPECT_EQ(ReadAll(Join(out, "fine")), "abc");
}

// GNU tar's sparse forms: old GNU ('S', many.bin's map going on in extension
// blocks) and pax 0.0, 0.1 and 1.0.
const char* const SparseFixtures[] = {"sparse-gnu.tar", "sparse-0.0.tar", "sparse-0.1.tar", "sparse-1.0.tar"};

TEST(TarKindsTest, SparseFilesExtractWithTheirHolesUnderTheirRealNames) {
    const std::vector<std::string> names{"sparse/runs.bin", "sparse/hole.bin", "sparse/many.bin", "sparse/after.txt"};
    for (const char* file : SparseFixtures) {
        SCOPED_TRACE(file);
        KQ_FIXTURE_IN(tar, "tar", file);
        auto archive = OpenTar(tar);
        ASSERT_EQ(archive->Count(), 4);
        for (int i = 0; i < 4; ++i) {
            TAbArchiveItem& item = *archive->ItemTable->ItemAt(i);
            EXPECT_EQ(item.StoredName(), names[static_cast<size_t>(i)]);
            EXPECT_EQ(item.UncompressedSize(), static_cast<int32_t>(FileSizeOf(Source(names[static_cast<size_t>(i)]))));
            archive->TestItem(i);
            EXPECT_TRUE(DataOf(*archive, i) == ReadAll(Source(item.StoredName()))) << item.StoredName();
        }
        const std::string out = FreshDir("sparse");
        EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
        for (const std::string& name : names) EXPECT_TRUE(ReadAll(Join(out, name)) == ReadAll(Source(name))) << name;
    }
}

TEST(TarKindsTest, SparseMapsThatDoNotFitTheirDataAreNamedInTheFailures) {
    // pax 0.1 maps: a run past the file's end, runs out of order, runs that
    // add up to more than is stored.
    const std::string maps[] = {"0,512,2000,512", "512,512,0,512", "0,1024"};
    std::string bytes;
    int n = 0;
    for (const std::string& map : maps) {
        const std::string name = "bad" + std::to_string(n++);
        std::string records = PaxBlock("GNU.sparse.map", map);
        // One block of pax data: both records in it.
        std::string data = records.substr(512);
        data = data.substr(0, data.find('\n') + 1);
        std::string more = PaxBlock("GNU.sparse.size", "1024").substr(512);
        data += more.substr(0, more.find('\n') + 1);
        char size[12];
        std::snprintf(size, sizeof size, "%o ", static_cast<unsigned>(data.size()));
        bytes += Header("././@PaxHeader", size, 'x') + Padded(data) + Header(name, "1750 ") + Padded(std::string(1000, 's'));
    }
    const std::string path = WriteTar("badmaps.tar", bytes + std::string(1024, '\0'));
    auto archive = OpenTar(path);
    ASSERT_EQ(archive->Count(), 3);
    const std::string out = FreshDir("badmaps");
    archive->SetBaseDirectory(out);
    std::vector<int32_t> codes;
    archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem*, TAbProcessType, TAbErrorClass, int32_t code) {
        codes.push_back(code);
    };
    // An existing file of the first one's name stays as it was.
    WriteAll(Join(out, "bad0"), "before");
    const std::string why[] = {"has runs out of order or outside the file", "has runs out of order or outside the file",
                               "does not match the stored data"};
    for (int i = 0; i < archive->Count(); ++i) {
        archive->ExtractItemAt(i, "");
        ExpectFailsWith([&] { archive->TestItem(i); }, "bad" + std::to_string(i) + ": Sparse file map " + why[i],
                        AbCode::InvalidStream);
        if (i > 0) {
            EXPECT_FALSE(FileExists(Join(out, "bad" + std::to_string(i))));
        }
    }
    EXPECT_EQ(ReadAll(Join(out, "bad0")), "before");
    EXPECT_EQ(codes, std::vector<int32_t>(3, AbCode::InvalidStream));
}

// One save: a delete and a rename, and what GNU tar must find afterwards.
const struct KeptBlocksCase {
    const char* file;
    const char* deleted;
    const char* renamed;
    std::string newName;
    std::string afterExtract;  // run in GNU tar's extraction
} KeptBlocksCases[] = {
    // The long name of a renamed file goes whole into a long-name block
    // ('L' for GNU headers, a pax path for POSIX ones), however its first
    // 99 characters end.
    {"kinds-gnu.tar", "kinds/last.txt", "kinds/first.txt", "kinds/" + std::string(92, 'x') + "/tail.txt",
     "test -d kinds/empty && test -L kinds/sym.txt && test -p kinds/pipe\n"},
    {"kinds-posix.tar", "kinds/empty/", "kinds/last.txt", "kinds/" + std::string(92, 'y') + "/tail.txt",
     "test -L kinds/sym.txt && test -p kinds/pipe && cmp kinds/hard.txt kinds/first.txt\n"},
    {"gnu.tar", "b.bin", "a.txt", std::string(98, 'g') + "/" + std::string(20, 'h'), ""},
    {"posix.tar", "b.bin", "a.txt", std::string(98, 'p') + "/" + std::string(20, 'q'), ""},
    // The pax global header is the archive's, not its first entry's.
    {"git-archive.tar", "one.txt", "two.txt", "deux.txt", "printf 'second entry\\n' | cmp - deux.txt\n"},
    {"sparse-gnu.tar", "sparse/hole.bin", "sparse/runs.bin", "sparse/renamed.bin",
     "cmp sparse/renamed.bin \"$FIXTURES/tar/src/sparse/runs.bin\"\n"},
    {"sparse-0.1.tar", "sparse/after.txt", "sparse/runs.bin", "sparse/renamed.bin",
     "cmp sparse/renamed.bin \"$FIXTURES/tar/src/sparse/runs.bin\"\n"},
    {"sparse-1.0.tar", "sparse/after.txt", "sparse/hole.bin", "sparse/" + std::string(120, 'r') + ".bin",
     "cmp sparse/" + std::string(120, 'r') + ".bin \"$FIXTURES/tar/src/sparse/hole.bin\"\n"},
};

TEST(TarKindsTest, SavesKeepEveryBlockTheyDoNotChange) {
    for (const KeptBlocksCase& c : KeptBlocksCases) {
        SCOPED_TRACE(c.file);
        KQ_FIXTURE_IN(tar, "tar", c.file);
        const std::string copy = Copied(tar, "kept");
        {
            auto archive = OpenTar(copy);
            const int renamed = IndexOf(*archive, c.renamed);
            const std::string data = DataOf(*archive, renamed);
            archive->DeleteItemAt(IndexOf(*archive, c.deleted));
            archive->MoveItem(archive->ItemTable->ItemAt(renamed), c.newName);
            archive->Save();
            EXPECT_TRUE(DataOf(*archive, IndexOf(*archive, c.newName)) == data);
        }
        auto reloaded = OpenTar(copy);
        EXPECT_GE(reloaded->ItemTable->Find(c.newName), 0);
        EXPECT_LT(reloaded->ItemTable->Find(c.deleted), 0);
        std::string after = c.afterExtract;
        if (std::string(c.file) == "git-archive.tar") {
            after += "cd .. && git get-tar-commit-id < " + Quote(ExtractFileName(copy)) +
                     " > saved-id && git get-tar-commit-id < \"$FIXTURES/tar/git-archive.tar\" > id && "
                     "test -s id && cmp id saved-id\n";
        }
        ExpectSavedTarPasses(copy, c.file,
                             " --deleted " + Quote(c.deleted) + " --renamed " + Quote(std::string(c.renamed) + "=" + c.newName),
                             "test -f " + Quote(c.newName) + " && test ! -e " + Quote(c.deleted) + "\n" + after);
    }
}

TEST(TarKindsTest, ReplaceFreshenAndAddAreRefusedOnTarAndGzip) {
    KQ_FIXTURE_IN(tar, "tar", "gnu.tar");
    KQ_FIXTURE_IN(tgz, "gzip", "both.tgz");
    KQ_FIXTURE_IN(gz, "gzip", "named.gz");
    struct Opened {
        std::string copy;
        std::function<std::unique_ptr<TAbArchive>(const std::string&)> open;
    };
    auto gzip = [](bool tarView) {
        return [tarView](const std::string& path) -> std::unique_ptr<TAbArchive> {
            auto archive = std::make_unique<TAbGzipArchive>(path, fmOpenReadWrite | fmShareDenyNone);
            archive->IsGzippedTar = tarView;
            archive->SetTarAutoHandle(tarView);
            archive->Load();
            return archive;
        };
    };
    const Opened cases[] = {{Copied(tar, "refused-tar"), [](const std::string& p) -> std::unique_ptr<TAbArchive> { return OpenTar(p); }},
                            {Copied(tgz, "refused-tgz"), gzip(true)},
                            {Copied(gz, "refused-gz"), gzip(false)}};
    for (const Opened& c : cases) {
        SCOPED_TRACE(c.copy);
        const std::string before = ReadAll(c.copy);
        {
            auto archive = c.open(c.copy);
            const int count = archive->Count();
            ASSERT_GT(count, 0);
            archive->ItemTable->ItemAt(0)->SetSourcePath(c.copy);
            // As an add is: the save could write none of them.
            const std::function<void()> actions[] = {[&] { archive->ReplaceItemAt(0); },
                                                     [&] { archive->FreshenItemAt(0); },
                                                     [&] { archive->AddItem(archive->NewItem(c.copy + ".new")); }};
            for (const auto& action : actions) {
                try {
                    action();
                    ADD_FAILURE() << "not refused";
                } catch (const EAbException& e) {
                    EXPECT_EQ(e.ErrorCode, AbCode::NoInsertionSupport);
                    EXPECT_EQ(e.Message(), "Cannot insert file - no insertion support provided");
                }
            }
            EXPECT_EQ(archive->ItemTable->ItemAt(0)->PendingAction, iaNone);
            EXPECT_FALSE(archive->Modified);
            archive->Save();
            EXPECT_EQ(archive->Count(), count);
        }
        EXPECT_EQ(ReadAll(c.copy), before);
    }
}

TEST(TarKindsTest, AHardLinkHoldsNoDataWhateverItsSizeField) {
    // sized.txt's size field says 321, and no data follows it: GNU tar and
    // Python list the file after it, test and extraction find it whole.
    KQ_FIXTURE_IN(tar, "tar", "sized-link-gnu.tar");
    auto archive = OpenTar(tar);
    ASSERT_EQ(archive->Count(), 3);
    for (int i = 0; i < 3; ++i) archive->TestItem(i);
    const std::string linked = "the file the link names\n";
    EXPECT_EQ(DataOf(*archive, IndexOf(*archive, "sized.txt")), linked);
    const std::string out = FreshDir("sized");
    EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
    EXPECT_EQ(ReadAll(Join(out, "sized.txt")), linked);
    EXPECT_EQ(ReadAll(Join(out, "after.txt")), "after the link\n");
}

TEST(TarKindsTest, LinksDevicesAndFifosAreListedTestedAndNamedAsNotMade) {
    // A symbolic link whose target stands in a pax record, two devices, a
    // FIFO and a hard link to the symbolic link, between two files; a file
    // of the user's where the link would go stays as it was.
    auto linkTo = [](const std::string& name, char type, const std::string& target) {
        std::string block = Header(name, "0 ", type);
        std::memcpy(&block[157], target.data(), target.size());
        return Checksummed(block);
    };
    const std::string bytes = Header("a.txt", "3 ") + Padded("abc") + PaxBlock("linkpath", "dir/" + std::string(120, 't')) +
                              linkTo("sym", '2', "ignored") + Header("tty", "0 ", '3') + Header("disk", "0 ", '4') +
                              Header("pipe", "0 ", '6') + linkTo("hard", '1', "sym") + Header("z.txt", "2 ") +
                              Padded("zz") + std::string(1024, '\0');
    auto archive = OpenTar(WriteTar("kinds.tar", bytes));
    EXPECT_EQ(NamesOf(*archive), (std::set<std::string>{"a.txt", "sym", "tty", "disk", "pipe", "hard", "z.txt"}));
    for (int i = 0; i < archive->Count(); ++i) archive->TestItem(i);
    const std::string out = FreshDir("notmade");
    WriteAll(Join(out, "sym"), "mine");
    std::vector<std::string> failed;
    EXPECT_EQ(ExtractAllWithFolders(*archive, out, &failed), 5);
    const std::string notMade = ", which this program does not make";
    EXPECT_EQ(failed, (std::vector<std::string>{"sym: sym is a symbolic link to dir/" + std::string(120, 't') + notMade,
                                                "tty: tty is a character device" + notMade,
                                                "disk: disk is a block device" + notMade,
                                                "pipe: pipe is a FIFO (a named pipe)" + notMade,
                                                "hard: hard is a hard link to sym, a symbolic link to dir/" +
                                                    std::string(120, 't') + notMade}));
    EXPECT_EQ(ReadAll(Join(out, "sym")), "mine");
    for (const char* name : {"tty", "disk", "pipe", "hard"}) EXPECT_FALSE(FileExists(Join(out, name))) << name;
    EXPECT_EQ(ReadAll(Join(out, "a.txt")), "abc");
    EXPECT_EQ(ReadAll(Join(out, "z.txt")), "zz");
    // A save keeps them byte for byte, and a delete takes one with the pax
    // block that names its target.
    const std::string copy = WriteTar("kinds-saved.tar", bytes);
    {
        auto saved = OpenTar(copy);
        saved->DeleteItemAt(IndexOf(*saved, "tty"));
        saved->Save();
    }
    const size_t tty = bytes.find(Header("tty", "0 ", '3'));
    EXPECT_TRUE(ReadAll(copy) == bytes.substr(0, tty) + bytes.substr(tty + 512));
    auto again = OpenTar(copy);
    EXPECT_EQ(NamesOf(*again), (std::set<std::string>{"a.txt", "sym", "disk", "pipe", "hard", "z.txt"}));
}

TEST(TarKindsTest, HardLinksNamingTheirFileOtherwiseFindIt) {
    // "./dot/a.txt" stored, named "dot/a.txt" and "dot//a.txt" by the links.
    KQ_FIXTURE_IN(tar, "tar", "dot-links.tar");
    auto archive = OpenTar(tar);
    ASSERT_EQ(archive->Count(), 3);
    const std::string data = "the file the links name\n";
    for (int i = 0; i < 3; ++i) {
        archive->TestItem(i);
        EXPECT_EQ(DataOf(*archive, i), data) << i;
    }
    const std::string out = FreshDir("dot");
    EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
    for (const char* name : {"dot/a.txt", "dot/b.txt", "dot/c.txt"}) EXPECT_EQ(ReadAll(Join(out, name)), data) << name;
}

// GNU tar, bsdtar and Python extract the saved copy; then check runs in
// each one's folder.
void ExpectThePeersExtract(const std::string& copy, const std::string& check) {
    const std::string file = Quote(ExtractFileName(copy));
    ExpectHostCheckPasses({copy}, "mkdir g b p\n"
                                  "(cd g && tar -xf ../" + file + " && " + check + ")\n"
                                  "(cd b && bsdtar -xf ../" + file + " && " + check + ")\n"
                                  "python3 -c 'import sys, tarfile; tarfile.open(sys.argv[1]).extractall(\"p\", filter=\"tar\")' " +
                                      file + "\n"
                                  "(cd p && " + check + ")\n");
}

TEST(TarKindsTest, ASaveNeverLeavesAHardLinkWithoutItsFile) {
    for (const char* fixture : {"kinds-gnu.tar", "kinds-posix.tar"}) {
        SCOPED_TRACE(fixture);
        KQ_FIXTURE_IN(tar, "tar", fixture);
        const std::string copy = Copied(tar, "linked");
        const std::string before = ReadAll(copy);
        // Which of the two names holds the data is up to the order GNU tar
        // read the folder in.
        std::string file, link;
        {
            auto archive = OpenTar(copy);
            const int first = IndexOf(*archive, "kinds/first.txt");
            const bool firstIsLink =
                static_cast<TAbTarItem*>(archive->ItemTable->ItemAt(first))->Kind() == TAbTarKind::HardLink;
            file = firstIsLink ? "kinds/hard.txt" : "kinds/first.txt";
            link = firstIsLink ? "kinds/first.txt" : "kinds/hard.txt";
            EXPECT_EQ(static_cast<TAbTarItem*>(archive->ItemTable->ItemAt(IndexOf(*archive, file)))->Kind(),
                      TAbTarKind::File);
        }
        // The file the link names goes or changes its name: refused, naming
        // the link, and the archive file stays as it was.
        const std::string refusals[] = {"Cannot delete " + file + ": the hard link " + link + " names it",
                                        "Cannot rename " + file + ": the hard link " + link + " names it"};
        for (int rename = 0; rename < 2; ++rename) {
            auto archive = OpenTar(copy);
            const int index = IndexOf(*archive, file);
            if (rename)
                archive->MoveItem(archive->ItemTable->ItemAt(index), "kinds/moved.txt");
            else
                archive->DeleteItemAt(index);
            ExpectFailsWith([&] { archive->Save(); }, refusals[rename], 0);
            EXPECT_TRUE(ReadAll(copy) == before);
        }
        // The link renamed, then deleted with its file: saved, and the peers
        // read it.
        {
            auto archive = OpenTar(copy);
            archive->MoveItem(archive->ItemTable->ItemAt(IndexOf(*archive, link)), "kinds/link2.txt");
            archive->Save();
        }
        ExpectThePeersExtract(copy, "cmp kinds/link2.txt " + file);
        {
            auto archive = OpenTar(copy);
            archive->DeleteItemAt(IndexOf(*archive, file));
            archive->DeleteItemAt(IndexOf(*archive, "kinds/link2.txt"));
            archive->Save();
            // The folders, last.txt, the symbolic link and the pipe.
            EXPECT_EQ(archive->Count(), 5);
        }
        ExpectThePeersExtract(copy, "test ! -e " + file + " && test ! -e kinds/link2.txt && test -f kinds/last.txt");
    }
}

TEST(TarKindsTest, LinkNamesCompareAsPathsAndChainsKeepTheirLinks) {
    const std::pair<const char*, const char*> keys[] = {
        {"./a.txt", "a.txt"}, {"dot//a.txt", "dot/a.txt"}, {"d/./e/", "d/e"}, {"/abs", "/abs"}, {".//./x", "x"}};
    for (const auto& [name, key] : keys) EXPECT_EQ(TarLinkKey(name), key) << name;
    // c names b, which names a: b may not go while c stays, nor a while b
    // does; a rename of c is no link's business.
    auto link = [](const std::string& name, const std::string& target) {
        std::string block = Header(name, "0 ", '1');
        std::memcpy(&block[157], target.data(), target.size());
        return Checksummed(block);
    };
    const std::string path = WriteTar("chain.tar", Header("a", "3 ") + Padded("abc") + link("b", "./a") +
                                                       link("c", "b") + std::string(1024, '\0'));
    const std::string before = ReadAll(path);
    const struct {
        const char* deleted;
        const char* refusal;
    } cases[] = {{"b", "Cannot delete b: the hard link c names it"}, {"a", "Cannot delete a: the hard link b names it"}};
    for (const auto& c : cases) {
        auto archive = OpenTar(path);
        archive->DeleteItemAt(IndexOf(*archive, c.deleted));
        ExpectFailsWith([&] { archive->Save(); }, c.refusal, 0);
        EXPECT_TRUE(ReadAll(path) == before);
    }
    auto archive = OpenTar(path);
    archive->MoveItem(archive->ItemTable->ItemAt(2), "c2");
    archive->Save();
    EXPECT_EQ(DataOf(*OpenTar(path), 2), "abc");
}

TEST(TarKindsTest, IncrementalDumpsMakeTheirFolders) {
    KQ_FIXTURE_IN(tar, "tar", "incremental.tar");
    auto archive = OpenTar(tar);
    EXPECT_EQ(NamesOf(*archive), (std::set<std::string>{"incr/", "incr/empty/", "incr/sub/", "incr/sub/f.txt"}));
    const std::string out = FreshDir("incremental");
    EXPECT_EQ(ExtractAllWithFolders(*archive, out), 0);
    EXPECT_TRUE(DirectoryExists(Join(out, "incr/empty")));
    EXPECT_EQ(ReadAll(Join(out, "incr/sub/f.txt")), ReadAll(Source("incr/sub/f.txt")));
}

// A save whose new tar would pass 2 GiB is refused before a byte of it is
// written, naming the limit and the entry where it would pass; the file and
// the list stay.  One that leaves the large entry out is saved, reading
// past 2 GiB in the old file.
TEST(TarKindsTest, ASaveThatWouldPassTwoGiBIsRefusedBeforeAnythingIsWritten) {
    KQ_FIXTURE_IN(tar, "tar", "big-octal.tar");
    // A second name, not a copy of its holes: the save that succeeds puts a
    // new file under this name and leaves the fixture.
    const std::string copy = Join(FreshDir("bigsave"), "big.tar");
    ASSERT_TRUE(MakeHardLink(tar, copy));
    const int64_t size = FileSizeOf(copy);
    for (const char* change : {"rename", "delete"}) {
        SCOPED_TRACE(change);
        auto archive = OpenTar(copy);
        if (std::string(change) == "rename")
            archive->MoveItem(archive->ItemTable->ItemAt(2), "after-renamed.txt");
        else
            archive->DeleteItemAt(0);
        try {
            archive->Save();
            ADD_FAILURE() << "saved";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.Message(), copy + " would pass 2 GiB at big.bin, which this program cannot save; nothing "
                                          "was changed.");
        }
        EXPECT_EQ(NamesOf(*archive), (std::set<std::string>{"small.txt", "big.bin", "after.txt"}));
        EXPECT_FALSE(archive->Modified);
        EXPECT_EQ(FileSizeOf(copy), size);
    }
    {
        auto archive = OpenTar(copy);
        archive->DeleteItemAt(1);
        archive->Save();
    }
    auto archive = OpenTar(copy);
    ASSERT_EQ(archive->Count(), 2);
    EXPECT_EQ(DataOf(*archive, 0), "before the big one\n");
    EXPECT_EQ(DataOf(*archive, 1), "after the big one\n");
    EXPECT_EQ(FileSizeOf(copy), 4 * 512 + 1024);
}

TEST(TarKindsTest, ARenameWinsOverAGlobalPath) {
    // The pax global header's path names the entry; the rename goes into the
    // entry's own record, the global block stays byte for byte.
    KQ_FIXTURE_IN(tar, "tar", "global-path.tar");
    const std::string copy = Copied(tar, "global");
    {
        auto archive = OpenTar(copy);
        ASSERT_EQ(archive->Count(), 1);
        EXPECT_EQ(archive->ItemTable->ItemAt(0)->StoredName(), "named.txt");
        archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed.txt");
        archive->Save();
    }
    auto reloaded = OpenTar(copy);
    ASSERT_EQ(reloaded->Count(), 1);
    EXPECT_EQ(reloaded->ItemTable->ItemAt(0)->StoredName(), "renamed.txt");
    EXPECT_EQ(DataOf(*reloaded, 0), "named by the global header\n");
    ExpectSavedTarPasses(copy, "global-path.tar", " --renamed named.txt=renamed.txt",
                         "printf 'named by the global header\\n' | cmp - renamed.txt\n");
}

TEST(TarKindsTest, MembersBeyondTwoGiBAreNamedAndTheOthersRead) {
    // 2.5 GiB in an octal field, 9 GiB in the base-256 form (holes on the
    // host: nothing of them is read), and GNU tar's sparse file of 9 GiB,
    // whose map and real size are in the base-256 form: each listed with
    // the size it makes, not what it stores.
    for (const char* fixture : {"big-octal.tar", "big-base256.tar", "big-sparse-gnu.tar"}) {
        SCOPED_TRACE(fixture);
        KQ_FIXTURE_IN(tar, "tar", fixture);
        auto archive = OpenTar(tar);
        ASSERT_EQ(archive->Count(), 3);
        EXPECT_EQ(archive->ItemTable->ItemAt(1)->StoredName(), "big.bin");
        EXPECT_EQ(archive->ItemTable->ItemAt(1)->UncompressedSize(), 0x7FFFFFFF);
        ExpectFailsWith([&] { archive->TestItem(1); }, TooLargeText("big.bin"), AbCode::NoExtractionSupport);
        const std::string out = FreshDir("big");
        std::vector<std::pair<std::string, int32_t>> failures;
        archive->SetBaseDirectory(out);
        archive->OnProcessItemFailure = [&](TAbArchive*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                            int32_t code) { failures.emplace_back(item->StoredName(), code); };
        for (int i = 0; i < 3; ++i) archive->ExtractItemAt(i, "");
        EXPECT_EQ(failures, (std::vector<std::pair<std::string, int32_t>>{{"big.bin", AbCode::NoExtractionSupport}}));
        EXPECT_FALSE(FileExists(Join(out, "big.bin")));
        EXPECT_EQ(ReadAll(Join(out, "small.txt")), "before the big one\n");
        EXPECT_EQ(ReadAll(Join(out, "after.txt")), "after the big one\n");
        archive->TestItem(2);
    }
    // A sparse file of 3 GiB from 512 stored bytes.
    const std::string records =
        PaxRecordText("GNU.sparse.size", "3221225472") + PaxRecordText("GNU.sparse.map", "3221224960,512");
    char size[12];
    std::snprintf(size, sizeof size, "%o ", static_cast<unsigned>(records.size()));
    const std::string sparse = WriteTar("big-sparse.tar", Header("././@PaxHeader", size, 'x') + Padded(records) +
                                                              Header("huge.bin", "1000 ") + Padded(std::string(512, 'h')) +
                                                              std::string(1024, '\0'));
    auto archive = OpenTar(sparse);
    ASSERT_EQ(archive->Count(), 1);
    ExpectFailsWith([&] { archive->TestItem(0); }, TooLargeText("huge.bin"), AbCode::NoExtractionSupport);
}

TEST(TarKindsTest, TheEntryAVolumeCutsIsNamedWithWhatIsMissing) {
    // The first volume of a set GNU tar wrote with -M: cut.bin's 20,000 bytes
    // go on in the next volume.
    KQ_FIXTURE_IN(tar, "tar", "first-volume.tar");
    auto archive = OpenTar(tar);
    ASSERT_EQ(archive->Count(), 2);
    EXPECT_EQ(DataOf(*archive, 0), ReadAll(Source("one.txt")));
    const int64_t held = FileSizeOf(tar) - 3 * 512;  // after one.txt's two blocks and cut.bin's header
    ExpectFailsWith([&] { archive->TestItem(1); },
                    "cut.bin is cut short: the archive ends " + std::to_string(held) +
                        " bytes into its 20000 (the rest may be on the next volume)",
                    AbCode::ReadError);
}

}  // namespace
