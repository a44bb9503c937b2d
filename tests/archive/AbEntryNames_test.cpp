// Entry names as their archives give them: read in the encoding each format
// and entry says (make_name_fixtures.py makes the archives with the peers
// and says how each name reads), listed and extracted exactly where the
// ANSI code page holds them, refused before anything is written where it
// does not or where Windows would store the file under another name, and
// written back so that the peers read the new names.
#if defined(_WIN32)
#include <windows.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "FileTimesSupport.h"
#include "FileTreeSupport.h"
#include "archive/AbExtPath.h"
#include "archive/AbWinNames.h"
#include "archive/AbZipKit.h"
#include "rtl/CodePages.h"

using namespace kq;
using namespace ziptest;

namespace {

struct ListedName {
    std::string read;     // UTF-8, as the archive's rules read the name
    std::string program;  // as the program holds it
    std::string content;
};

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = line.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(line.substr(start, end - start));
    parts.push_back(line.substr(start));
    return parts;
}

// The names of every archive make_name_fixtures.py made.
std::map<std::string, std::vector<ListedName>> ListedNames() {
    std::map<std::string, std::vector<ListedName>> archives;
    const std::string list = kqtest::BinaryPath("fixtures/names/names.txt");
    if (!FileExists(list)) return archives;
    for (const std::string& line : Split(ReadAll(list), '\n')) {
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() == 4) archives[fields[0]].push_back({fields[1], fields[2], fields[3]});
    }
    return archives;
}

#define KQ_LISTED_NAMES(var)                                                      \
    const auto var = ListedNames();                                               \
    if (var.empty()) KQ_MISSING_PEER("make_name_fixtures.py made no archives");

std::string FixturePath(const std::string& archive) { return kqtest::BinaryPath("fixtures/names/" + archive); }

// An archive of any kind opened as the pages open one, failures noted with
// the words the engine gave.
struct OpenedArchive {
    TAbZipKit kit;
    std::map<std::string, std::string> failures;  // stored name -> words
    std::vector<std::string> asked;

    explicit OpenedArchive(const std::string& path) {
        kit.SetTarAutoHandle(true);
        kit.SetExtractOptions(eoCreateDirs | eoRestorePath);
        kit.SetFileName(path);
        kit.OnProcessItemFailure = [this](TAbBaseBrowser*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                          int32_t) {
            failures[item ? item->StoredName() : "(archive)"] = kit.CurrentArchive()->LastFailureWords;
        };
        kit.OnConfirmOverwrite = [this](std::string& path, bool& confirm) {
            asked.push_back(path);
            confirm = true;
        };
    }
    TAbArchive& Archive() { return *kit.CurrentArchive(); }
    std::multiset<std::string> FileNames() {
        std::multiset<std::string> names;
        for (int i = 0; i < Archive().Count(); ++i) {
            const std::string name = Archive().ItemTable->ItemAt(i)->StoredName();
            if (!IsFolderEntryName(name)) names.insert(name);
        }
        return names;
    }
    void ExtractAllTo(const std::string& folder) {
        kit.SetBaseDirectory(folder);
        for (int i = 0; i < Archive().Count(); ++i)
            if (!IsFolderEntryName(Archive().ItemTable->ItemAt(i)->StoredName())) Archive().ExtractItemAt(i, "");
        Archive().FinishExtractions();
    }
};

std::string Native(std::string name) {
    const char separator = PathSeparator()[0];
    for (char& c : name)
        if (c == '/') c = separator;
    return name;
}

// The files below folder, with '/' between folders.
void ListFiles(const std::string& folder, const std::string& prefix, std::set<std::string>& files) {
    TSearchRec rec;
    for (int rc = FindFirst(Join(folder, "*"), faAnyFile, rec); rc == 0; rc = FindNext(rec)) {
        if (rec.Name == "." || rec.Name == "..") continue;
        if (rec.Attr & faDirectory)
            ListFiles(Join(folder, rec.Name), prefix + rec.Name + "/", files);
        else
            files.insert(prefix + rec.Name);
    }
    FindClose(rec);
}

// A folder for what a test extracts; under Wine one that the host checks
// afterwards (run_saved_checks.py), since the names the host sees are the
// ones Windows wrote.
std::string ExtractionFolder(const std::string& name) {
#if defined(_WIN32)
    const std::string folder = HandOverName("checks", "n") + ".d";
    CreateDir(folder);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    WriteAll(Join(folder, "test.txt"), std::string(test->test_suite_name()) + "." + test->name() + " " + name + "\n");
    const std::string out = Join(folder, "out");
    CreateDir(out);
    return out;
#else
    return FreshDir(name);
#endif
}

// Under Wine: the host finds exactly these files below the folder (names
// in UTF-8), each with its content.
void ExpectHostFinds(const std::string& out, const std::map<std::string, std::string>& files) {
#if defined(_WIN32)
    std::string listing;
    for (const auto& file : files) listing += file.first + '\t' + file.second + '\n';
    const std::string folder = ExtractFilePath(out);
    WriteAll(Join(folder, "expected.txt"), listing);
    WriteAll(Join(folder, "check.sh"),
             "/usr/bin/python3 - <<'EOF'\n"
             "import os\n"
             "want = dict(l.split('\\t') for l in open('expected.txt', encoding='utf-8').read().splitlines())\n"
             "found = {}\n"
             "for top, dirs, names in os.walk('out'):\n"
             "    for n in names:\n"
             "        p = os.path.join(top, n)\n"
             "        found[os.path.relpath(p, 'out')] = open(p, 'rb').read().decode('utf-8')\n"
             "assert found == want, (sorted(found.items()), sorted(want.items()))\n"
             "EOF\n");
#else
    static_cast<void>(out);
    static_cast<void>(files);
#endif
}

bool Beyond(const std::string& program) { return !CharactersBeyondCodePage(program).empty(); }

}  // namespace

TEST(EntryNames, EachArchiveListsItsNamesAsItsRulesReadThem) {
    KQ_LISTED_NAMES(archives);
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.first);
        std::multiset<std::string> expected;
        for (const ListedName& name : archive.second) expected.insert(name.program);
        OpenedArchive opened(FixturePath(archive.first));
        EXPECT_EQ(opened.FileNames(), expected);
    }
}

// Names the ANSI code page holds come out under those names with their
// bytes; the others are refused, each named with the reason, and nothing
// is written for them: no '?', no other letters.
TEST(EntryNames, ExtractionWritesTheNamesTheCodePageHoldsAndRefusesTheOthers) {
    KQ_LISTED_NAMES(archives);
    for (const auto& archive : archives) {
        if (archive.first.compare(0, 5, "table") == 0) continue;
        SCOPED_TRACE(archive.first);
        const std::string out = ExtractionFolder(archive.first);
        OpenedArchive opened(FixturePath(archive.first));
        opened.ExtractAllTo(out);
        std::set<std::string> written;
        std::map<std::string, std::string> host;
        for (const ListedName& name : archive.second) {
            if (!Beyond(name.program)) {
                written.insert(name.program);
                host[name.read] = name.content;
                EXPECT_EQ(ReadAll(Join(out, Native(name.program))), name.content) << name.program;
                EXPECT_EQ(opened.failures.count(name.program), 0u) << name.program;
                continue;
            }
            ASSERT_EQ(opened.failures.count(name.program), 1u) << name.program;
            EXPECT_NE(opened.failures[name.program].find("cannot be written in this system's code page"),
                      std::string::npos)
                << opened.failures[name.program];
            // It names the characters, those of the first part that holds any.
            const std::string beyond = CharactersBeyondCodePage(name.program);
            EXPECT_NE(opened.failures[name.program].find(beyond.substr(0, beyond.find(' '))), std::string::npos)
                << opened.failures[name.program];
        }
        std::set<std::string> found;
        ListFiles(out, "", found);
        EXPECT_EQ(found, written);
        EXPECT_TRUE(opened.asked.empty());
        ExpectHostFinds(out, host);
    }
}

// Entries that Windows would store under another name (a dot or a blank at
// the end of a part) or not as a file at all (':' names a stream) are
// refused before anything is written or asked: the user's tail keeps its
// bytes, x keeps the entry x's, and each refusal says why.
TEST(EntryNames, NamesWindowsWouldChangeAreRefusedBeforeAnythingIsWrittenOrAsked) {
    KQ_LISTED_NAMES(archives);
    const std::map<std::string, std::string> refused = {
        {"D/x.", "ends in a dot or a blank"},      {"D/x. ", "ends in a dot or a blank"},
        {"D/x ", "ends in a dot or a blank"},      {"D/tail.", "ends in a dot or a blank"},
        {"D/sp ", "ends in a dot or a blank"},     {"D/dir./f.txt", "'dir.' ends in a dot or a blank"},
        {"D/a:b.txt", "holds ':', a character that file names cannot hold"},
    };
    for (const char* table : {"table.zip", "table.tar"}) {
        SCOPED_TRACE(table);
        ASSERT_EQ(archives.count(table), 1u);
        const std::string out = ExtractionFolder(table);
        CreateDir(Join(out, "D"));
        WriteAll(Join(out, Native("D/tail")), "the user's own tail");
        OpenedArchive opened(FixturePath(table));
        opened.ExtractAllTo(out);
        EXPECT_TRUE(opened.asked.empty());
        EXPECT_EQ(opened.failures.size(), refused.size());
        for (const auto& name : refused) {
            ASSERT_EQ(opened.failures.count(name.first), 1u) << name.first;
            EXPECT_NE(opened.failures[name.first].find(name.second), std::string::npos) << opened.failures[name.first];
        }
        EXPECT_EQ(ReadAll(Join(out, Native("D/tail"))), "the user's own tail");
        EXPECT_EQ(ReadAll(Join(out, Native("D/x"))), "D/x");
        std::set<std::string> found;
        ListFiles(out, "", found);
        EXPECT_EQ(found, (std::set<std::string>{"D/ok.txt", "D/tail", "D/x"}));
        ExpectHostFinds(out, {{"D/ok.txt", "D/ok.txt"}, {"D/tail", "the user's own tail"}, {"D/x", "D/x"}});
    }
}

// A rename writes what the archive's readers take: a ZIP name as every
// name the engine writes (the OEM code page where the entry's system names
// files in it and it holds the name, plain ASCII, or UTF-8 with flag bit
// 11), in both headers, with the entry's made-by system and attributes kept
// and its Unicode Path field gone; a tar name as UTF-8, in a pax path record
// in a POSIX archive; a gzip name in ISO 8859-1 where those bytes read back
// as it, else in UTF-8.  Untouched entries keep their bytes.  The peers read
// the new names back, and so does the engine, exactly as they were typed.
TEST(EntryNames, RenamedEntriesReadBackInThePeers) {
    KQ_LISTED_NAMES(archives);
    using TMoves = std::vector<std::pair<std::string, std::string>>;  // program text
    struct Rename {
        const char* archive;
        std::string from, to;  // program text
        std::string toUtf8;
        const char* peerCheck;
        TMoves more = {};
    };
    const Rename renames[] = {
        // Python's zipfile on Linux marks its entries made by Unix.
        {"python.zip", "gr\xFC\xDF" "e/\xF6.txt", "neu/<U+65E5>-\xE9.txt", "neu/\xE6\x97\xA5-\xC3\xA9.txt",
         "/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
         "n={i.filename: (i.flag_bits & 0x800, z.read(i).decode()) for i in z.infolist()}; "
         "assert n['neu/\\u65e5-\\u00e9.txt'] == (0x800, 'gr\\u00fc\\u00dfe/\\u00f6.txt'), n; "
         "assert n['caf\\u00e9-2.txt'] == (0x800, 'caf\\u00e9.txt'), n; "
         "assert n['moved/\\u65e5\\u672c.txt'] == (0x800, '\\u65e5\\u672c.txt'), n; "
         "assert n['\\u0395\\u03bb\\u03bb\\u03ac\\u03b4\\u03b1/\\u03b1.txt'][0] == 0x800, n\" python.zip\n"
         "unzip -t python.zip\n7z t python.zip\n",
         // A name shown with markers moves with the characters they stand
         // for, as the pages' name rule lets it.
         {{"caf\xE9.txt", "caf\xE9-2.txt"}, {"<U+65E5><U+672C>.txt", "moved/<U+65E5><U+672C>.txt"}}},
        // MS-DOS entries take OEM names where the code page holds them.
        {"dos.zip", "caf\xE9.txt", "caf\xE9-2.txt", "caf\xC3\xA9-2.txt",
         "/usr/bin/python3 \"$TEST_SCRIPTS/zip_name_records.py\" dos.zip 'cp437:0:caf\xC3\xA9-2.txt' "
         "'utf-8:0:S\xC3\xB8ren.txt' 'utf-8:0:\xE2\x82\xACuro.txt' 'cp437:0:plain.txt'\n",
         {{"na\xEFve \xE9.txt", "S\xF8ren.txt"}, {"gr\xFC\xDF" "e/\xF6.txt", "\x80uro.txt"},
          {"<U+03B1><U+03A9>.txt", "plain.txt"}}},
        // Info-ZIP's entries made by Unix hold UTF-8 without the flag: a new
        // name gets it, so that Windows readers take it as UTF-8 too.
        {"infozip.zip", "caf\xE9.txt", "na\xEFve \xE9-2.txt", "na\xC3\xAFve \xC3\xA9-2.txt",
         "/usr/bin/python3 \"$TEST_SCRIPTS/zip_name_records.py\" infozip.zip "
         "'utf-8:3:na\xC3\xAFve \xC3\xA9-2.txt' 'cp437:3:x.txt'\n",
         {{"<U+65E5><U+672C>.txt", "x.txt"}}},
        // A Unicode Path field named the old name: it goes with it, and
        // unzip no longer warns of the one a rename elsewhere left behind.
        {"unicode-path.zip", "gr\xFC\xDF" "e.txt", "gr\xFC\xDF" "e-neu.txt", "gr\xC3\xBC\xC3\x9F" "e-neu.txt",
         "/usr/bin/python3 \"$TEST_SCRIPTS/zip_name_records.py\" unicode-path.zip "
         "'utf-8:3:gr\xC3\xBC\xC3\x9F" "e-neu.txt' 'cp437:3:ascii.txt' 'cp437:3:old-2.txt'\n",
         {{"<U+65E5><U+672C>.txt", "ascii.txt"}, {"old.txt", "old-2.txt"}}},
        {"pax.tar", "caf\xE9.txt", "<U+65E5>-caf\xE9.txt", "\xE6\x97\xA5-caf\xC3\xA9.txt",
         "LC_ALL=C.UTF-8 tar tf pax.tar | grep -qx '\xE6\x97\xA5-caf\xC3\xA9.txt'\n"
         "/usr/bin/python3 -c \"import tarfile; t=tarfile.open('pax.tar'); "
         "m=t.getmember('\\u65e5-caf\\u00e9.txt'); assert t.extractfile(m).read().decode() == 'caf\\u00e9.txt'\"\n"},
        {"0.gz", "gr\xFC\xDF" "e.txt", "<U+65E5>-gr\xFC\xDF" "e.txt", "\xE6\x97\xA5-gr\xC3\xBC\xC3\x9F" "e.txt",
         "gzip -dN 0.gz && test \"$(cat '\xE6\x97\xA5-gr\xC3\xBC\xC3\x9F" "e.txt')\" = 'gr\xC3\xBC\xC3\x9F" "e.txt'\n"},
        // "Ã©" in ISO 8859-1 is the UTF-8 of "é": it goes in UTF-8, and gzip
        // makes the file the user named.
        {"0.gz", "gr\xFC\xDF" "e.txt", "\xC3\xA9.txt", "\xC3\x83\xC2\xA9.txt",
         "gzip -dN 0.gz && test \"$(cat '\xC3\x83\xC2\xA9.txt')\" = 'gr\xC3\xBC\xC3\x9F" "e.txt'\n"},
        // "été" in ISO 8859-1, as the standard has gzip names.
        {"1.gz", "<U+65E5><U+672C>.txt", "\xE9t\xE9.txt", "\xC3\xA9t\xC3\xA9.txt",
         "/usr/bin/python3 -c \"d=open('1.gz','rb').read(); assert d[3] == 8 and d[10:d.index(0, 10)] == "
         "b'\\xe9t\\xe9.txt', d[:40]\"\n"},
        // U+0085 in ISO 8859-1 is a byte the ANSI code page reads as '…'.
        {"1.gz", "<U+65E5><U+672C>.txt", "x<U+0085>.txt", "x\xC2\x85.txt", "gzip -dN 1.gz && test -f 'x\xC2\x85.txt'\n"},
        {"gnu.tar", "caf\xE9.txt", "<U+65E5>-caf\xE9.txt", "\xE6\x97\xA5-caf\xC3\xA9.txt",
         "LC_ALL=C.UTF-8 tar tf gnu.tar | grep -qx '\xE6\x97\xA5-caf\xC3\xA9.txt'\n"
         "LC_ALL=C.UTF-8 tar tf gnu.tar | grep -qx 'gr\xC3\xBC\xC3\x9F" "e/\xC3\xB6.txt'\n"},
    };
    for (const Rename& r : renames) {
        SCOPED_TRACE(r.archive + std::string(" to ") + r.toUtf8);
        ASSERT_EQ(archives.count(r.archive), 1u);
        const std::string copy = Join(FreshDir("rename"), r.archive);
        WriteAll(copy, ReadAll(FixturePath(r.archive)));
        TMoves moves = r.more;
        moves.insert(moves.begin(), {r.from, r.to});
        // What each moved ZIP entry was made by and holds as attributes.
        std::map<std::string, std::pair<uint16_t, uint32_t>> kept;
        {
            OpenedArchive opened(copy);
            TAbArchive& archive = opened.Archive();
            for (const auto& move : moves) {
                EXPECT_EQ(EntryNameProblem(move.second), "");
                TAbArchiveItem* item = archive.ItemTable->ItemAt(archive.ItemTable->Find(move.first));
                if (auto* zip = dynamic_cast<TAbZipItem*>(item))
                    kept[move.second] = {zip->VersionMadeBy(), zip->ExternalFileAttributes()};
                archive.MoveItem(item, move.second);
            }
            archive.Save();
            EXPECT_TRUE(opened.failures.empty());
        }
        OpenedArchive reopened(copy);
        for (const auto& move : moves) EXPECT_EQ(reopened.FileNames().count(move.second), 1u) << move.second;
        for (const auto& entry : kept) {
            const auto* zip = dynamic_cast<const TAbZipItem*>(
                reopened.Archive().ItemTable->ItemAt(reopened.Archive().ItemTable->Find(entry.first)));
            EXPECT_EQ(zip->VersionMadeBy(), entry.second.first) << entry.first;
            EXPECT_EQ(zip->ExternalFileAttributes(), entry.second.second) << entry.first;
        }
        EXPECT_EQ(Utf8Of(r.to), r.toUtf8);
        for (int i = 0; i < reopened.Archive().Count(); ++i) reopened.Archive().ItemTable->ItemAt(i)->Marked = true;
        reopened.Archive().TestMarkedItems();
        EXPECT_TRUE(reopened.failures.empty());
        ExpectHostCheckPasses({copy}, r.peerCheck);
    }
}

// Every name the engine writes follows one rule, added as renamed: a file
// added under a name the OEM code page holds is stored in it, one the ANSI
// code page holds but OEM does not ('€', 'ã', 'ø', '–') as UTF-8 with flag
// bit 11, in the local and the central header alike.
TEST(EntryNames, AddedFilesAreNamedAsRenamedOnes) {
    struct Added {
        std::string program, utf8;
        const char* encoding;
    };
    const Added added[] = {
        {"\x80uro.txt", "\xE2\x82\xACuro.txt", "utf-8"},
        {"S\xE3o Paulo.txt", "S\xC3\xA3o Paulo.txt", "utf-8"},
        {"S\xF8ren.txt", "S\xC3\xB8ren.txt", "utf-8"},
        {"R\xE9sum\xE9 \x96 final.txt", "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 final.txt", "utf-8"},
        {"caf\xE9.txt", "caf\xC3\xA9.txt", "cp437"},
        {"plain.txt", "plain.txt", "cp437"},
    };
    const std::string folder = FreshDir("addnames");
    const std::string archivePath = Join(FreshDir("addnameszip"), "added.zip");
    std::multiset<std::string> expected;
    std::string specs;
    for (const Added& a : added) {
        WriteAll(Join(folder, a.program), a.utf8);
        expected.insert(a.program);
        specs += std::string(" '") + a.encoding + ":0:" + a.utf8 + "'";
    }
    {
        OpenedArchive opened(archivePath);
        opened.Archive().SetBaseDirectory(folder);
        opened.Archive().AddFilesMatching("*.*", "", "", faAnyFile);
        opened.Archive().Save();
        EXPECT_TRUE(opened.failures.empty());
    }
    // Compressed again from changed files, the entries keep the names they
    // read as.
    const std::string replaced = Join(ExtractFilePath(archivePath), "replaced.zip");
    WriteAll(replaced, ReadAll(archivePath));
    for (const Added& a : added) WriteAll(Join(folder, a.program), a.utf8 + a.utf8);
    {
        OpenedArchive opened(replaced);
        opened.Archive().SetBaseDirectory(folder);
        for (int i = 0; i < opened.Archive().Count(); ++i) opened.Archive().ReplaceItemAt(i);
        opened.Archive().Save();
        EXPECT_TRUE(opened.failures.empty());
    }
    for (const std::string& path : {archivePath, replaced}) {
        OpenedArchive reopened(path);
        EXPECT_EQ(reopened.FileNames(), expected) << path;
    }
    OpenedArchive again(replaced);
    for (const Added& a : added)
        EXPECT_EQ(again.Archive().ItemTable->ItemAt(again.Archive().ItemTable->Find(a.program))->UncompressedSize(),
                  static_cast<int32_t>(2 * a.utf8.size()))
            << a.utf8;
    const std::string check = "/usr/bin/python3 \"$TEST_SCRIPTS/zip_name_records.py\" ";
    ExpectHostCheckPasses({archivePath, replaced},
                          check + "added.zip" + specs + "\n" + check + "replaced.zip" + specs + "\n");
}

#if defined(_WIN32)
// The ANSI search would give the name of such a file with '?' for what the
// code page cannot hold, a wildcard that takes in other files: the file is
// named as it is and refused, whether a search or its own name finds it.
TEST(EntryNames, AFileWhoseNameTheCodePageCannotHoldIsRefusedWhenAdded) {
    const std::string folder = FreshDir("add");
    const std::string archivePath = Join(FreshDir("addzip"), "added.zip");
    const std::wstring wideFolder(folder.begin(), folder.end());
    for (const wchar_t* name : {L"\\\u65E5\u672C.txt", L"\\ab.txt"}) {
        HANDLE file = CreateFileW((wideFolder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    const std::string beyond = "<U+65E5><U+672C>.txt";
    for (const std::string& mask : {std::string("*.*"), beyond}) {
        SCOPED_TRACE(mask);
        DeleteFileA(archivePath.c_str());
        OpenedArchive opened(archivePath);
        TAbArchive& archive = opened.Archive();
        archive.SetBaseDirectory(folder);
        archive.AddFilesMatching(mask, "", "", faAnyFile);
        archive.Save();
        ASSERT_EQ(opened.failures.count(beyond), 1u);
        EXPECT_EQ(opened.failures[beyond],
                  "its name holds characters (U+65E5 U+672C) that cannot be written in this system's code page");
        EXPECT_EQ(opened.failures.size(), 1u);
        EXPECT_EQ(opened.FileNames(),
                  mask == beyond ? std::multiset<std::string>{} : std::multiset<std::string>{"ab.txt"});
    }
}
#endif

// A typed name is checked as it will be stored: a marker counts only in the
// form the program shows (for a character the code page cannot hold, or
// '<' as <U+003C>), any other spelling is refused with its reason, and no
// rename makes two entries of one name or a file of a folder's name (the
// pages refuse a file's name that ends in '/' too).  Python reads the
// archive back.
TEST(EntryNames, TypedNamesAreCheckedAsTheyWillBeStored) {
    KQ_LISTED_NAMES(archives);
    const std::string zip = Join(FreshDir("typed"), "typed.zip");
    WriteAll(zip, ReadAll(FixturePath("typed.zip")));
    const struct {
        const char* from;
        const char* to;
        const char* refusal;  // "" when the rename is made
    } renames[] = {
        {"b.txt", "<U+0061>.txt", "'<U+0061>' is no marker this program writes"},
        {"b.txt", "na<U+00EF>ve <U+00E9>.txt", "'<U+00EF>' is no marker"},
        {"b.txt", "<U+0065E5>.txt", "'<U+0065E5>' is no marker"},
        {"b.txt", "<u+65e5>.txt", "'<u+65e5>' is no marker"},
        {"b.txt", "x<U+0000>y.txt", "'<U+0000>' is no marker"},
        {"b.txt", "<U+002E><U+002E>/up.txt", "'<U+002E>' is no marker"},
        {"a.txt", "dir/", "'dir/' is a folder of the archive: a file cannot take its name"},
        {"a.txt", "Dir", "'Dir/' is a folder of the archive: a file cannot take its name"},
        {"b.txt", "<U+65E5>.txt", ""},
        {"Readme.txt", "<U+003C>U+0061>.txt", ""},
    };
    {
        OpenedArchive opened(zip);
        TAbArchive& archive = opened.Archive();
        for (const auto& r : renames) {
            SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
            opened.failures.clear();
            const int index = archive.ItemTable->Find(r.from);
            ASSERT_GE(index, 0);
            archive.MoveItem(archive.ItemTable->ItemAt(index), r.to);
            if (*r.refusal) {
                ASSERT_EQ(opened.failures.count(r.from), 1u);
                EXPECT_EQ(opened.failures[r.from].find(r.refusal), 0u) << opened.failures[r.from];
                EXPECT_GE(archive.ItemTable->Find(r.from), 0);
            } else {
                EXPECT_TRUE(opened.failures.empty());
            }
            // The pages' rule refuses the misspelled markers with the same words.
            if (std::string(r.refusal).find("marker") != std::string::npos) {
                EXPECT_NE(EntryNameProblem(r.to).find(r.refusal), std::string::npos) << EntryNameProblem(r.to);
            }
        }
        archive.Save();
    }
    OpenedArchive reopened(zip);
    EXPECT_EQ(reopened.FileNames(),
              (std::multiset<std::string>{"a.txt", "<U+65E5>.txt", "<U+003C>U+0061>.txt", "dir/d.txt"}));
    ExpectHostCheckPasses({zip}, "/usr/bin/python3 -c \"import zipfile; z=zipfile.ZipFile('typed.zip'); "
                                 "n=[i.filename for i in z.infolist()]; "
                                 "assert sorted(n) == sorted(['a.txt', '\\u65e5.txt', '<U+0061>.txt', 'dir/', "
                                 "'dir/d.txt']), n; "
                                 "assert z.read('\\u65e5.txt') == b'b.txt' and z.read('<U+0061>.txt') == b'Readme.txt', n\"\n");
}

// Files that another system made with names Windows cannot open as they
// stand (the host makes them; Wine lists them under those names) are named
// among the failures with the reason, and the rest is added.  The folder
// dotdir. is named itself: none of its files could be read.
TEST(EntryNames, FilesWhoseNamesEndInADotOrABlankAreNamedWhenAdded) {
    KQ_LISTED_NAMES(archives);
    const std::string zip = Join(FreshDir("adds"), "adds.zip");
    {
        OpenedArchive opened(zip);
        opened.kit.SetStoreOptions(soRecurse | soStripDrive | soRemoveDots);
        opened.Archive().SetBaseDirectory(FixturePath("adds"));
        opened.Archive().AddFilesMatching("*.*", "", "", faAnyFile);
        opened.Archive().Save();
        const std::map<std::string, std::string> named = {
            {"tail.", "'tail.' ends in a dot or a blank"},
            {"sp ", "'sp ' ends in a dot or a blank"},
            {"dotdir./", "'dotdir.' ends in a dot or a blank"},
        };
        EXPECT_EQ(opened.failures.size(), named.size());
        for (const auto& [name, words] : named) {
            ASSERT_EQ(opened.failures.count(name), 1u) << name;
            EXPECT_EQ(opened.failures[name].find(words), 0u) << opened.failures[name];
        }
    }
    OpenedArchive reopened(zip);
    EXPECT_EQ(reopened.FileNames(), std::multiset<std::string>{"ok.txt"});
    ExpectHostCheckPasses({zip}, "/usr/bin/python3 -c \"import zipfile; z=zipfile.ZipFile('adds.zip'); "
                                 "assert z.namelist() == ['ok.txt'] and z.read('ok.txt') == b'ok.txt', z.namelist()\"\n");
}

// A folder of the target that is a symbolic link (made by the host: Wine
// cannot make one, and shows the host's as a reparse point) is never
// written through: the entries below it are refused naming the link, and
// the link and what it points to stay as they are, their time too.
TEST(EntryNames, NothingIsWrittenThroughALinkInTheTarget) {
    KQ_LISTED_NAMES(archives);
    const std::string linked = FixturePath("linked");
    const std::string target = Join(linked, "target");
    const std::string outside = Join(linked, "outside");
    for (const char* archiveName : {"linked.zip", "linked.tar"}) {
        SCOPED_TRACE(archiveName);
        ASSERT_EQ(FileKindOf(Join(target, "dir")), TFileKind::fkLink);
        const int64_t before = timetest::UnixMTimeOf(outside);
        ASSERT_NE(before, 1500000000);  // the folder entry's time
        OpenedArchive opened(Join(linked, archiveName));
        opened.kit.SetBaseDirectory(target);
        for (int i = 0; i < opened.Archive().Count(); ++i) opened.Archive().ExtractItemAt(i, "");
        opened.Archive().FinishExtractions();
        EXPECT_EQ(opened.failures.size(), 2u);
        for (const char* name : {"dir/", "dir/f.txt"}) {
            ASSERT_EQ(opened.failures.count(name), 1u) << name;
            EXPECT_EQ(opened.failures[name].find("'dir' in the target folder is a link"), 0u) << opened.failures[name];
        }
        EXPECT_EQ(ReadAll(Join(target, "ok.txt")), "ok.txt");
        EXPECT_EQ(FileKindOf(Join(target, "dir")), TFileKind::fkLink);
        EXPECT_EQ(kqtest::Listing(outside), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(timetest::UnixMTimeOf(outside), before);
    }
}

#if defined(_WIN32)
namespace {

// A ZIP archive of the engine's own holding each entry's data under its
// name, however Windows would take that name in a target folder: the
// entries are added under plain names and then moved to theirs.
std::string ZipOfEntries(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string zip = Join(FreshDir(name + "zip"), name + ".zip");
    const std::string source = FreshDir(name + "src");
    for (size_t i = 0; i < entries.size(); ++i) WriteAll(Join(source, std::to_string(i) + ".txt"), entries[i].second);
    OpenedArchive opened(zip);
    TAbArchive& archive = opened.Archive();
    archive.SetBaseDirectory(source);
    archive.AddFilesMatching("*.txt", "", "", faAnyFile);
    for (size_t i = 0; i < entries.size(); ++i)
        archive.MoveItem(archive.ItemTable->ItemAt(archive.ItemTable->Find(std::to_string(i) + ".txt")),
                         entries[i].first);
    archive.Save();
    EXPECT_TRUE(opened.failures.empty());
    return zip;
}

}  // namespace

// An entry named as the 8.3 alias that Windows gives another file or
// folder of the target is not that file's entry: it is refused, naming the
// file, before anyone is asked, and the file and the folder stay as they
// were.
TEST(EntryNames, AnEntryNamedAfterAShortAliasReplacesNoFile) {
    const std::string target = FreshDir("alias");
    const std::string longFile = Join(target, "Long File Name.txt");
    const std::string longFolder = Join(target, "Long Folder Name");
    WriteAll(longFile, "the user's file");
    CreateDir(longFolder);
    auto aliasOf = [](const std::string& path) {
        char buffer[MAX_PATH];
        const DWORD n = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
        EXPECT_GT(n, 0u);
        return ExtractFileName(std::string(buffer, n));
    };
    const std::string fileAlias = aliasOf(longFile), folderAlias = aliasOf(longFolder);
    ASSERT_NE(fileAlias, "Long File Name.txt");
    ASSERT_NE(folderAlias, "Long Folder Name");
    const std::string zip = ZipOfEntries("alias", {{fileAlias, "the entry's data"},
                                                   {folderAlias + "/f.txt", "the entry's data"}});
    OpenedArchive opened(zip);
    opened.ExtractAllTo(target);
    EXPECT_TRUE(opened.asked.empty());
    ASSERT_EQ(opened.failures.count(fileAlias), 1u);
    EXPECT_EQ(opened.failures[fileAlias], "'" + fileAlias + "' in the target folder is the short name of 'Long File "
                                          "Name.txt', which is not the entry's file: it is not replaced");
    ASSERT_EQ(opened.failures.count(folderAlias + "/f.txt"), 1u);
    EXPECT_EQ(opened.failures[folderAlias + "/f.txt"].find("'" + folderAlias +
                                                           "' in the target folder is the short name of the folder "
                                                           "'Long Folder Name'"),
              0u);
    EXPECT_EQ(ReadAll(longFile), "the user's file");
    EXPECT_TRUE(kqtest::Listing(longFolder).empty());
    EXPECT_EQ(kqtest::Listing(target), (std::vector<std::string>{"Long File Name.txt", "Long Folder Name"}));
}

// Windows finds a name in any case beyond ASCII too: an entry that names a
// folder or file of the target in another case ("\x8Ax" for "\x9Ax", S and
// s with caron in code page 1252) is that folder's or file's own, never
// taken for an alias.
TEST(EntryNames, ANameInAnotherCaseIsTheHeldFilesOwn) {
    const std::string target = FreshDir("othercase");
    CreateDir(Join(target, "\x9Ax"));
    WriteAll(Join(target, "\x9Cuvre.txt"), "the user's file");
    ASSERT_NE(GetFileAttributesA(Join(target, "\x8Ax").c_str()), INVALID_FILE_ATTRIBUTES)
        << "this system does not find names in another case beyond ASCII";
    const std::string zip = ZipOfEntries("othercase", {{"\x8Ax/plan.txt", "the entry's data"},
                                                       {"\x8Cuvre.txt", "the entry's new data"}});
    OpenedArchive opened(zip);
    opened.ExtractAllTo(target);
    EXPECT_TRUE(opened.failures.empty()) << opened.failures.begin()->second;
    EXPECT_EQ(ReadAll(Join(Join(target, "\x9Ax"), "plan.txt")), "the entry's data");
    EXPECT_EQ(opened.asked.size(), 1u);  // the overwrite question for the file, as for any other
}
#endif
