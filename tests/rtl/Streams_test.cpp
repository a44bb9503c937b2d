#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rtl/Classes.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"
#include "TestSupport.h"

using namespace kq;

TEST(MemoryStream, ReadWriteSeekAndGrow) {
    TMemoryStream m;
    m.WriteBuffer("hello world", 11);
    EXPECT_EQ(m.Size(), 11);
    m.Seek(6, soBeginning);
    char buffer[5];
    m.ReadBuffer(buffer, 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(m.Read(buffer, 5), 0);
    EXPECT_THROW(m.ReadBuffer(buffer, 1), EReadError);
    m.Seek(20, soBeginning);
    m.WriteBuffer("!", 1);
    EXPECT_EQ(m.Size(), 21);
    EXPECT_EQ(m.Memory()[15], 0);
}

TEST(FileStream, CreateReopenAndTruncate) {
    const std::string path = kqtest::TempPath("stream.bin");
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer("0123456789", 10);
        f.SetSize(4);
        EXPECT_EQ(f.Size(), 4);
    }
    EXPECT_EQ(FileSizeOf(path), 4);
    {
        TFileStream g(path, fmOpenRead | fmShareDenyWrite);
        char buffer[4];
        g.ReadBuffer(buffer, 4);
        EXPECT_EQ(std::string(buffer, 4), "0123");
    }
    EXPECT_THROW(TFileStream(kqtest::TempPath("missing") + "/x/y", fmOpenRead), EFOpenError);
    EXPECT_TRUE(RemoveFile(path));
    EXPECT_FALSE(FileExists(path));
}

// A held new file where the file system makes no unnamed file: under its
// own name only once held, no other name left behind, a taken name refused
// without touching what has it; a swap file is refused rather than named.
TEST(FileStream, AHeldNewFileMadeByNameIsHeldOnceNamed) {
    const std::string path = kqtest::TempPath("held-by-name.bin");
    RemoveFile(path);
    SetCreateNewTestHook({true, 0});
    {
        auto file = TFileStream::CreateNew(path, true);
        file->WriteBuffer("held", 4);
        file->Flush();
        EXPECT_EQ(FileKindOf(path + HeldFileMakingSuffix), TFileKind::fkNone);
        EXPECT_FALSE(RemoveFileUnlessHeld(path));
        EXPECT_THROW(TFileStream::CreateNew(path, true), EFCreateError);
        EXPECT_EQ(FileKindOf(path + HeldFileMakingSuffix), TFileKind::fkNone);
        EXPECT_EQ(FileSizeOf(path), 4);
#if !defined(_WIN32)
        EXPECT_THROW(TFileStream::CreateUnnamed(ExtractFilePath(path), "VMS"), EFCreateError);
#endif
        file->Close();
        file->Close();  // once closed, a second close has nothing to do
    }
    SetCreateNewTestHook({});
    EXPECT_TRUE(RemoveFileUnlessHeld(path));
}

// The stream keeps position and size itself; every mix of seeks, reads,
// writes and truncation must leave them equal to what the file holds.
TEST(FileStream, PositionAndSizeFollowSeeksWritesAndTruncation) {
    const std::string path = kqtest::TempPath("position.bin");
    {
        TFileStream f(path, fmCreate);
        EXPECT_EQ(f.Size(), 0);
        f.WriteBuffer("abcdef", 6);
        EXPECT_EQ(f.Position(), 6);
        EXPECT_EQ(f.Size(), 6);
        EXPECT_EQ(f.Seek(-2, soCurrent), 4);
        f.WriteBuffer("XYZ", 3);  // overwrites two bytes, appends one
        EXPECT_EQ(f.Position(), 7);
        EXPECT_EQ(f.Size(), 7);
        EXPECT_EQ(f.Seek(10, soBeginning), 10);  // past the end: a hole on the next write
        EXPECT_EQ(f.Size(), 7);
        f.WriteBuffer("!", 1);
        EXPECT_EQ(f.Size(), 11);
        EXPECT_EQ(f.Seek(-11, soEnd), 0);
        char head[3];
        f.ReadBuffer(head, 3);
        EXPECT_EQ(std::string(head, 3), "abc");
        EXPECT_EQ(f.Position(), 3);
        EXPECT_EQ(f.Seek(-1, soBeginning), -1);
        EXPECT_EQ(f.Position(), 3);
        f.SetSize(5);
        EXPECT_EQ(f.Size(), 5);
        EXPECT_EQ(f.Position(), 3);
        f.Seek(0, soEnd);
        f.WriteBuffer("+", 1);
        f.SetSize(2);
        EXPECT_EQ(f.Position(), 2);
        f.WriteBuffer("-", 1);
    }
    {
        TFileStream g(path, fmOpenReadWrite | fmShareExclusive);
        EXPECT_EQ(g.Size(), 3);
        char all[3];
        g.ReadBuffer(all, 3);
        EXPECT_EQ(std::string(all, 3), "ab-");
        EXPECT_EQ(g.Read(all, 3), 0);
        EXPECT_EQ(g.Position(), 3);
        g.Seek(1, soBeginning);
        g.WriteBuffer("B", 1);
        g.Seek(0, soBeginning);
        g.ReadBuffer(all, 3);
        EXPECT_EQ(std::string(all, 3), "aB-");
    }
    EXPECT_EQ(FileSizeOf(path), 3);
    EXPECT_TRUE(RemoveFile(path));
}

TEST(FileAttributes, OneQueryAgreesWithTheTwoItReplaces) {
    const std::string plain = kqtest::TempPath("facts.txt");
    const std::string readOnly = kqtest::TempPath("facts-ro.txt");
    for (const std::string& p : {plain, readOnly}) {
        FileSetAttr(p, 0);
        TFileStream f(p, fmCreate);
        f.WriteBuffer("x", 1);
    }
    ASSERT_TRUE(FileSetAttr(readOnly, faReadOnly));
    for (const std::string& p : {plain, readOnly}) {
        int32_t attr = 0, age = 0;
        EXPECT_TRUE(FileAttrAndAge(p, attr, age)) << p;
        EXPECT_EQ(FileGetAttr(p), attr) << p;
        EXPECT_EQ(FileAge(p), age) << p;
        // The open file's own answer, and the size a read-only stream took
        // at the open.
        TFileStream open(p, fmOpenRead | fmShareDenyWrite);
        int32_t openAttr = 0, openAge = 0;
        EXPECT_TRUE(open.AttrAndAge(openAttr, openAge)) << p;
        EXPECT_EQ(attr, openAttr) << p;
        EXPECT_EQ(age, openAge) << p;
        EXPECT_EQ(1, open.Size()) << p;
    }
    // A folder is no file to open, on either system.
    EXPECT_THROW(TFileStream(kqtest::ScratchDir(), fmOpenRead | fmShareDenyWrite), EFOpenError);
    int32_t attr = 0, age = 0;
    EXPECT_FALSE(FileAttrAndAge(kqtest::TempPath("facts-missing.txt"), attr, age));
    EXPECT_EQ(-1, attr);
    EXPECT_EQ(-1, age);
    EXPECT_FALSE(FileAttrAndAge(kqtest::ScratchDir(), attr, age));
    FileSetAttr(readOnly, 0);
}

#if defined(_WIN32)
// A file time holds 100-ns steps from 1601 in 63 bits: Unix seconds past that
// range (a tar's base-256 field can hold them) are refused, not set wrapped
// around to some other time, and the file keeps the time it had; the
// nearest time the system holds is its first or last second, which a file
// takes.
TEST(FileTimes, SecondsPastTheSystemsRangeAreRefusedAndTheNearestHeldIsSet) {
    const std::string path = kqtest::TempPath("far.txt");
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer("x", 1);
    }
    ASSERT_TRUE(FileSetTime(path, TFileTime::FromUnix(1000000000)));
    const int32_t before = FileAge(path);
    // The first of them would wrap to a time in 1601, the last would pass
    // 64 bits before any multiplying.
    for (int64_t seconds : {int64_t{1833029933771}, int64_t{1} << 40, int64_t{-11644473601}, INT64_MAX}) {
        SCOPED_TRACE(seconds);
        EXPECT_FALSE(FileSetTime(path, TFileTime::FromUnix(seconds)));
        TFileStream f(path, fmOpenReadWrite);
        EXPECT_FALSE(f.SetTime(TFileTime::FromUnix(seconds)));
    }
    EXPECT_EQ(FileAge(path), before);
    constexpr int64_t First = -11644473600, Last = 910692730085;  // 1601-01-01, 30828-09-14 02:48:05
    const struct {
        int64_t seconds, nearest;
    } nearest[] = {{1833029933771, Last}, {INT64_MAX, Last}, {-11644473601, First}, {INT64_MIN, First},
                   {Last, Last}, {First, First}, {1000000000, 1000000000}};
    for (const auto& n : nearest) {
        SCOPED_TRACE(n.seconds);
        const TFileTime held = NearestFileTime(TFileTime::FromUnix(n.seconds));
        EXPECT_TRUE(held.unixSeconds);
        EXPECT_EQ(held.value, n.nearest);
        EXPECT_TRUE(FileSetTime(path, held));
    }
    EXPECT_EQ(NearestFileTime(TFileTime::FromDos(0x21)).value, 0x21);
}
#endif

TEST(IniFile, KeepsSectionsAndRewritesWholeFile) {
    const std::string path = kqtest::TempPath("settings.ini");
    {
        TMemIniFile ini(path);
        ini.WriteString("CWhat", "Filename1", "C:\\a.zip");
        ini.WriteInteger("Email", "Port", 25);
        ini.UpdateFile();
    }
    TMemIniFile again(path);
    EXPECT_EQ(again.ReadString("cwhat", "FILENAME1", ""), "C:\\a.zip");
    EXPECT_EQ(again.ReadInteger("Email", "Port", 0), 25);
    EXPECT_EQ(again.ReadString("Email", "Missing", "x"), "x");
    RemoveFile(path);
}

TEST(FileNames, Parts) {
    struct Case {
        const char* path;
        const char* name;
        const char* dir;
        const char* ext;
    } cases[] = {
        {"C:\\a\\b.zip", "b.zip", "C:\\a", ".zip"},
        {"C:\\b.tar.gz", "b.tar.gz", "C:\\", ".gz"},
        {"noext", "noext", "", ""},
        {"dir.x/file", "file", "dir.x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(FormatThousands(1234567), "1,234,567");
    EXPECT_EQ(FormatThousands(-999), "-999");
}

#ifndef _WIN32
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

// A date set on a file, by name or through the open stream, is the instant
// mktime gives for the DOS fields in local time: in zones with and without
// daylight saving, on the days the offset changes (the missing and the
// doubled hour) and for out-of-range fields that both normalise.
TEST(FileTimes, DosDatesAreTheInstantsMktimeGives) {
    struct Fields {
        int year, month, day, hour, minute, second;
    } const times[] = {
        {2024, 7, 1, 12, 0, 0},   {1980, 1, 1, 0, 0, 0},    {2107, 12, 31, 23, 59, 58}, {2024, 3, 31, 1, 58, 0},
        {2024, 3, 31, 2, 30, 0},  {2024, 3, 31, 3, 0, 0},   {2024, 10, 27, 1, 59, 58},  {2024, 10, 27, 2, 30, 0},
        {2024, 10, 27, 3, 0, 0},  {2024, 3, 10, 2, 30, 0},  {2024, 11, 3, 1, 30, 0},    {2024, 0, 0, 31, 63, 62},
        {2023, 12, 31, 23, 59, 58}, {2024, 2, 30, 12, 0, 0},
    };
    const char* const zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                                 "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"};
    const char* saved = std::getenv("TZ");
    const std::string savedZone = saved ? saved : "";
    const std::string path = kqtest::TempPath("dated.bin");
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (const Fields& f : times) {
            const int32_t dos = static_cast<int32_t>(
                static_cast<uint32_t>(((f.year - 1980) << 9 | f.month << 5 | f.day) << 16 |
                                      (f.hour << 11 | f.minute << 5 | f.second / 2)));
            std::tm tm{};
            tm.tm_year = f.year - 1900;
            tm.tm_mon = f.month - 1;
            tm.tm_mday = f.day;
            tm.tm_hour = f.hour;
            tm.tm_min = f.minute;
            tm.tm_sec = f.second / 2 * 2;
            tm.tm_isdst = -1;
            const time_t expected = mktime(&tm);
            {
                TFileStream file(path, fmCreate);
                ASSERT_TRUE(file.SetTime(TFileTime::FromDos(dos)));
            }
            struct stat st {};
            ASSERT_EQ(0, stat(path.c_str(), &st));
            EXPECT_EQ(expected, st.st_mtime) << zone << " " << f.year << "-" << f.month << "-" << f.day << " "
                                             << f.hour << ":" << f.minute;
            ASSERT_TRUE(FileSetTime(path, TFileTime::FromDos(dos)));
            ASSERT_EQ(0, stat(path.c_str(), &st));
            EXPECT_EQ(expected, st.st_mtime) << zone << " by name";
        }
    }
    if (saved)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    RemoveFile(path);
}
#endif
