// The check of an archive another program wrote: archives of real peers pass
// whole and fail cut short or with a changed byte; an empty file always
// fails; a kind the engine does not read is left to the writer's exit code.
#include "archive/AbCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "TestSupport.h"
#include "rtl/FileSys.h"

using namespace kq;

namespace {

std::string ReadBytes(const std::string& path) {
    TFileStream file(path, fmOpenRead | fmShareDenyNone);
    std::string data(static_cast<size_t>(file.Size()), '\0');
    if (!data.empty()) file.ReadBuffer(&data[0], static_cast<int64_t>(data.size()));
    return data;
}

std::string WriteCopy(const std::string& name, const std::string& data) {
    const std::string path = kqtest::TempPath(name);
    TFileStream file(path, fmCreate);
    if (!data.empty()) file.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    return path;
}

uint16_t Word(const std::string& data, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8);
}

struct TPeerArchive {
    const char* folder;
    const char* file;
    const char* copyName;  // the name the copy takes, which says its kind
};

const TPeerArchive kPeerArchives[] = {
    {"zip", "peer-infozip-deflated.zip", "infozip.zip"},
    {"zip", "peer-sevenzip-deflate64.zip", "sevenzip.zip"},
    {"zip", "peer-python.zip", "python.zip"},
    {"tar", "gnu.tar", "gnu.tar"},
    {"tar", "posix.tar", "posix.tar"},
    {"gzip", "both.tgz", "both.tgz"},
    {"gzip", "named.gz", "named.gz"},
};

}  // namespace

TEST(AbCheckArchiveFile, PeerArchivesPassWholeAndFailCutShort) {
    for (const TPeerArchive& peer : kPeerArchives) {
        SCOPED_TRACE(peer.file);
        KQ_FIXTURE_IN(fixture, peer.folder, peer.file);
        const std::string data = ReadBytes(fixture);
        const TAbFileCheck whole = AbCheckArchiveFile(WriteCopy(peer.copyName, data));
        EXPECT_EQ(whole.Verdict, TAbFileVerdict::Sound) << whole.Fault;
        // What a full disk leaves: the first part of the file only.
        for (const size_t kept : {data.size() * 2 / 3, data.size() / 3, size_t{16}}) {
            const TAbFileCheck cut = AbCheckArchiveFile(WriteCopy(std::string("cut-") + peer.copyName,
                                                                  data.substr(0, kept)));
            EXPECT_EQ(cut.Verdict, TAbFileVerdict::Damaged) << kept << " bytes: " << cut.Fault;
            EXPECT_FALSE(cut.Fault.empty());
        }
    }
}

// A full disk cuts a file at a block boundary as often as not: a tar cut
// where a header or data block of its own followed has lost that block,
// though every entry it still lists reads whole.
TEST(AbCheckArchiveFile, TarsCutAtABlockBoundaryFail) {
    for (const char* file : {"gnu.tar", "posix.tar"}) {
        SCOPED_TRACE(file);
        KQ_FIXTURE_IN(fixture, "tar", file);
        const std::string data = ReadBytes(fixture);
        int cuts = 0;
        for (size_t kept = 512; kept + 512 <= data.size(); kept += 512) {
            if (data.compare(kept, 512, std::string(512, '\0')) == 0) continue;  // an end block follows
            const TAbFileCheck cut = AbCheckArchiveFile(WriteCopy(std::string("cut-") + file, data.substr(0, kept)));
            EXPECT_EQ(cut.Verdict, TAbFileVerdict::Damaged) << kept << " bytes: " << cut.Fault;
            ++cuts;
        }
        EXPECT_GT(cuts, 1);
    }
}

// A stored ZIP entry with one byte of its data changed opens, and fails its
// CRC-32: the fault names the entry.  So does a gzip member whose data was
// changed after it was written.
TEST(AbCheckArchiveFile, AChangedByteFailsTheEntrysCheckValue) {
    KQ_FIXTURE(zip, "peer-infozip-stored.zip");
    std::string data = ReadBytes(zip);
    const size_t nameLength = Word(data, 26), extraLength = Word(data, 28);
    const std::string firstName = data.substr(30, nameLength);
    data[30 + nameLength + extraLength] ^= 0x20;
    const TAbFileCheck zipCheck = AbCheckArchiveFile(WriteCopy("changed.zip", data));
    EXPECT_EQ(zipCheck.Verdict, TAbFileVerdict::Damaged);
    EXPECT_NE(zipCheck.Fault.find("fails the test of its entry " + firstName), std::string::npos) << zipCheck.Fault;

    KQ_FIXTURE_IN(gzip, "gzip", "corrupt.gz");
    const TAbFileCheck gzipCheck = AbCheckArchiveFile(WriteCopy("corrupt.gz", ReadBytes(gzip)));
    EXPECT_EQ(gzipCheck.Verdict, TAbFileVerdict::Damaged) << gzipCheck.Fault;
}

TEST(AbCheckArchiveFile, EmptyFilesFailAndOtherKindsAreLeftToTheirWriter) {
    struct Case {
        const char* name;
        std::string data;
        TAbFileVerdict verdict;
        const char* fault;
    } cases[] = {
        {"empty.zip", "", TAbFileVerdict::Damaged, "is empty"},
        {"empty.7z", "", TAbFileVerdict::Damaged, "is empty"},
        {"empty.kq", "", TAbFileVerdict::Damaged, "is empty"},
        {"text.zip", std::string(500, 'a'), TAbFileVerdict::Damaged, "does not open as a ZIP archive"},
        {"text.tar", std::string(5000, 'a'), TAbFileVerdict::Damaged, "does not open as a tar archive"},
        {"text.tgz", std::string(500, 'a'), TAbFileVerdict::Damaged, "does not open as a gzip file"},
        {"seven.7z", "7z\xBC\xAF\x27\x1C" + std::string(100, 'x'), TAbFileVerdict::Unchecked, ""},
        {"bundle.rar", std::string(500, 'a'), TAbFileVerdict::Unchecked, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TAbFileCheck check = AbCheckArchiveFile(WriteCopy(c.name, c.data));
        EXPECT_EQ(check.Verdict, c.verdict) << check.Fault;
        EXPECT_NE(check.Fault.find(c.fault), std::string::npos) << check.Fault;
    }
    EXPECT_EQ(AbCheckArchiveFile(kqtest::TempPath("missing.zip")).Verdict, TAbFileVerdict::Damaged);
}

// Archives the engine does not read are sound for all it can tell: a Zip64
// archive and entries it cannot decrypt are no damage.
TEST(AbCheckArchiveFile, WhatTheEngineDoesNotReadIsNoDamage) {
    struct Case {
        const char* file;
        TAbFileVerdict verdict;
    } cases[] = {
        {"peer-infozip-zip64.zip", TAbFileVerdict::Unchecked},
        {"peer-infozip-encrypted.zip", TAbFileVerdict::Sound},
        {"peer-sevenzip-aes.zip", TAbFileVerdict::Sound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        KQ_FIXTURE(zip, c.file);
        const TAbFileCheck check = AbCheckArchiveFile(WriteCopy(c.file, ReadBytes(zip)));
        EXPECT_EQ(check.Verdict, c.verdict) << check.Fault;
    }
}
