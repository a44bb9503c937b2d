// The cabinet check over cabinets that gcab writes at test time, listed
// through the cabinet library (under Wine: Wine's own cabinet.dll) and
// cross-checked with cabextract -l; text under a cabinet's name is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "AbBrowseHostShell.h"
#include "TestSupport.h"
#include "archive/AbCabTyp.h"
#include "archive/AbExcept.h"
#include "archive/AbZipKit.h"

using namespace kq;

namespace {

class CabinetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        made_ = kqtest::RunHostScript("cab-fixtures", R"(set -e
rm -rf cab && mkdir cab && cd cab
printf 'first file\n' > one.txt
head -c 30000 /dev/urandom > two.bin
gcab -c plain.cab one.txt two.bin
gcab -c -z packed.cab one.txt two.bin
printf 'just some text\n' > text.cab
for c in plain packed; do cabextract -l $c.cab | awk '/\|/ && !/File size/ {print $1, $NF}' > $c.list; done)") == 0;
    }
    static std::string Fixture(const std::string& name) { return kqtest::TempPath("cab") + PathSeparator() + name; }
    static bool made_;
};
bool CabinetTest::made_ = false;

TEST_F(CabinetTest, CabinetsListAsCabextractSeesThem) {
    ASSERT_TRUE(made_) << "see cab-fixtures.log in the scratch folder";
    for (const char* name : {"plain", "packed"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsCabinetFile(Fixture(std::string(name) + ".cab")), 7);
        TAbCabArchive archive(Fixture(std::string(name) + ".cab"), fmOpenRead | fmShareDenyNone);
        archive.Load();
        std::ostringstream ours;
        for (int i = 0; i < archive.Count(); ++i) {
            const TAbArchiveItem& item = *archive.ItemTable->ItemAt(i);
            ours << item.UncompressedSize() << ' ' << item.StoredName() << '\n';
            EXPECT_FALSE(static_cast<const TAbCabItem&>(item).PartialFile);
        }
        std::ifstream in(Fixture(std::string(name) + ".list"));
        std::ostringstream theirs;
        theirs << in.rdbuf();
        EXPECT_EQ(ours.str(), theirs.str());
        EXPECT_EQ(archive.CabinetInfo.cFiles, 2);
    }
    // The library is bound once for every check of the run.
    EXPECT_EQ(IsCabinetFile(Fixture("plain.cab")), 7);
    EXPECT_EQ(AbCabinetLibraryLoads(), 1);
}

TEST_F(CabinetTest, WhatIsNoCabinetIsRefused) {
    ASSERT_TRUE(made_);
    EXPECT_THROW(IsCabinetFile(Fixture("text.cab")), EAbInvalidCabFile);
    EXPECT_THROW(IsCabinetFile(Fixture("missing.cab")), EAbReadError);
    // A cabinet is recognised and then refused by the components.
    TAbZipKit kit;
    EXPECT_THROW(kit.SetFileName(Fixture("plain.cab")), EAbUnhandledType);
    EXPECT_EQ(kit.CurrentArchive(), nullptr);
}

}  // namespace
