// What the ZIP archive, compression and extraction tests share: scratch
// folders, files, archives with their hooks filled as the kit fills them, and
// the outside programs that serve as peers (natively only).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbZipPrc.h"
#include "archive/AbZipTyp.h"
#include "rtl/FileSys.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace ziptest {

using namespace kq;

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A new empty folder below the test program's scratch folder.
inline std::string FreshDir(const std::string& name) { return kqtest::NewFolderIn(kqtest::ScratchDir(), name); }

inline std::string Join(const std::string& folder, const std::string& name) {
    return folder + PathSeparator() + name;
}

// Bytes that deflate well, and bytes that do not.
inline std::string TextBytes(size_t size) {
    std::string s;
    for (int line = 0; s.size() < size; ++line) s += "line " + std::to_string(line) + " of the sample text\n";
    s.resize(size);
    return s;
}
inline std::string NoiseBytes(size_t size, uint32_t seed = 12345) {
    std::string s(size, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return s;
}

inline void FillHooks(TAbZipArchive& archive) {
    archive.ExtractHook = ExtractZipItemToFile;
    archive.ExtractToStreamHook = ExtractZipItemToStream;
    archive.TestHook = TestZipItem;
    archive.InsertHook = ZipItemFromFile;
    archive.InsertFromStreamHook = ZipItemFromStream;
}

// Opens (or creates) and loads an archive file with every hook filled.
inline std::unique_ptr<TAbZipArchive> OpenZip(const std::string& path) {
    const uint16_t mode = FileExists(path) ? (fmOpenRead | fmShareDenyWrite) : fmCreate;
    auto archive = std::make_unique<TAbZipArchive>(path, mode);
    FillHooks(*archive);
    archive->Load();
    return archive;
}

// Data of the entry at index, extracted to memory.
inline std::string ExtractToString(TAbZipArchive& archive, int index) {
    TMemoryStream out;
    archive.ExtractItemToStream(index, out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// Tests every entry; any failure raises.
inline void TestAll(TAbZipArchive& archive) {
    for (int i = 0; i < archive.Count(); ++i) archive.ItemTable->ItemAt(i)->Marked = true;
    archive.TestMarkedItems();
}

// --- fixtures made on the host (make_zip_fixtures.py) -----------------------

inline std::string FixtureFile(const std::string& name) { return kqtest::BinaryPath("fixtures/zip/" + name); }

// A copy in a fresh folder, for a test that changes the archive.
inline std::string FixtureCopy(const std::string& name) {
    const std::string copy = Join(FreshDir("fix"), name);
    WriteAll(copy, ReadAll(FixtureFile(name)));
    return copy;
}

// Declares var as the path of a fixture below fixtures/<folder> (the ZIP
// tables: zip; make_tar_fixtures.py: tar and gzip); a fixture the host did
// not make (its peer program is missing) skips the test, or fails it in CI.
#define KQ_FIXTURE_IN(var, folder, name)                                                            \
    const std::string var = kqtest::BinaryPath(std::string("fixtures/") + (folder) + "/" + (name)); \
    if (!kq::FileExists(var)) KQ_MISSING_PEER("the fixture " + std::string(name) + " was not made")
#define KQ_FIXTURE(var, name) KQ_FIXTURE_IN(var, "zip", name)

// --- peers ------------------------------------------------------------------

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; returns its exit status and appends its output.
inline int Shell(const std::string& command, std::string* output = nullptr) {
#if defined(_WIN32)
    static_cast<void>(command);
    static_cast<void>(output);
    return -1;
#else
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    const int status = pclose(pipe);
    if (output) *output += text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Runs a Python snippet with the host's interpreter; argv[1:] are args.
inline int RunPython(const std::string& code, const std::string& args, std::string* output = nullptr) {
    const std::string script = CreateTempFile(kqtest::ScratchDir(), "py");
    WriteAll(script, code);
    const int status = Shell("/usr/bin/python3 " + Quote(script) + " " + args, output);
    RemoveFile(script);
    return status;
}

#if defined(_WIN32)
// A new name in fixtures/saved (or a folder below it) for what a test hands
// to the host; the empty file of that name keeps it from the test programs
// that run beside this one.
inline std::string HandOverName(const std::string& below, const std::string& prefix) {
    std::string folder = kqtest::BinaryPath("fixtures");
    CreateDir(folder);
    folder += PathSeparator() + std::string("saved");
    CreateDir(folder);
    if (!below.empty()) {
        folder += PathSeparator() + below;
        CreateDir(folder);
    }
    return CreateTempFile(folder, prefix);
}
#endif

// Every peer checks the archive: Python's zipfile (testzip, each entry read
// back), Info-ZIP's unzip -t and 7-Zip's t, with the password when given.
// Under Wine the peers cannot run from the test: the archive is handed to
// the host, whose check after the Windows tests (check_saved_zips.py) runs
// the same three.
inline void ExpectPeersAccept(const std::string& zip, const std::string& password = std::string()) {
#if defined(_WIN32)
    const std::string copy = HandOverName("", "z");
    WriteAll(copy + ".zip", ReadAll(zip));
    WriteAll(copy + ".pw", password);
    EXPECT_TRUE(FileExists(copy + ".zip")) << zip;
#else
    std::string log;
    const std::string py =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "pwd = sys.argv[2].encode() if len(sys.argv) > 2 else None\n"
        "if pwd: z.setpassword(pwd)\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist(): z.read(i)\n";
    EXPECT_EQ(0, RunPython(py, Quote(zip) + (password.empty() ? "" : " " + Quote(password)), &log)) << log;
    const std::string pw = password.empty() ? "" : " -P " + Quote(password);
    EXPECT_EQ(0, Shell("unzip -t" + pw + " " + Quote(zip), &log)) << log;
    const std::string p7 = " -p" + Quote(password);
    EXPECT_EQ(0, Shell("7z t" + p7 + " " + Quote(zip), &log)) << log;
#endif
}

// A check of the host's peers on what a test wrote: copies of files (under
// their own names) in a folder of their own, and script run there by bash -e
// with $FIXTURES the host's fixture folder and $TEST_SCRIPTS the folder of
// these tests' scripts.  Natively it runs at once; under Wine the folder is
// handed to the host, whose run after the Windows tests (run_saved_checks.py)
// runs the script.
inline void ExpectHostCheckPasses(const std::vector<std::string>& files, const std::string& script) {
#if defined(_WIN32)
    const std::string folder = HandOverName("checks", "c") + ".d";
    CreateDir(folder);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    WriteAll(Join(folder, "test.txt"), std::string(test->test_suite_name()) + "." + test->name() + "\n");
#else
    const std::string folder = FreshDir("check");
#endif
    for (const std::string& file : files) WriteAll(Join(folder, ExtractFileName(file)), ReadAll(file));
    WriteAll(Join(folder, "check.sh"), script);
#if defined(_WIN32)
    EXPECT_TRUE(FileExists(Join(folder, "check.sh"))) << folder;
#else
    std::string log;
    EXPECT_EQ(0, Shell("cd " + Quote(folder) + " && FIXTURES=" + Quote(std::string(KQ_BINARY_DIR) + "/fixtures") +
                           " TEST_SCRIPTS=" + Quote(std::string(KQ_SOURCE_DIR) + "/tests/archive") +
                           " bash -e check.sh",
                       &log))
        << script << "\n" << log;
#endif
}

}  // namespace ziptest
