// The archive-kind probe over files that the real tools write at test time:
// Info-ZIP, GNU tar, gzip and gcab, plus files that only look like archives
// by their names.
#include <gtest/gtest.h>

#include <string>

#include "AbBrowseHostShell.h"
#include "TestSupport.h"
#include "archive/AbBrowse.h"
#include "archive/AbExcept.h"
#include "archive/AbZBrows.h"
#include "archive/AbZipKit.h"

using namespace kq;

namespace {

class ProbeArchiveKindTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixturesMade_ = kqtest::RunHostScript("probe-fixtures", R"(set -e
rm -rf probe && mkdir probe && cd probe
printf 'hello, archive\n' > a.txt
head -c 5000 /dev/urandom > b.bin
zip -q plain.zip a.txt b.bin
cp plain.zip Mixed.Zip
cp plain.zip plain.txt
zip -q -s 64k split.zip a.txt
{ printf 'PK00'; cat plain.zip; } > pk00.zip
cat /bin/true plain.zip > sfx.exe && zip -q -A sfx.exe
cp /bin/true plain.exe
tar --format=gnu -cf gnu.tar a.txt b.bin
mkdir -p dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd/eeeeeeeeeeeeeeeeeeeeeeeeee
cp a.txt dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd/eeeeeeeeeeeeeeeeeeeeeeeeee/
tar --format=ustar -cf prefix.tar dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd/eeeeeeeeeeeeeeeeeeeeeeeeee/a.txt
tar -cf empty-gnu.tar -T /dev/null
/usr/bin/python3 -c "import tarfile; tarfile.open('empty-python.tar', 'w').close();"
head -c 1000 /dev/zero > zeros.tar
gzip -c a.txt > hello.gz
tar --format=gnu -czf both.tgz a.txt b.bin
cp both.tgz both.tar.gz
gcab -c cabinet.cab a.txt b.bin
head -c 300 plain.zip > cut.zip
cp cut.zip cut.txt
for ext in zip tar gz tgz cab; do printf 'just some text, not an archive at all\n' > text.$ext; done
: > empty.zip
: > empty.exe)") == 0;
    }

    static std::string Fixture(const std::string& name) { return kqtest::TempPath("probe") + PathSeparator() + name; }

    static bool fixturesMade_;
};

bool ProbeArchiveKindTest::fixturesMade_ = false;

TEST_F(ProbeArchiveKindTest, DecidesByUpperCaseExtensionThenContent) {
    ASSERT_TRUE(fixturesMade_) << "see probe-fixtures.log in the scratch folder";
    const struct {
        const char* name;
        TAbArchiveKind kind;
    } cases[] = {
        {"plain.zip", akZip},
        {"Mixed.Zip", akZip},
        {"plain.txt", akUnknown},  // a ZIP archive under another extension
        {"split.zip", akSpannedZip},
        {"pk00.zip", akSpannedZip},
        {"sfx.exe", akSelfExtractingZip},
        {"plain.exe", akUnknown},
        {"gnu.tar", akTar},
        {"prefix.tar", akTar},  // its path's head in the ustar prefix
        {"empty-gnu.tar", akTar},
        {"empty-python.tar", akTar},
        {"zeros.tar", akUnknown},  // zeros, but no whole blocks
        {"hello.gz", akGzip},
        {"text.gz", akUnknown},
        {"both.tgz", akGzippedTar},
        {"both.tar.gz", akGzippedTar},
        {"cabinet.cab", akCabinet},
        {"text.zip", akUnknown},
        {"text.tar", akUnknown},
        {"empty.zip", akZip},  // empty: by extension alone
        {"empty.exe", akUnknown},
        {"missing.zip", akZip},
        {"missing.exe", akUnknown},
        {"missing.tar", akTar},
        {"missing.gz", akGzip},
        {"missing.TGZ", akGzippedTar},
        {"missing.cab", akCabinet},
        {"missing.txt", akUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProbeArchiveKind(Fixture(c.name)), c.kind) << c.name;
    }
}

TEST_F(ProbeArchiveKindTest, TextNamedAsCabinetIsAnInvalidCabinet) {
    ASSERT_TRUE(fixturesMade_);
    // A cabinet is confirmed by its header; text under that name is a
    // damaged cabinet, not merely an unknown file.
    EXPECT_THROW(ProbeArchiveKind(Fixture("text.cab")), EAbInvalidCabFile);
}

TEST_F(ProbeArchiveKindTest, ACutZipArchiveIsDamagedNotOfAnotherKind) {
    ASSERT_TRUE(fixturesMade_);
    // Its end record is cut off: by content it is no archive at all, but it
    // begins as one, so opening it says that it is damaged.
    EXPECT_EQ(ProbeArchiveKind(Fixture("cut.zip")), akUnknown);
    const struct {
        const char* name;
        bool damaged;
    } cases[] = {{"cut.zip", true}, {"cut.txt", false}, {"text.zip", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAbZipBrowser browser;
        TAbZipKit kit;
        for (TAbBaseBrowser* component : {static_cast<TAbBaseBrowser*>(&browser), static_cast<TAbBaseBrowser*>(&kit)}) {
            if (c.damaged) {
                EXPECT_THROW(component->SetFileName(Fixture(c.name)), EAbZipInvalid);
            } else {
                EXPECT_THROW(component->SetFileName(Fixture(c.name)), EAbUnhandledType);
            }
        }
    }
}

}  // namespace
