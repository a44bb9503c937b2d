// The archiver options dialog: format preselection, what it reads from and
// writes to the settings file, and the checks of its OK button.
#include "main/JRCOF.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "main/Jrmf.h"
#include "main/KestrumJobs.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"

namespace kq {
namespace {

// The cases show which name part picks the format. Compress pages use the last extension, ignoring
// case, so "x.RAR" gives RAR, while "tar.gz" and a folder-only ".zip" give Other. Expand pages use
// the extension before ".kq" ("backup.zip.KQ." still gives ZIP) or a plain archive extension. The
// two Zip pages give Other even for "a.zip".
TEST(ArchiverOptions, FormatIsPreselectedFromTheJobsFileName) {
    struct Case {
        int page;
        const char* what;
        const char* format;
    } cases[] = {
        {pgKestrumCompress, "D:\\in\\backup.7z", "7Z"},
        {pgKestrumCompress, "D:\\in\\x.RAR", "RAR"},
        {pgKestrumCompress, "D:\\in\\a.uha", "UHA"},
        {pgKestrumCompress, "D:\\in\\photos.tar.gz", "Other"},
        {pgKestrumCompress, "D:\\in.zip\\noext", "Other"},
        {pgKestrumCompress, "", "Other"},
        {pgKestrumExpand, "D:\\k\\backup.zip.KQ.", "ZIP"},
        {pgKestrumExpand, "D:\\k\\data.rar.kq", "RAR"},
        {pgKestrumExpand, "D:\\k\\backup.kq", "Other"},
        {pgKestrumExpand, "D:\\k\\plain.zip", "ZIP"},
        {pgKestrumExpand, "", "Other"},
        {pgZipCompress, "D:\\in\\a.zip", "Other"},
        {pgZipExpand, "D:\\in\\a.zip", "Other"},
    };
    // The key from page and name goes through its index back to an entry name. The streamed name
    // shows which case failed, since many cases share one page.
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveFormatEntries()[FormatIndexForKey(FormatKeyFor(c.page, c.what))], c.format) << c.what;
}

TEST(ArchiverOptions, DefaultsPerFormatAndProgram) {
    EXPECT_EQ(DefaultProgramFor("ZIP"), kWinZipProgram);
    EXPECT_EQ(DefaultProgramFor("RAR"), kWinRarProgram);
    EXPECT_EQ(DefaultProgramFor("7Z"), k7ZipProgram);
    EXPECT_EQ(DefaultProgramFor("UHA"), kWinUhaProgram);
    EXPECT_EQ(DefaultProgramFor("Other"), kOtherProgram);
    // The two UHA templates differ only in -m2 against -m3; everything else, archive and file
    // placeholders included, is the same.
    const TArchiverTemplates uha = DefaultTemplates(kWinUhaProgram, "UHA");
    EXPECT_EQ(uha.NormalCompression, "a -pe -r+ -ed+ -m2 -mm+ -md+ -md4096 -b1024 %archive \"%temp_path\\%files\"");
    EXPECT_EQ(uha.MaxCompression, "a -pe -r+ -ed+ -m3 -mm+ -md+ -md4096 -b1024 %archive \"%temp_path\\%files\"");
    EXPECT_EQ(DefaultTemplates(kWinZipProgram, "ZIP").ExtractFiles, "-d %archive %path_to_extract %files");
    EXPECT_TRUE(DefaultTemplates(kOtherProgram, "Other").MaxCompression.empty());
    // An empty program name gets no templates at all, even for a format that has a default
    // program.
    EXPECT_TRUE(DefaultTemplates("", "ZIP").ExtractFiles.empty());
    // 7-Zip writes ZIP for the ZIP section; elsewhere no type is given, so
    // it writes the format that the name of the file it writes says.
    struct SevenZip {
        const char* format;
        const char* normal;
        const char* maximum;
    } sevenZip[] = {
        {"ZIP", "a -tzip %archive -r \"%temp_path\\%files\"", "a -tzip %archive -r \"%temp_path\\%files\" -mx9"},
        {"7Z", "a %archive -r \"%temp_path\\%files\"", "a %archive -r \"%temp_path\\%files\" -mx9"},
        {"RAR", "a %archive -r \"%temp_path\\%files\"", "a %archive -r \"%temp_path\\%files\" -mx9"},
        {"UHA", "a %archive -r \"%temp_path\\%files\"", "a %archive -r \"%temp_path\\%files\" -mx9"},
        {"Other", "a %archive -r \"%temp_path\\%files\"", "a %archive -r \"%temp_path\\%files\" -mx9"},
    };
    // Only the extract template is the same for every format; the compression templates gain
    // "-tzip" in the ZIP section alone.
    for (const SevenZip& c : sevenZip) {
        const TArchiverTemplates t = DefaultTemplates(k7ZipProgram, c.format);
        EXPECT_EQ(t.ExtractFiles, "x %archive -o%path_to_extract %files -r") << c.format;
        EXPECT_EQ(t.NormalCompression, c.normal) << c.format;
        EXPECT_EQ(t.MaxCompression, c.maximum) << c.format;
    }
    // A full entry name is found at its position in the program list.
    EXPECT_EQ(ProgramIndexFor("winrar (RAR.EXE)"), 2);
    EXPECT_EQ(ProgramIndexFor("WinRAR"), 5);  // a part of an entry is no entry: "Other"
}

class ArchiverOptionsDialog : public ::testing::Test {
protected:
    // Runs once before any test of the suite, so every form below is built on an initialised
    // application.
    static void SetUpTestSuite() { App().Initialize(); }
    void SetUp() override {
        // Each test gets a folder named after it, so files made by one test never show up in
        // another.
        folder_ = kqtest::TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        CreateDir(folder_);
        ini_ = folder_ + "\\Kestrum.ini";
        // The settings file is removed first, so each test starts with empty settings and the
        // checks that the file does not exist hold even after an earlier run.
        RemoveFile(ini_);
    }
    // Writes a two-byte file so the path names a real file; the OK checks look at whether it
    // exists and at its name.
    std::string MakeFile(const std::string& name) {
        const std::string path = folder_ + "\\" + name;
        std::ofstream(path, std::ios::binary) << "MZ";
        return path;
    }
    std::string folder_, ini_;
};

// With nothing stored, the format from the name picks its default program and that program's
// templates, and the program file stays blank.
TEST_F(ArchiverOptionsDialog, EmptySettingsGiveTheFormatsProgramAndItsTemplates) {
    TCOptForm form(nullptr, pgKestrumCompress, "D:\\in\\backup.7z", ini_);
    EXPECT_EQ(form.Caption(), "Kestrum Compression options");
    EXPECT_EQ(form.COArcComboBox->Item(form.COArcComboBox->ItemIndex()), "7Z");
    EXPECT_EQ(form.COProgComboBox->Item(form.COProgComboBox->ItemIndex()), k7ZipProgram);
    EXPECT_EQ(form.COFileEdit->Text(), "");
    EXPECT_EQ(form.COXEdit->Text(), "x %archive -o%path_to_extract %files -r");
    EXPECT_EQ(form.COStoreEdit->Text(), "a %archive -r \"%temp_path\\%files\"");
    EXPECT_EQ(form.COMaxEdit->Text(), "a %archive -r \"%temp_path\\%files\" -mx9");
    EXPECT_FALSE(FileExists(ini_));  // filling writes nothing
}

// A ProgramName that is not in the list selects Other. Each field then shows the section's stored
// value, and keys the section lacks stay empty because Other has no defaults.
TEST_F(ArchiverOptionsDialog, AnUnknownProgramSelectsOtherWithTheSectionsValues) {
    {
        TMemIniFile ini(ini_);
        ini.WriteString("RAR", "ProgramName", "MyRar 2");
        ini.WriteString("RAR", "FullFileName", "C:\\bin\\myrar.exe");
        ini.WriteString("RAR", "MaxCompression", "pack %archive");
        ini.UpdateFile();
    }
    TCOptForm form(nullptr, pgKestrumExpand, "D:\\k\\data.RAR.kq", ini_);
    EXPECT_EQ(form.COArcComboBox->Item(form.COArcComboBox->ItemIndex()), "RAR");
    EXPECT_EQ(form.COProgComboBox->Item(form.COProgComboBox->ItemIndex()), kOtherProgram);
    EXPECT_EQ(form.COFileEdit->Text(), "C:\\bin\\myrar.exe");
    EXPECT_EQ(form.COXEdit->Text(), "");
    EXPECT_EQ(form.COStoreEdit->Text(), "");
    EXPECT_EQ(form.COMaxEdit->Text(), "pack %archive");
}

// Choosing a program replaces the program file and all three templates with that program's
// defaults, discarding edits. Choosing Other blanks them, and the format selection is never
// touched.
TEST_F(ArchiverOptionsDialog, PickingAProgramRestoresItsDefaults) {
    TCOptForm form(nullptr, pgKestrumCompress, "a.rar", ini_);
    form.COFileEdit->SetText("C:\\x\\rar.exe");
    form.COXEdit->SetText("edited");
    // The select handler is called directly after the index is set, as a user's choice would
    // trigger it.
    form.COProgComboBox->SetItemIndex(ProgramIndexFor(kWinRarProgram));
    form.COProgComboBoxSelect(form.COProgComboBox);
    EXPECT_EQ(form.COFileEdit->Text(), "");
    EXPECT_EQ(form.COXEdit->Text(), "x %archive %files %path_to_extract");
    EXPECT_EQ(form.COMaxEdit->Text(), "a -ep1 -m5 -r -s %archive \"%temp_path\\%files\"");
    form.COProgComboBox->SetItemIndex(ProgramIndexFor(kOtherProgram));
    form.COProgComboBoxSelect(form.COProgComboBox);
    EXPECT_EQ(form.COXEdit->Text() + form.COStoreEdit->Text() + form.COMaxEdit->Text(), "");
    EXPECT_EQ(form.COArcComboBox->Item(form.COArcComboBox->ItemIndex()), "RAR");
}

// The ZIP section's 7-Zip defaults write ZIP archives, when the dialog is
// filled and when 7-Zip is picked; templates the user stored stay as typed.
TEST_F(ArchiverOptionsDialog, SevenZipDefaultsWriteTheSectionsFormatAndStoredTemplatesStay) {
    const std::string zipNormal = "a -tzip %archive -r \"%temp_path\\%files\"";
    const std::string zipMaximum = "a -tzip %archive -r \"%temp_path\\%files\" -mx9";
    const std::string stored7z = "a -t7z %archive -r \"%temp_path\\%files\"";
    // Each call opens the file, writes one key of the ZIP section and flushes, so later keys are
    // added beside those already stored.
    const auto store = [this](const char* key, const std::string& value) {
        TMemIniFile ini(ini_);
        ini.WriteString("ZIP", key, value);
        ini.UpdateFile();
    };
    store("ProgramName", k7ZipProgram);
    // Only ProgramName is stored here, so both compression templates are 7-Zip's ZIP-section
    // defaults with "-tzip".
    TCOptForm form(nullptr, pgKestrumExpand, "D:\\k\\photos.zip.kq", ini_);
    EXPECT_EQ(form.COStoreEdit->Text(), zipNormal);
    EXPECT_EQ(form.COMaxEdit->Text(), zipMaximum);
    form.COStoreEdit->SetText("edited");
    form.COProgComboBox->SetItemIndex(ProgramIndexFor(k7ZipProgram));
    form.COProgComboBoxSelect(form.COProgComboBox);
    EXPECT_EQ(form.COStoreEdit->Text(), zipNormal);
    EXPECT_EQ(form.COMaxEdit->Text(), zipMaximum);
    // A stored NormalCompression is shown as typed even though it names 7z; MaxCompression, still
    // not stored, keeps the ZIP default.
    store("NormalCompression", stored7z);
    TCOptForm stored(nullptr, pgKestrumCompress, "D:\\in\\photos.zip", ini_);
    EXPECT_EQ(stored.COStoreEdit->Text(), stored7z);
    EXPECT_EQ(stored.COMaxEdit->Text(), zipMaximum);
}

// A WinZip packer file is accepted for ZIP, so OK closes the dialog with mrOk and copies the
// fields into the global ArchiverSettings.
TEST_F(ArchiverOptionsDialog, OkStoresTheFiveKeysOfTheFormatAndTheSettings) {
    const std::string packer = MakeFile("WZZIP.EXE");
    {
        TMemIniFile ini(ini_);
        ini.WriteString("CWhat", "Filename1", "C:\\a.zip");
        ini.UpdateFile();
    }
    TCOptForm form(nullptr, pgKestrumCompress, "D:\\in\\a.zip", ini_);
    form.COFileEdit->SetText(packer);
    form.COMaxEdit->SetText("-a -ex %archive \"%temp_path\\%files\"");
    form.COOKButtonClick(form.COOKButton);
    EXPECT_EQ(form.ModalResult, mrOk);
    EXPECT_EQ(ArchiverSettings.ProgramName, kWinZipProgram);
    EXPECT_EQ(ArchiverSettings.FullFileName, packer);
    EXPECT_EQ(ArchiverSettings.MaxCompression, "-a -ex %archive \"%temp_path\\%files\"");

    const TMemIniFile ini(ini_);
    // The key list is compared in order, so the five keys must be written in exactly this order.
    EXPECT_EQ(ini.ReadSection("ZIP"),
              (std::vector<std::string>{"ProgramName", "FullFileName", "ExtractFiles", "NormalCompression",
                                        "MaxCompression"}));
    EXPECT_EQ(ini.ReadString("ZIP", "ProgramName", ""), kWinZipProgram);
    EXPECT_EQ(ini.ReadString("ZIP", "FullFileName", ""), packer);
    EXPECT_EQ(ini.ReadString("ZIP", "ExtractFiles", ""), "-d %archive %path_to_extract %files");
    EXPECT_EQ(ini.ReadString("ZIP", "MaxCompression", ""), "-a -ex %archive \"%temp_path\\%files\"");
    EXPECT_EQ(ini.ReadString("CWhat", "Filename1", ""), "C:\\a.zip");  // other sections kept

    // The next dialog on a ZIP source shows what was stored.
    TCOptForm again(nullptr, pgKestrumCompress, "D:\\in\\b.ZIP", ini_);
    EXPECT_EQ(again.COFileEdit->Text(), packer);
    EXPECT_EQ(again.COMaxEdit->Text(), "-a -ex %archive \"%temp_path\\%files\"");
}

// Answers the warning box that OK shows on this thread, and keeps its text.
class BoxAnswerer {
public:
    // thread_ is declared before worker_, so it holds the test thread's id before Run starts on
    // the worker and reads it.
    BoxAnswerer() : thread_(GetCurrentThreadId()), worker_([this] { Run(); }) {}
    // Joining here means the worker has ended before the answerer's members go away; a scope
    // around the blocking call ends the wait.
    ~BoxAnswerer() {
        stop_ = true;
        worker_.join();
    }
    std::string Text() const { return text_; }

private:
    void Run() {
        // Polls for up to 200 rounds of 50 ms and stops early once stop_ is set. If no box
        // appears, text_ stays empty and the comparison fails rather than hanging.
        for (int i = 0; i < 200 && !stop_; ++i) {
            HWND box = nullptr;
            // Visits the top-level windows of the test thread and stops at the first visible one
            // of the standard dialog class, which message boxes use.
            EnumThreadWindows(
                thread_,
                [](HWND w, LPARAM p) -> BOOL {
                    char cls[64] = {};
                    GetClassNameA(w, cls, sizeof cls);
                    if (std::string(cls) != "#32770" || !IsWindowVisible(w)) return TRUE;
                    *reinterpret_cast<HWND*>(p) = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&box));
            if (box) {
                char text[1024] = {};
                GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the message box's text
                // The text is stored before the box is closed, so it is in place once the click
                // handler returns.
                text_ = text;
                // Posting queues the OK command for the box's own thread and returns without
                // waiting on it.
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(50);
        }
    }
    DWORD thread_;
    std::atomic<bool> stop_{false};
    std::string text_;
    std::thread worker_;
};

TEST_F(ArchiverOptionsDialog, OkRefusesAFileTheProgramDoesNotNameAndStoresNothing) {
    const std::string unpacker = MakeFile("wzunzip.exe");
    // Every field is preset to "kept", so any write by a refused OK would show.
    const TArchiverSettings before{"kept", "kept", "kept", "kept", "kept"};
    ArchiverSettings = before;
    TCOptForm form(nullptr, pgKestrumCompress, "D:\\in\\a.zip", ini_);
    // WinZip is the ZIP default, and an unpacker file is refused for it even though the file
    // exists.
    form.COFileEdit->SetText(unpacker);
    std::string shown;
    {
        BoxAnswerer answerer;
        form.COOKButtonClick(form.COOKButton);
        shown = answerer.Text();
    }
    EXPECT_EQ(shown, kArchiverChoiceWarning);
    EXPECT_EQ(form.ModalResult, mrNone);
    EXPECT_FALSE(FileExists(ini_));
    EXPECT_EQ(ArchiverSettings.ProgramName, "kept");
}

TEST_F(ArchiverOptionsDialog, ProgramFileChecks) {
    // Two real files: one with a 7-Zip program name and one that no listed program names.
    const std::string sevenZip = MakeFile("7ZA.EXE"), other = MakeFile("tool.exe");
    struct Case {
        const char* program;
        std::string file;
        bool valid;
    } cases[] = {
        {k7ZipProgram, sevenZip, true},
        {k7ZipProgram, other, false},
        {kOtherProgram, other, true},
        {kOtherProgram, folder_ + "\\missing.exe", false},
        {kOtherProgram, folder_, false},  // a folder is no program file
        {"", sevenZip, false},
        {kWinZipProgram, "", false},
    };
    // A listed program needs a file with one of its names; Other takes any existing file but no
    // folder; an empty program or file is never valid.
    for (const Case& c : cases) EXPECT_EQ(ArchiverChoiceValid(c.program, c.file), c.valid) << c.program << " " << c.file;
    // The warning's wording, including its spaces and line break, is checked piece by piece.
    EXPECT_NE(std::string(kArchiverChoiceWarning).find("external program   \r\nthat supports"), std::string::npos);
}

}  // namespace
}  // namespace kq
