// The helpers that touch the file system, over small trees made by each test:
// folder creation, the file collector, temporary names and attributes, and
// the replacement of a saved archive.  Runs natively and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "FileTreeSupport.h"
#include "TestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "rtl/FileSys.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace kq;

using kqtest::MakeFolder;
using kqtest::Touch;

namespace {

const std::string Sep = PathSeparator();

}  // namespace

// One call creates every missing level of a deep absolute path, and a second call on the existing
// folder must not throw. The next block covers relative paths, and the last one a path that runs
// through a file, which must raise EInOutError with a nonzero code.
TEST(AbFolders, ForceDirectoryPathCreatesEveryLevel) {
    const std::string root = MakeFolder("force");
    const std::string deep = root + Sep + "a" + Sep + "b" + Sep + "c";
    ForceDirectoryPath(deep);
    EXPECT_TRUE(DirectoryExists(deep));
    ForceDirectoryPath(deep);  // existing: nothing to do

    // Relative, and with a doubled separator that is no network path: every
    // level below the current folder is created, the first one included.
    const std::string saved = GetCurrentDir();
    // ASSERT stops the test if the folder cannot be entered, because the relative calls would
    // otherwise create j and m wherever the process happens to be; the old folder is restored
    // right after them, so no later test runs inside root.
    ASSERT_TRUE(SetCurrentDir(root));
    // On Windows this reads j\\k\l: the doubled separator follows a name rather than starting the
    // path, so all three levels must still be made.
    ForceDirectoryPath("j" + Sep + Sep + "k" + Sep + "l");
    ForceDirectoryPath("m" + Sep + "n");
    SetCurrentDir(saved);
    EXPECT_TRUE(DirectoryExists(root + Sep + "j" + Sep + "k" + Sep + "l"));
    EXPECT_TRUE(DirectoryExists(root + Sep + "m" + Sep + "n"));

    Touch(root + Sep + "file");
    try {
        ForceDirectoryPath(root + Sep + "file" + Sep + "sub");
        ADD_FAILURE() << "a folder below a file was created";
    } catch (const EInOutError& e) {
        EXPECT_NE(e.ErrorCode, 0);
    }
}

namespace {

// root: a.txt b.doc p.pcf x.pcfoo .h.txt(hidden) sub/c.txt sub/deeper/d.txt .hid/(hidden) e.txt
class AbCollector : public testing::Test {
protected:
    // Builds the tree once for every test in the suite; root_ is allocated here and freed in
    // TearDownTestSuite, so it is valid only between the two.
    static void SetUpTestSuite() {
        root_ = new std::string(MakeFolder("tree"));
        const std::string& r = *root_;
        for (const char* f : {"a.txt", "b.doc", "p.pcf", "x.pcfoo", ".h.txt"}) Touch(r + Sep + f);
        ForceDirectoryPath(r + Sep + "sub" + Sep + "deeper");
        ForceDirectoryPath(r + Sep + ".hid");
        Touch(r + Sep + "sub" + Sep + "c.txt");
        Touch(r + Sep + "sub" + Sep + "deeper" + Sep + "d.txt");
        Touch(r + Sep + ".hid" + Sep + "e.txt");
        // Hidden by attribute on Windows; by the leading dot on POSIX.
        FileSetAttr(r + Sep + ".h.txt", faHidden | faArchive);
        FileSetAttr(r + Sep + ".hid", faHidden | faDirectory);
    }
    static void TearDownTestSuite() { delete root_; }

    // Collected paths relative to the root, with '/' between folders.
    static std::vector<std::string> Relative(const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        for (std::string p : paths) {
            // Each path must start with the root and one separator; the check does not stop the
            // loop, so the prefix is cut either way. For root R, R + Sep + sub + Sep + c.txt gives
            // sub/c.txt, and backslashes become slashes so one expected list serves both systems.
            EXPECT_EQ(p.compare(0, root_->size() + 1, *root_ + Sep), 0) << p;
            p.erase(0, root_->size() + 1);
            BackslashesToSlashes(p);
            out.push_back(p);
        }
        return out;
    }
    static std::vector<std::string> Sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    static std::string* root_;
};
std::string* AbCollector::root_ = nullptr;

}  // namespace

TEST_F(AbCollector, MasksFiltersAndSubfolders) {
    // The four file attributes without faDirectory. In the cases, folders are listed only with
    // faDirectory and hidden entries only with faHidden; recursion still walks into sub when
    // folders are not listed, yet nothing below the hidden .hid ever appears, and *.pcf does not
    // match x.pcfoo.
    const uint32_t files = faReadOnly | faHidden | faSysFile | faArchive;  // 39
    struct Case {
        const char* mask;
        uint32_t filter;
        bool recurse;
        std::vector<std::string> expected;  // sorted
    } cases[] = {
        {"*.txt", files, true, {".h.txt", "a.txt", "sub/c.txt", "sub/deeper/d.txt"}},
        {"*.txt", faReadOnly | faArchive, true, {"a.txt", "sub/c.txt", "sub/deeper/d.txt"}},
        {"*.txt", files, false, {".h.txt", "a.txt"}},
        {"*.pcf", files, true, {"p.pcf"}},
        {"?.doc", files, false, {"b.doc"}},
        {"*.*", files, false, {".h.txt", "a.txt", "b.doc", "p.pcf", "x.pcfoo"}},
        {"*.*", files | faDirectory, false, {".h.txt", ".hid", "a.txt", "b.doc", "p.pcf", "sub", "x.pcfoo"}},
        {"*.*", faArchive | faDirectory, false, {"a.txt", "b.doc", "p.pcf", "sub", "x.pcfoo"}},
        {"*.*", files | faDirectory, true,
         {".h.txt", ".hid", "a.txt", "b.doc", "p.pcf", "sub", "sub/c.txt", "sub/deeper", "sub/deeper/d.txt",
          "x.pcfoo"}},
        {"*.zip", files, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << " filter " << c.filter << (c.recurse ? " recursive" : ""));
        std::vector<std::string> list;
        CollectMatchingFiles(*root_ + Sep + c.mask, c.filter, list, c.recurse);
        // Sorting leaves only the set of paths to compare; the order the collector produces is
        // checked by the next test.
        EXPECT_EQ(Sorted(Relative(list)), c.expected);
    }
}

// faArchive alone collects the six visible files. is_sorted with a depth comparator holds only if
// depth never falls along the list, so each folder's files come out before anything found below
// it, and d.txt comes last.
TEST_F(AbCollector, AFoldersOwnFilesComeBeforeItsSubfolders) {
    std::vector<std::string> list;
    CollectMatchingFiles(*root_ + Sep + "*.*", faArchive, list, true);
    const std::vector<std::string> got = Relative(list);
    ASSERT_EQ(got.size(), 6u);
    auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [&](const auto& a, const auto& b) { return depth(a) < depth(b); }));
    EXPECT_EQ(got.back(), "sub/deeper/d.txt");
}

TEST_F(AbCollector, MaskListRunsOneSearchPerTrimmedMask) {
    std::vector<std::string> list;
    // The spaces around each mask are trimmed, and the empty entry after the last ';' yields
    // nothing; results follow the order of the masks, which is why this list is compared unsorted.
    CollectFilesForMaskList("  " + *root_ + Sep + "*.txt ; " + *root_ + Sep + "*.doc  ;", faArchive, list, false);
    EXPECT_EQ(Relative(list), (std::vector<std::string>{"a.txt", "b.doc"}));
}

TEST(AbFileQueries, TemporaryNamesAndAttributes) {
    const std::string dir = MakeFolder("temp");
    // With false the name is only computed: VMS1.TMP in the given folder, or in the system temp
    // folder when that folder does not exist. With true an empty file is created, and a second
    // call returns a different name.
    EXPECT_EQ(CreateTempFileName(dir, false), WithTrailingBackslash(dir) + "VMS1.TMP");
    EXPECT_EQ(CreateTempFileName(dir + Sep + "absent", false), GetTempDir() + "VMS1.TMP");
    const std::string made = CreateTempFileName(dir, true);
    EXPECT_EQ(made.compare(0, dir.size(), dir), 0) << made;
    EXPECT_EQ(ExtractFileName(made).compare(0, 3, "VMS"), 0) << made;
    EXPECT_EQ(FileSizeOf(made), 0);
    EXPECT_NE(made, CreateTempFileName(dir, true));

    // A missing file reads as -1; WriteFileAttributes returns 0 on success and nonzero on failure.
    EXPECT_EQ(ReadFileAttributes(dir + Sep + "absent.txt"), -1);
    EXPECT_NE(WriteFileAttributes(dir + Sep + "absent.txt", faArchive), 0);
    EXPECT_EQ(WriteFileAttributes(made, faReadOnly | faArchive), 0);
    EXPECT_TRUE(ReadFileAttributes(made) & faReadOnly);
    EXPECT_EQ(WriteFileAttributes(made, faArchive), 0);
    EXPECT_FALSE(ReadFileAttributes(made) & faReadOnly);
}

// A save's temporary file is made for its owner alone; the archive it
// replaces keeps its mode, and a new one gets the mode of a file the program
// creates.
TEST(AbReplace, TheReplacementTakesTheOldModeOrTheUsualOne) {
    const std::string dir = MakeFolder("replace");
    const std::string kept = dir + Sep + "kept.zip";
    const std::string fresh = dir + Sep + "fresh.zip";
    Touch(kept, "old");
    for (const std::string& target : {kept, fresh}) {
        const std::string temporary = kq::CreateTempFile(dir, "~kq");
        Touch(temporary, "new");
#if !defined(_WIN32)
        // Only the existing archive gets 0604, set just before the replace, so the check below can
        // tell its mode from the usual one.
        if (target == kept) chmod(kept.c_str(), 0604);
#endif
        ASSERT_TRUE(abplatform::ReplaceKeepingIdentity(temporary, target)) << target;
        EXPECT_FALSE(FileExists(temporary));
        EXPECT_EQ(3, FileSizeOf(target));
#if !defined(_WIN32)
        struct stat st;
        ASSERT_EQ(0, stat(target.c_str(), &st));
        // umask cannot be read without setting it, so it is set to 0 and at once set back. With
        // mask 022 the fresh archive must be 0644, and with 077 it must be 0600; & 07777 drops the
        // file type bits.
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(target == kept ? 0604u : (0644u & ~mask), st.st_mode & 07777) << target;
#endif
    }
}
