// The tar container over archives that GNU tar (gnu, ustar and posix
// formats), Python's tarfile and bsdtar write on the host: listing,
// byte-exact extraction of the sample tree, and delete and rename saves
// checked block by block and read by GNU tar.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TarTestSupport.h"

using namespace kq;
using namespace ziptest;
using namespace tartest;

namespace {

TEST(TarPeersTest, ListsExtractsAndTestsTheFilesAndFoldersOfEveryFormat) {
    for (const TarFormat& format : Formats) {
        SCOPED_TRACE(format.file);
        KQ_FIXTURE_IN(tar, "tar", format.file);
        auto archive = OpenTar(tar);
        EXPECT_EQ(NamesOf(*archive), SampleNames(format));
        for (int i = 0; i < archive->Count(); ++i) {
            TAbArchiveItem& item = *archive->ItemTable->ItemAt(i);
            archive->TestItem(i);
            if (IsFolderEntryName(item.StoredName())) {
                EXPECT_EQ(DataOf(*archive, i), "");
                continue;
            }
            if (item.StoredName() == SymbolicLink) continue;
            EXPECT_EQ(DataOf(*archive, i), ReadAll(Source(item.StoredName())));
            EXPECT_EQ(item.UncompressedSize(), static_cast<int32_t>(FileSizeOf(Source(item.StoredName()))));
        }
        // To files below a base folder, with the stored folders.
        const std::string out = FreshDir("out");
        std::vector<std::string> failed;
        EXPECT_EQ(ExtractAllWithFolders(*archive, out, &failed), 1);
        EXPECT_EQ(failed, std::vector<std::string>{"link.txt: link.txt is a symbolic link to a.txt, which this "
                                                   "program does not make"});
        for (const std::string& name : SampleNames(format)) {
            if (name == SymbolicLink) continue;
            if (IsFolderEntryName(name))
                EXPECT_TRUE(DirectoryExists(Join(out, name.substr(0, name.size() - 1)))) << name;
            else
                EXPECT_EQ(ReadAll(Join(out, name)), ReadAll(Source(name))) << name;
        }
        EXPECT_FALSE(FileExists(Join(out, "link.txt")));  // never made, never followed
    }
}

TEST(TarPeersTest, EmptyArchivesOfThePeersLoadWithNoEntries) {
    for (const char* file : {"empty-gnu.tar", "empty-python.tar"}) {
        SCOPED_TRACE(file);
        KQ_FIXTURE_IN(tar, "tar", file);
        EXPECT_EQ(OpenTar(tar)->Count(), 0);
    }
}

TEST(TarPeersTest, SavedDeleteAndRenameAreReadByGnuTar) {
    const std::string longName = "sub/" + std::string(95, 'n');  // 99 characters
    for (const TarFormat& format : Formats) {
        SCOPED_TRACE(format.file);
        KQ_FIXTURE_IN(tar, "tar", format.file);
        const std::string copy = Join(FreshDir("saved"), format.file);
        WriteAll(copy, ReadAll(tar));
        // Saved name -> the source file it must hold.
        std::map<std::string, std::string> expected{
            {"b.bin", "b.bin"}, {longName, "sub/c.txt"}, {"deep-renamed.txt", DeepPath}};
        if (format.longNames) expected.insert({{"short1.txt", LongStem + "1.txt"}, {LongStem + "2.txt", LongStem + "2.txt"}});
        {
            auto archive = OpenTar(copy);
            archive->DeleteItemAt(archive->ItemTable->Find("a.txt"));
            for (const auto& [saved, source] : expected) {
                if (saved == source) continue;
                TAbArchiveItem* item = archive->ItemTable->ItemAt(archive->ItemTable->Find(source));
                // A loaded entry stands for the file its name names, and a
                // rename keeps that file.
                std::string path = source;
                std::replace(path.begin(), path.end(), '/', '\\');
                EXPECT_EQ(item->SourcePath(), path);
                archive->MoveItem(item, saved);
                EXPECT_EQ(item->SourcePath(), path);
            }
            archive->Save();
            // All but the deleted one, the folders too.
            EXPECT_EQ(archive->Count(), static_cast<int>(SampleNames(format).size()) - 1);
            for (const auto& [saved, source] : expected)
                EXPECT_EQ(DataOf(*archive, archive->ItemTable->Find(saved)), ReadAll(Source(source))) << saved;
        }
        // GNU tar reads exactly the kept entries under their new names, every
        // block but the renamed headers as it was, and extracts the source's
        // bytes.
        std::string edits = " --deleted a.txt", compare;
        for (const auto& [saved, source] : expected) {
            if (saved != source) edits += " --renamed " + Quote(source + "=" + saved);
            compare += "cmp " + Quote(saved) + " \"$FIXTURES/tar/src/\"" + Quote(source) + "\n";
        }
        ExpectSavedTarPasses(copy, format.file, edits, compare);
    }
}

// A folder renamed to a name without its '/' stays a folder, a file
// renamed to a name ending in '/' stays a file: the list shows each as it
// reads back, before the save and after it, and GNU tar makes the same.
TEST(TarPeersTest, RenamedFoldersStayFoldersAndFilesStayFiles) {
    for (const char* file : {"gnu.tar", "ustar.tar", "posix.tar"}) {
        SCOPED_TRACE(file);
        KQ_FIXTURE_IN(tar, "tar", file);
        const std::string copy = Join(FreshDir("kinds"), file);
        WriteAll(copy, ReadAll(tar));
        const std::set<std::string> renamed = [&] {
            std::set<std::string> names = SampleNames(Formats[0]);
            if (std::string(file) == "ustar.tar") names = SampleNames(Formats[1]);
            names.erase("sub/");
            names.erase("a.txt");
            names.insert({"folder/", "file"});
            return names;
        }();
        {
            auto archive = OpenTar(copy);
            archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("sub/")), "folder");
            archive->MoveItem(archive->ItemTable->ItemAt(archive->ItemTable->Find("a.txt")), "file/");
            EXPECT_EQ(NamesOf(*archive), renamed);
            archive->Save();
            EXPECT_EQ(NamesOf(*archive), renamed);
        }
        EXPECT_EQ(NamesOf(*OpenTar(copy)), renamed);
        ExpectSavedTarPasses(copy, file, " --renamed sub/=folder/ --renamed a.txt=file",
                             "test -d folder && test -f file\n"
                             "cmp file \"$FIXTURES/tar/src/a.txt\"\n");
    }
}

}  // namespace
