// The installation tree: finding the root from the program's own file, the
// clean-up of setup's Cancel and of the removal program on real folders,
// and the shortcut helpers.  Runs under Wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "rtl/Classes.h"
#include "rtl/FileSys.h"
#include "setup/YWInstallTree.h"
#include "setup/YWShell.h"

using namespace kq;

namespace {

// Creates or truncates the file through fmCreate and writes the text. The default single "x" gives
// every file of the tree one byte. The stream closes when f leaves scope, so the file is complete
// before the next step.
void WriteFile(const std::string& path, const std::string& text = "x") {
    TFileStream f(path, fmCreate);
    f.Write(text.data(), static_cast<int32_t>(text.size()));
}

// Every file and folder below root, relative, with '\', sorted.
std::vector<std::string> Listing(const std::string& root, const std::string& below = "") {
    std::vector<std::string> names;
    TSearchRec rec;
    for (int found = FindFirst(root + below + "*.*", faAnyFile, rec); found == 0; found = FindNext(rec)) {
        // Skipping the dot entries keeps the recursion from re-entering the same folder or its
        // parent forever.
        if (rec.Name == "." || rec.Name == "..") continue;
        names.push_back(below + rec.Name);
        // A folder's name goes in before its contents. The sort at the end sets the final order
        // anyway: byte order, so "JR32" comes before "JR32\\HELP", and "KESTRUM.HLP" before
        // "KQSetup.exe" before "Kestrum.exe".
        if (rec.Attr & faDirectory) {
            const auto inner = Listing(root, below + rec.Name + "\\");
            names.insert(names.end(), inner.begin(), inner.end());
        }
    }
    FindClose(rec);
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh tree in a folder named after the test, so no test sees files another test
// left behind.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = kqtest::TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name()) + " tree\\";
        // Folders are made parent first ("JR32" before "JR32\\HELP") and before any file. Together
        // with the files below, they form a complete installation that each test then trims or
        // adds to.
        CreateDir(ExcludeTrailingPathDelimiter(root));
        for (const char* folder : {"JR32", "JR32\\HELP", "YWInstaller", "YWUninstaller", "lurvanek"})
            CreateDir(root + folder);
        for (const char* file : {"license.txt", "JR32\\Kestrum.exe", "JR32\\jrkq.exe", "JR32\\pindru.exe",
                                 "JR32\\precomp.exe", "JR32\\HELP\\KESTRUM.HLP", "JR32\\HELP\\Kestrum.GID",
                                 "YWInstaller\\KQSetup.exe", "YWUninstaller\\KQUninstall.exe",
                                 "lurvanek\\lurvanek.dll"})
            WriteFile(root + file);
    }
    void TearDown() override {
        // Frees the handle Run took, so the program's file can be removed after the test.
        if (running != INVALID_HANDLE_VALUE) CloseHandle(running);
    }
    // The running program's file cannot be deleted: hold it open so.
    void Run(const std::string& program) {
        // Sharing only FILE_SHARE_READ refuses delete and write access to everyone else. The
        // cleaner's attempt to delete this file therefore fails, as it would for a running
        // program.
        running = CreateFileA((root + program).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
        ASSERT_NE(running, INVALID_HANDLE_VALUE);
    }
    // A cleaner that answers questions from a list and records every box.
    TTreeCleaner Cleaner(std::vector<bool> answers = {}) {
        // The answers are copied into the lambda. Question n gets answers[n-1], and any question
        // past the end of the list gets No. For example, Cleaner({true}) says Yes to the first
        // question and No to a second. The default empty list says No to every question.
        return TTreeCleaner(
            root,
            [this, answers](const std::string& text) {
                questions.push_back(text);
                return questions.size() <= answers.size() && answers[questions.size() - 1];
            },
            [this](const std::string& text) { messages.push_back(text); });
    }

    std::string root;
    HANDLE running = INVALID_HANDLE_VALUE;
    std::vector<std::string> questions, messages;
};

// The root comes back only when the program's folder is the expected one, in any letter case, and
// a JR32 folder sits beside it. Every other case gives "".
TEST_F(TreeTest, RootIsFoundOnlyFromTheProgramsOwnFolderBesideJR32) {
    CreateDir(root + "JR32\\YWInstaller");
    CreateDir(root + "Elsewhere");
    const struct {
        std::string Program, Folder, Root;
    } cases[] = {
        {root + "YWInstaller\\KQSetup.exe", kSetupFolder, root},
        {root + "ywinstaller\\KQSetup.exe", kSetupFolder, root},  // names in any letter case
        {root + "YWUninstaller\\KQUninstall.exe", kUninstallFolder, root},
        {root + "YWUninstaller\\KQSetup.exe", kSetupFolder, ""},  // the other program's folder
        {root + "JR32\\YWInstaller\\KQSetup.exe", kSetupFolder, ""},  // no JR32 beside it
        {root + "Elsewhere\\KQSetup.exe", kSetupFolder, ""},
        {root + "KQSetup.exe", kSetupFolder, ""},
        {"C:\\KQSetup.exe", kSetupFolder, ""},
        {"KQSetup.exe", kSetupFolder, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(InstallRootOf(c.Program, c.Folder), c.Root) << c.Program;
}

TEST_F(TreeTest, LongProgramPathNamesTheProgramsFolderByItsLongName) {
    const std::string path = LongProgramPath();
    EXPECT_TRUE(FileExists(path)) << path;
    // A '~' would mean a short 8.3 name had been kept somewhere in the path.
    EXPECT_EQ(path.find('~'), std::string::npos) << path;
}

TEST_F(TreeTest, CancelOnACompleteTreeLeavesOnlyTheRunningSetupProgram) {
    Run("YWInstaller\\KQSetup.exe");
    // The tree holds only listed names, so Cancel asks nothing. Everything goes except the open
    // program's file and its folder.
    EXPECT_TRUE(Cleaner().Run(SetupCleanSequence()));
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"YWInstaller", "YWInstaller\\KQSetup.exe"}));
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(TreeTest, RemovalAsksOnceForTheSettingsFileAndYesEmptiesTheTree) {
    WriteFile(root + "JR32\\Kestrum.ini");
    WriteFile(root + "JR32\\kestrum.EXE");  // a listed name in another letter case is no question
    CreateDir(root + "JR32\\TEMP");
    // The files in TEMP are deleted without being named in the question, which mentions
    // Kestrum.ini alone.
    WriteFile(root + "JR32\\TEMP\\NEW1.zip");
    WriteFile(root + "JR32\\TEMP\\new2.tmp");
    Run("YWUninstaller\\KQUninstall.exe");
    EXPECT_TRUE(Cleaner({true}).Run(UninstallCleanSequence()));
    ASSERT_EQ(questions.size(), 1u);
    // With a single file, the question gives the name and the folder on separate lines, each line
    // ending in two spaces and "\n\r".
    EXPECT_EQ(questions[0], "Unknown file Kestrum.ini  \n\rin folder " + root + "JR32  \n\rDelete all unknown files?");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"YWUninstaller", "YWUninstaller\\KQUninstall.exe"}));
}

// The one question names every file of the user's in the tree, before
// anything goes; Yes deletes those, and a file it did not name stays.
TEST_F(TreeTest, TheQuestionNamesEveryUsersFileAndYesDeletesOnlyThose) {
    WriteFile(root + "JR32\\Kestrum.ini");
    WriteFile(root + "JR32\\my notes.txt");
    WriteFile(root + "YWInstaller\\user notes.txt");
    Run("YWUninstaller\\KQUninstall.exe");
    TTreeCleaner cleaner(
        root,
        [this](const std::string& text) {
            questions.push_back(text);
            // The file written while the question is open was not in the question, so Yes must not
            // delete it.
            WriteFile(root + "JR32\\written meanwhile.txt");  // named by no question
            return true;
        },
        [this](const std::string& text) { messages.push_back(text); });
    EXPECT_TRUE(cleaner.Run(UninstallCleanSequence()));
    ASSERT_EQ(questions.size(), 1u);
    // With several files, the question lists full paths, one per "\n\r" line, in the order shown.
    // Only the last line ends in two spaces.
    EXPECT_EQ(questions[0], "Unknown files\n\r" + root + "JR32\\Kestrum.ini\n\r" + root + "JR32\\my notes.txt\n\r" + root +
                                "YWInstaller\\user notes.txt  \n\rDelete all unknown files?");
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"JR32", "JR32\\written meanwhile.txt", "YWUninstaller",
                                                       "YWUninstaller\\KQUninstall.exe"}));
    // JR32 cannot be removed because of the file kept, and that is reported once, by name.
    EXPECT_EQ(messages, (std::vector<std::string>{"The folder " + root + "JR32 stays: it holds written meanwhile.txt, "
                                                  "which is not Kestrum's and was kept."}));
}

// No keeps every file of the user's, and all of ours around them still go;
// the last word says which folders stay and why, once, instead of each
// folder's own failure message.
TEST_F(TreeTest, NoKeepsEveryUsersFileAndStillRemovesAllOfOurs) {
    WriteFile(root + "JR32\\Kestrum.ini");
    WriteFile(root + "JR32\\HELP\\my notes.txt");
    WriteFile(root + "lurvanek\\extra.dat");
    Run("YWUninstaller\\KQUninstall.exe");
    EXPECT_TRUE(Cleaner({false}).Run(UninstallCleanSequence()));
    ASSERT_EQ(questions.size(), 1u);
    for (const char* name : {"JR32\\HELP\\my notes.txt", "JR32\\Kestrum.ini", "lurvanek\\extra.dat"})
        EXPECT_NE(questions[0].find(root + name), std::string::npos) << name;
    // One message joins every folder that stays with "\n\r". An inner folder (JR32\\HELP) comes
    // before its parent (JR32).
    EXPECT_EQ(messages,
              (std::vector<std::string>{"The folder " + root + "JR32\\HELP stays: it holds my notes.txt, which is not "
                                        "Kestrum's and was kept.\n\rThe folder " + root + "JR32 stays: it holds "
                                        "Kestrum.ini, which is not Kestrum's and was kept.\n\rThe folder " + root +
                                        "lurvanek stays: it holds extra.dat, which is not Kestrum's and was kept."}));
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"JR32", "JR32\\HELP", "JR32\\HELP\\my notes.txt",
                                                       "JR32\\Kestrum.ini", "YWUninstaller",
                                                       "YWUninstaller\\KQUninstall.exe", "lurvanek",
                                                       "lurvanek\\extra.dat"}));
}

TEST_F(TreeTest, AtTheRootOnlyTheListedNamesGoWhateverWasAnswered) {
    WriteFile(root + "JR32\\Kestrum.ini");
    WriteFile(root + "my thesis.doc");
    CreateDir(root + "Photos");
    WriteFile(root + "Photos\\a.jpg");
    Run("YWUninstaller\\KQUninstall.exe");
    EXPECT_TRUE(Cleaner({true}).Run(UninstallCleanSequence()));
    // The files at the root that are not on the list are never named in a question, so the Yes
    // answer does not reach them.
    EXPECT_EQ(questions.size(), 1u);  // Kestrum.ini only; the root asks nothing
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"Photos", "Photos\\a.jpg", "YWUninstaller",
                                                       "YWUninstaller\\KQUninstall.exe", "my thesis.doc"}));
}

TEST_F(TreeTest, FoldersAreReachedFromTheRootNotFromTheCurrentFolder) {
    // A current folder full of names from the lists, as if a relative step
    // had gone astray: none of them is touched.
    const std::string elsewhere = kqtest::TempPath("elsewhere");
    CreateDir(elsewhere);
    for (const char* file : {"Kestrum.exe", "KESTRUM.HLP", "license.txt", "KQSetup.exe"})
        WriteFile(elsewhere + "\\" + file);
    CreateDir(elsewhere + "\\JR32");
    WriteFile(elsewhere + "\\JR32\\Kestrum.exe");
    const std::string before = GetCurrentDir();
    // The cleaner runs with the current folder pointing at a copy of listed names, so any path not
    // built from root would hit them.
    SetCurrentDir(elsewhere);
    Run("YWInstaller\\KQSetup.exe");
    const bool done = Cleaner().Run(SetupCleanSequence());
    // Restored before the checks, so a failed expectation still leaves later tests in the original
    // folder.
    SetCurrentDir(before);
    EXPECT_TRUE(done);
    EXPECT_EQ(Listing(elsewhere + "\\"), (std::vector<std::string>{"JR32", "JR32\\Kestrum.exe", "KESTRUM.HLP",
                                                                   "KQSetup.exe", "Kestrum.exe", "license.txt"}));
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"YWInstaller", "YWInstaller\\KQSetup.exe"}));
}

TEST_F(TreeTest, AFolderThatCannotBeEnteredStopsTheRemovalWithAMessage) {
    // HELP is a file where the folder should be: nothing after it is touched.
    RemoveFile(root + "JR32\\HELP\\KESTRUM.HLP");
    RemoveFile(root + "JR32\\HELP\\Kestrum.GID");
    RemoveDir(root + "JR32\\HELP");
    // A one-byte file now holds the name HELP, where the cleaner expects a folder.
    WriteFile(root + "JR32\\HELP");
    const auto before = Listing(root);
    Run("YWUninstaller\\KQUninstall.exe");
    EXPECT_FALSE(Cleaner().Run(UninstallCleanSequence()));
    ASSERT_EQ(messages.size(), 1u);
    // rfind(..., 0) == 0 is a prefix test: only the start of the message is fixed.
    EXPECT_EQ(messages[0].rfind("Unable to enter the folder " + root + "JR32\\HELP  ", 0), 0u) << messages[0];
    // The listing taken before the run matches, so the whole tree is left as it was.
    EXPECT_EQ(Listing(root), before);
}

TEST_F(TreeTest, MissingFoldersAreSkippedWithoutAMessage) {
    // A tree whose setup was cancelled once already.
    for (const char* file : {"JR32\\Kestrum.exe", "JR32\\jrkq.exe", "JR32\\pindru.exe", "JR32\\precomp.exe",
                             "JR32\\HELP\\KESTRUM.HLP", "JR32\\HELP\\Kestrum.GID", "lurvanek\\lurvanek.dll"})
        RemoveFile(root + file);
    RemoveDir(root + "JR32\\HELP");
    RemoveDir(root + "JR32");
    RemoveDir(root + "lurvanek");
    Run("YWUninstaller\\KQUninstall.exe");
    EXPECT_TRUE(Cleaner().Run(UninstallCleanSequence()));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(Listing(root), (std::vector<std::string>{"YWUninstaller", "YWUninstaller\\KQUninstall.exe"}));
}

// ---------------------------------------------------------------- shortcuts

TEST(ShortcutTest, ASpecialFolderTheShellCannotNameHasNoShortcutFolder) {
    // For this value ShortcutFolder gives "". For CSIDL_PROGRAMS it gives a path ending in
    // "\\Kestrum" with a parent before that suffix.
    EXPECT_EQ(ShortcutFolder(nullptr, 0x7E), "");  // no such special folder
    const std::string programs = ShortcutFolder(nullptr, CSIDL_PROGRAMS);
    EXPECT_GT(programs.size(), std::string("\\Kestrum").size());
    EXPECT_TRUE(EndsText("\\Kestrum", programs)) << programs;
}

TEST(ShortcutTest, ATakenLinkNameGetsTheNextNumber) {
    // Shell links are COM objects, so COM is initialised before CreateShellLink.
    CoInitialize(nullptr);
    const std::string folder = kqtest::TempPath("links");
    CreateDir(folder);
    const std::string target = kqtest::TempPath("links\\Kestrum.exe");
    WriteFile(target);
    // The same name is asked for three times. The extension becomes .lnk, and the second and third
    // links get (1) and (2). In byte order '(' sorts before '.', so "Kestrum(1).lnk" comes ahead
    // of "Kestrum.exe".
    for (int i = 0; i < 3; ++i) CreateShellLink(target, folder + "\\Kestrum.txt", "");
    EXPECT_EQ(Listing(folder + "\\"),
              (std::vector<std::string>{"Kestrum(1).lnk", "Kestrum(2).lnk", "Kestrum.exe", "Kestrum.lnk"}));
}

}  // namespace
