// What the tar container's tests share: the archives the peers write on the
// host (make_tar_fixtures.py) and the sample tree they hold, headers and pax
// blocks crafted block by block, and the checks GNU tar makes of a saved
// copy.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbTarTyp.h"

namespace tartest {

using namespace kq;
using namespace ziptest;

// A path of 126 characters whose head a ustar header keeps in its prefix.
inline const std::string DeepPath = std::string(70, 'd') + "/" + std::string(40, 'e') + "/deep.txt";
// Two names that share their first 100 characters (no ustar header holds
// them).
inline const std::string LongStem = "long/" + std::string(110, 'n');

// Extracts every entry below out with its stored folders; the number of
// entries that reached the failure event.  With failed, each of them as
// "name: the failure's words".
inline int ExtractAllWithFolders(TAbArchive& archive, const std::string& out, std::vector<std::string>* failed = nullptr) {
    archive.SetBaseDirectory(out);
    archive.ExtractOptions = eoCreateDirs | eoRestorePath;
    int failures = 0;
    archive.OnProcessItemFailure = [&](TAbArchive* sender, TAbArchiveItem* item, TAbProcessType, TAbErrorClass,
                                       int32_t) {
        ++failures;
        if (failed) failed->push_back(item->StoredName() + ": " + sender->LastFailureWords);
    };
    for (int i = 0; i < archive.Count(); ++i) archive.ExtractItemAt(i, "");
    return failures;
}

inline std::unique_ptr<TAbTarArchive> OpenTar(const std::string& path) {
    auto archive = std::make_unique<TAbTarArchive>(path, fmOpenReadWrite | fmShareDenyNone);
    archive->Load();
    return archive;
}

inline std::set<std::string> NamesOf(TAbArchive& archive) {
    std::set<std::string> names;
    for (int i = 0; i < archive.Count(); ++i) names.insert(archive.ItemTable->ItemAt(i)->StoredName());
    return names;
}

inline std::string DataOf(TAbArchive& archive, int index) {
    TMemoryStream out;
    archive.ExtractItemToStream(index, out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// The archives of every format, made on the host (make_tar_fixtures.py,
// TAR), each of the sample tree: two files at the top, one below a folder, a
// link, a deep path; in every format but ustar two long names in a folder.
struct TarFormat {
    const char* file;
    bool longNames;  // holds the two names that share their first 100 characters
};
inline const TarFormat Formats[] = {
    {"gnu.tar", true},         {"ustar.tar", false},        {"posix.tar", true},
    {"bsd.tar", true},         {"python-GNU.tar", true},    {"python-USTAR.tar", false},
    {"python-PAX.tar", true},
};

// The folders are entries too (with their '/'), and so is the symbolic
// link, which an extraction names as not made.
inline const std::string SymbolicLink = "link.txt";
inline std::set<std::string> SampleNames(const TarFormat& format) {
    std::set<std::string> names{"a.txt", "b.bin", "sub/", "sub/c.txt", DeepPath, SymbolicLink};
    if (format.longNames) names.insert({"long/", LongStem + "1.txt", LongStem + "2.txt"});
    return names;
}

inline std::string TarFixture(const std::string& name) { return kqtest::BinaryPath("fixtures/tar/" + name); }
inline std::string Source(const std::string& name) { return TarFixture("src/" + name); }

// The saved copy of the fixture original passes the block check
// (tar_kept_blocks.py with edits) and GNU tar lists it without a word on
// stderr (no lone zero block) and extracts it; then the commands in
// afterExtract run in the extracted folder.
inline void ExpectSavedTarPasses(const std::string& copy, const std::string& original, const std::string& edits,
                          const std::string& afterExtract) {
    const std::string file = Quote(ExtractFileName(copy));
    ExpectHostCheckPasses({copy}, "tar -tf \"$FIXTURES/tar/\"" + Quote(original) + " > before\n"
                                  "tar -tf " + file + " > listing 2> warnings\n"
                                  "test ! -s warnings\n"
                                  "python3 \"$TEST_SCRIPTS/tar_kept_blocks.py\" \"$FIXTURES/tar/\"" + Quote(original) +
                                      " " + file + edits + " --listings before listing\n"
                                      "mkdir x && cd x && tar -xf ../" + file + "\n" + afterExtract);
}

// The block with its checksum field computed over all of it.
inline std::string Checksummed(std::string block) {
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (char c : block) sum += static_cast<unsigned char>(c);
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(&block[148], text, 7);
    return block;
}

// A header block with name, size field text, typeflag and magic.
inline std::string Header(const std::string& name, const std::string& sizeField, char type = '0',
                   const std::string& magic = std::string("ustar  ", 8)) {
    std::string block(512, '\0');
    std::memcpy(&block[0], name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(&block[100], "0000644", 8);
    std::memcpy(&block[124], sizeField.data(), std::min<size_t>(sizeField.size(), 12));
    std::memcpy(&block[136], "14000000000", 12);
    block[156] = type;
    std::memcpy(&block[257], magic.data(), std::min<size_t>(magic.size(), 8));
    return Checksummed(block);
}

inline std::string Padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }

// One pax record, its length counting its own digits.
inline std::string PaxRecordText(const std::string& key, const std::string& value) {
    const std::string record = " " + key + "=" + value + "\n";
    std::string length = std::to_string(record.size() + 1);
    length = std::to_string(record.size() + length.size());
    return length + record;
}

// A pax header block ('x') with one record of key and value, then its data.
inline std::string PaxBlock(const std::string& key, const std::string& value) {
    const std::string record = PaxRecordText(key, value);
    char size[12];
    std::snprintf(size, sizeof size, "%o ", static_cast<unsigned>(record.size()));
    return Header("././@PaxHeader", size, 'x') + Padded(record);
}

inline std::string WriteTar(const std::string& name, const std::string& bytes) {
    const std::string path = kqtest::TempPath(name);
    WriteAll(path, bytes);
    return path;
}

// GNU tar reads member of the tar as bytes (on the host: under Wine after the
// Windows tests).
inline void ExpectGnuTarGives(const std::string& tar, const std::string& member, const std::string& bytes) {
    const std::string expected = WriteTar("expected.bin", bytes);
    ExpectHostCheckPasses({tar, expected},
                          "tar -xOf " + Quote(ExtractFileName(tar)) + " " + Quote(member) + " | cmp - expected.bin\n");
}

// The message an entry beyond the engine's sizes fails with.
inline std::string TooLargeText(const std::string& name) {
    return name + " is larger than 2 GiB, which this program cannot extract";
}

// EAbException with that message and code from what.
inline void ExpectFailsWith(const std::function<void()>& what, const std::string& message, int32_t code) {
    try {
        what();
        ADD_FAILURE() << "no failure; expected " << message;
    } catch (const EAbException& e) {
        EXPECT_EQ(e.Message(), message);
        EXPECT_EQ(e.ErrorCode, code);
    }
}

inline std::string Copied(const std::string& fixture, const std::string& folder) {
    const std::string copy = Join(FreshDir(folder), ExtractFileName(fixture));
    WriteAll(copy, ReadAll(fixture));
    return copy;
}

inline int IndexOf(TAbArchive& archive, const std::string& name) {
    const int index = archive.ItemTable->Find(name);
    EXPECT_GE(index, 0) << name;
    return index;
}

}  // namespace tartest
