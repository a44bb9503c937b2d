// The rules of the Kestrum jobs: target names, inner names, work folders,
// member conversions, placeholder filling and the outside programs' command
// lines.
#include "main/KestrumJobs.h"

#include <gtest/gtest.h>

#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {
namespace {

// These tests fix the naming and command-line rules of the Kestrum jobs without running a job: the
// ".kq" target name and the inner name read back from it, the expansion target, the work folder
// under the temporary folder, the conversion each member gets, placeholder filling and the outside
// programs' command lines. Most tests are tables of cases run through one helper. Each row streams
// its input into the failure message, so a failing expectation names its row. The compress and
// expand halves must agree: the name KestrumFileName builds is the name InnerNameOf and
// DefaultExpandWhere take apart.
TEST(KestrumJobs, KestrumFileNameReplacesEveryEndingOfTheTarget) {
    struct Case {
        const char* where;
        const char* sourceExt;
        const char* expected;
    } cases[] = {
        {"b", ".rar", "b.rar.kq"},
        {"b.rar.kq", ".rar", "b.rar.kq"},
        {"b.kq", ".rar", "b.rar.kq"},
        {"b.rar", ".rar", "b.rar.kq"},
        {"b.", ".rar", "b.rar.kq"},
        {"C:\\out\\X.RAR.KQ", ".rar", "C:\\out\\X.rar.kq"},
        {"C:\\a\\x.rar.kq", ".rar", "C:\\a\\x.rar.kq"},  // the default: What + ".kq"
        {"b.zip", ".rar", "b.zip.rar.kq"},
        {"b", "", "b.kq"},
        {"b.kq", "", "b.kq"},
        {"b.kq.", "", "b.kq"},
        {"b.7Z", ".7z", "b.7z.kq"},
    };
    // A trailing ".kq", the source extension or a lone trailing point is dropped without regard to
    // case before the lower-case source extension and ".kq" are added, so "X.RAR.KQ" becomes
    // "X.rar.kq". Any other extension stays in front: "b.zip" with ".rar" gives "b.zip.rar.kq". An
    // empty source extension leaves plain ".kq".
    for (const Case& c : cases) EXPECT_EQ(KestrumFileName(c.where, c.sourceExt), c.expected) << c.where;
}

// What the E-mail window attaches on the Kestrum Compress page is what the
// job writes: the Where text is only where that name comes from.
TEST(KestrumJobs, KestrumCompressTargetIsTheFileTheJobWrites) {
    struct Case {
        const char* what;
        const char* where;
        const char* expected;
    } cases[] = {
        {"C:\\kq\\photos.zip", "C:\\kq\\photos.zip", "C:\\kq\\photos.zip.kq"},
        {"C:\\kq\\photos.zip", "", "C:\\kq\\photos.zip.kq"},
        {"C:\\kq\\photos.zip", "D:\\out\\b.kq", "D:\\out\\b.zip.kq"},
        {"C:\\kq\\a.rar", "C:\\kq\\b.", "C:\\kq\\b.rar.kq"},
        {"", "C:\\kq\\photos.zip", ""},  // no source: the job writes nothing
    };
    // An empty Where gives What + ".kq". Otherwise Where is renamed with What's extension:
    // "D:\out\b.kq" with a ".zip" source drops ".kq" and gives "D:\out\b.zip.kq". An empty What
    // gives an empty target whatever Where holds.
    for (const Case& c : cases) EXPECT_EQ(KestrumCompressTarget(c.what, c.where), c.expected) << c.where;
    // Relative texts are taken from the current folder, as the job takes them.
    EXPECT_EQ(KestrumCompressTarget("photos.zip", ""), ExpandFileName("photos.zip") + ".kq");
    EXPECT_EQ(KestrumCompressTarget("photos.zip", "out"), ExpandFileName("out") + ".zip.kq");
}

TEST(KestrumJobs, ExpandTargetNameAddsTheInnerExtensionOnlyWhenWhereHasNone) {
    struct Case {
        const char* where;
        const char* innerExt;
        const char* expected;
    } cases[] = {
        {"D:\\out\\new", ".rar", "D:\\out\\new.rar"},
        {"D:\\out\\new.", ".rar", "D:\\out\\new.rar"},
        {"D:\\out\\new.zip", ".rar", "D:\\out\\new.zip"},
        {"D:\\o.d\\new", ".rar", "D:\\o.d\\new.rar"},  // a point in a folder is no extension
        {"D:\\k\\photos.rar", ".rar", "D:\\k\\photos.rar"},
        {"x", "", "x"},
        {"x.", "", "x"},
    };
    // Only the last path component is checked for a point: "o.d" is a folder, so "new" still gets
    // ".rar". A trailing point is dropped, and "new.zip" keeps ".zip" instead of taking the inner
    // extension.
    for (const Case& c : cases) EXPECT_EQ(ExpandTargetName(c.where, c.innerExt), c.expected) << c.where;
}

TEST(KestrumJobs, InnerNameAndDefaultWhereOfAKestrumFile) {
    struct Case {
        const char* what;
        const char* base;
        const char* ext;
        const char* defaultWhere;
    } cases[] = {
        {"D:\\k\\photos.rar.kq", "photos", ".rar", "D:\\k\\photos.rar"},
        {"D:\\k\\backup.zip.KQ.", "backup", ".zip", "D:\\k\\backup.zip"},
        {"D:\\k\\backup.kq", "backup", "", "D:\\k\\backup"},
        {"D:\\k.x\\a.b.7z.kq", "a.b", ".7z", "D:\\k.x\\a.b.7z"},
        {"D:\\k\\plain.zip", "plain", ".zip", "D:\\k\\plain.zip"},
        {"D:\\k\\.kq", "", "", "D:\\k\\"},
    };
    // One ".kq" is stripped without regard to case or a trailing point, then the last remaining
    // extension becomes Extension: "a.b.7z.kq" gives "a.b" and ".7z". DefaultExpandWhere is the
    // folder plus base plus extension. For "\.kq" both parts are empty, so it gives only the
    // folder.
    for (const Case& c : cases) {
        const TInnerName inner = InnerNameOf(c.what);
        EXPECT_EQ(inner.BaseName, c.base) << c.what;
        EXPECT_EQ(inner.Extension, c.ext) << c.what;
        EXPECT_EQ(DefaultExpandWhere(c.what), c.defaultWhere) << c.what;
    }
}

// Whatever the source is called, the work folder is a direct child of the
// temporary folder or the job is refused: it is deleted to the Recycle Bin
// before every job.
TEST(KestrumJobs, WorkFolderIsAlwaysADirectChildOfTheTemporaryFolder) {
    const std::string temp = "C:\\Users\\me\\Temp\\";
    struct Case {
        bool expand;
        const char* source;
        const char* expected;  // null: refused
    } cases[] = {
        {false, "D:\\in\\photos.rar", "C:\\Users\\me\\Temp\\photos"},
        {false, "D:\\in\\photos", "C:\\Users\\me\\Temp\\photos"},
        {false, "D:\\in\\a.b.rar", "C:\\Users\\me\\Temp\\a.b"},
        {false, "D:\\in\\photos..rar", "C:\\Users\\me\\Temp\\photos"},
        {false, "D:\\in\\ x .zip", "C:\\Users\\me\\Temp\\ x"},
        {false, "D:\\in\\.rar", nullptr},
        {false, "D:\\in\\..rar", nullptr},
        {false, "D:\\in\\...rar", nullptr},
        {false, "D:\\in\\. .rar", nullptr},
        {false, "D:\\in\\", nullptr},
        {false, "D:..rar", nullptr},
        {false, "D:\\in\\*.rar", nullptr},
        {false, "D:\\in\\a?.rar", nullptr},
        {true, "D:\\k\\photos.rar.kq", "C:\\Users\\me\\Temp\\photos"},
        {true, "D:\\k\\photos.kq", "C:\\Users\\me\\Temp\\photos"},
        {true, "D:\\k\\.kq", nullptr},
        {true, "D:\\k\\..kq", nullptr},
        {true, "D:\\k\\...kq", nullptr},
        {true, "D:\\k\\.rar.kq", nullptr},
        {true, "D:\\k\\...rar.kq", nullptr},
    };
    for (const Case& c : cases) {
        // Expand cases take the base from the inner name of the .kq file, and compress cases take
        // it from CompressBaseName of the source. Both then pass the same JobWorkFolder rule.
        const std::string base = c.expand ? InnerNameOf(c.source).BaseName : CompressBaseName(c.source);
        if (c.expected) {
            // Trailing points and spaces are trimmed from the base but leading ones are kept, so
            // "photos..rar" gives "photos" and " x .zip" gives " x".
            EXPECT_EQ(JobWorkFolder(temp, base), c.expected) << c.source;
        } else {
            // A base that is empty, or made only of points and spaces, or that holds a wildcard, a
            // separator, a drive colon or a control character, throws Exception. No folder outside
            // the temporary folder is named.
            EXPECT_THROW(JobWorkFolder(temp, base), Exception) << c.source;
        }
    }
    // Names that cannot come from a file name, but from no caller either.
    for (const char* base : {"a\\b", "a/b", "c:x", "a|b", "a\"b", "..\\x", "\t"})
        EXPECT_THROW(JobWorkFolder(temp, base), Exception) << base;
    // A temporary folder without a trailing backslash gets one before the base.
    EXPECT_EQ(JobWorkFolder("C:\\T", "x"), "C:\\T\\x");
}

TEST(KestrumJobs, MembersConvertedByKestrumCompress) {
    struct Case {
        const char* member;
        const char* program;
        bool precompPresent;
        TMemberConversion expected;
    } cases[] = {
        {"C:\\w\\pic.JPG", kWinRarProgram, true, TMemberConversion::Compressor},
        {"C:\\w\\data.jpe", kWinRarProgram, true, TMemberConversion::None},
        {"C:\\w\\inner.rar", kWinZipProgram, true, TMemberConversion::None},
        {"C:\\w\\inner.rar", k7ZipProgram, true, TMemberConversion::None},
        {"C:\\w\\inner.rar", kOtherProgram, true, TMemberConversion::Compressor},
        {"C:\\w\\song.mp3", "", false, TMemberConversion::Compressor},
        {"C:\\w\\doc.pdf", k7ZipProgram, true, TMemberConversion::Precompressor},
        {"C:\\w\\doc.pdf", kOtherProgram, false, TMemberConversion::None},
        {"C:\\w\\inner.zip", kOtherProgram, true, TMemberConversion::Precompressor},
        {"C:\\w\\old.kq", kOtherProgram, true, TMemberConversion::Compressor},
        {"C:\\w\\old.pcf", kOtherProgram, true, TMemberConversion::Precompressor},
        {"C:\\w\\x.tar.gz", kWinUhaProgram, true, TMemberConversion::Compressor},
        {"C:\\w\\README", kOtherProgram, true, TMemberConversion::None},
        {"C:\\w.jpg\\README", kOtherProgram, true, TMemberConversion::None},
        {"C:\\w\\notes.txt", kOtherProgram, true, TMemberConversion::None},
    };
    // Only the member's own file name counts: "C:\w.jpg\README" has no extension and gets None.
    // ".jpe" is not treated as ".JPG". A nested ".rar" is left alone when the program is
    // kWinZipProgram or k7ZipProgram, but compressed with kOtherProgram. A ".pdf" is precompressed
    // only when a precompressor is present. "x.tar.gz" is decided by its last ending.
    for (const Case& c : cases)
        EXPECT_EQ(CompressConversionFor(c.member, c.program, c.precompPresent), c.expected)
            << c.member << " / " << c.program;
}

TEST(KestrumJobs, PlaceholdersAreFilledInOnePassWithoutRegardToCase) {
    // Placeholders are found in one left-to-right pass, case ignored, the longest name winning:
    // "%ab" and "%AB" both give "2", not "1b". A replacement is not scanned again, so "%b" leaves
    // "%a" as text. Unknown names such as "%x" and a lone "%" stay.
    EXPECT_EQ(FillPlaceholders("%A %b %ab%AB%x", {{"%a", "1"}, {"%ab", "2"}, {"%b", "%a"}}), "1 %a 22%x");
    EXPECT_EQ(FillPlaceholders("", {{"%a", "1"}}), "");
    EXPECT_EQ(FillPlaceholders("100%", {{"%a", "1"}}), "100%");

    struct Case {
        bool extract;
        const char* program;
        const char* templ;
        const char* expected;
    } cases[] = {
        {true, k7ZipProgram, "x %archive -o%path_to_extract %files -r",
         "x \"D:\\%files\\a.zip\" -o\"C:\\T\\a\\\" * -r"},
        {true, kWinRarProgram, "x %ARCHIVE %Files %Path_To_Extract", "x \"D:\\%files\\a.zip\" *.* \"C:\\T\\a\\\""},
        {true, kWinUhaProgram, "x -t%path_to_extract %archive %files", "x -t\"C:\\T\\a\" \"D:\\%files\\a.zip\" *.*"},
        {true, kOtherProgram, "x %temp_path %archive", "x %temp_path \"D:\\%files\\a.zip\""},
        {false, k7ZipProgram, "a -t7z %archive -r \"%temp_path\\%files\" -mx9",
         "a -t7z \"D:\\%files\\a.zip\" -r \"*\" -mx9"},
        {false, k7ZipProgram, "a %archive %TEMP_PATH\\%FILES", "a \"D:\\%files\\a.zip\" *"},
        {false, kWinRarProgram, "a -ep1 -m5 -r -s %archive \"%temp_path\\%files\"",
         "a -ep1 -m5 -r -s \"D:\\%files\\a.zip\" \"C:\\T\\a\\*.*\""},
        {false, kOtherProgram, "a %archive %path_to_extract", "a \"D:\\%files\\a.zip\" %path_to_extract"},
    };
    for (const Case& c : cases) {
        // The archive path is quoted, and the "%files" inside it survives because each part is
        // filled once. For extraction, 7-Zip gets "*", WinRAR gets "*.*" and a quoted folder with
        // a trailing backslash, and WinUHA gets the folder without one. kOtherProgram has only
        // %archive filled.
        const std::string filled = c.extract ? FillExtractTemplate(c.templ, c.program, "D:\\%files\\a.zip", "C:\\T\\a")
                                             : FillPackTemplate(c.templ, c.program, "D:\\%files\\a.zip", "C:\\T\\a");
        // When packing, 7-Zip's "%temp_path\%files" collapses to a bare "*". WinRAR's becomes the
        // full "C:\T\a\*.*". For kOtherProgram, %path_to_extract stays as text.
        EXPECT_EQ(filled, c.expected) << c.templ;
    }
}

TEST(KestrumJobs, CommandLinesOfTheOutsidePrograms) {
    // The program path is quoted and the arguments follow unchanged.
    EXPECT_EQ(ArchiverCommandLine("C:\\Program Files\\7za.exe", "x \"a\""), "\"C:\\Program Files\\7za.exe\" x \"a\"");
    // WinZip extracts with "wzunzip.exe" from the folder of the packing program. 7-Zip uses the
    // same file for both directions.
    EXPECT_EQ(ExtractProgramFile(kWinZipProgram, "C:\\wz\\WZZIP.EXE"), "C:\\wz\\wzunzip.exe");
    EXPECT_EQ(ExtractProgramFile(k7ZipProgram, "C:\\7\\7za.exe"), "C:\\7\\7za.exe");

    // jrkq.exe is taken from the program folder with "c" or "e", a fixed 4096, quoted input and
    // output names, and the last value in decimal: 0x1234567890 is written as 78187493520.
    // Compressing adds ".kq" and expanding removes one.
    EXPECT_EQ(CompressorCommandLine("C:\\P\\", true, "C:\\W\\a.jpg", CompressorOutputName(true, "C:\\W\\a.jpg"), 1234),
              "\"C:\\P\\jrkq.exe\" c 4096 \"C:\\W\\a.jpg\" \"C:\\W\\a.jpg.kq\" 1234");
    EXPECT_EQ(CompressorCommandLine("C:\\P\\", false, "C:\\W\\a.jpg.kq", CompressorOutputName(false, "C:\\W\\a.jpg.kq"),
                                    0x1234567890ULL),
              "\"C:\\P\\jrkq.exe\" e 4096 \"C:\\W\\a.jpg.kq\" \"C:\\W\\a.jpg\" 78187493520");
    // Only the last ".kq" is removed.
    EXPECT_EQ(CompressorOutputName(false, "C:\\W\\old.kq.kq"), "C:\\W\\old.kq");

    // The input is passed as ".\name", so "-x.pdf" reaches precomp.exe as a path and not as a
    // switch. The output goes after -o without that prefix. Expanding adds -d and strips ".pcf".
    EXPECT_EQ(PrecompressorCommandLine("C:\\P\\", false, "-x.pdf", PrecompressorOutputName(false, "-x.pdf")),
              "\"C:\\P\\precomp.exe\" -o\"-x.pdf.pcf\" \".\\-x.pdf\"");
    EXPECT_EQ(PrecompressorCommandLine("C:\\P\\", true, "d.pdf.pcf", PrecompressorOutputName(true, "d.pdf.pcf")),
              "\"C:\\P\\precomp.exe\" -d -o\"d.pdf\" \".\\d.pdf.pcf\"");
}

}  // namespace
}  // namespace kq
