// An entry that fails to extract reaches the failure event with the code of
// its real error, whose text is what the closing message of a job shows:
// refused names in ZIP and tar archives and corrupt deflate data in ZIP and
// gzip files (all made on the host, make_zip_fixtures.py and
// make_tar_fixtures.py), extracted through the kit as the jobs do.
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"
#include "archive/AbZipKit.h"

using namespace kq;
using namespace ziptest;

namespace {

struct Reported {
    std::string name;
    TAbErrorClass errorClass;
    int32_t code;
};

TEST(FailureReasons, RefusedNamesAndCorruptDeflateDataSayWhy) {
    const struct {
        const char* folder;
        const char* file;
        std::vector<std::pair<std::string, int32_t>> failures;  // entry, code
        const char* sound;                                      // the entry that extracts
    } cases[] = {
        {"zip", "craft-reasons.zip", {{"../x", AbCode::UnsafeName}, {"bad.txt", AbCode::InflateBlockError}}, "good.txt"},
        {"tar", "reasons.tar", {{"../x", AbCode::UnsafeName}, {"C:x", AbCode::UnsafeName}}, "good.txt"},
        {"gzip", "corrupt.gz", {{"corrupt.txt", AbCode::InflateBlockError}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        KQ_FIXTURE_IN(fixture, c.folder, c.file);
        const std::string outside = FreshDir("reasons");
        const std::string target = Join(outside, "target");
        CreateDir(target);
        const std::string copy = Join(outside, c.file);
        WriteAll(copy, ReadAll(fixture));
        TAbZipKit kit;
        kit.SetFileName(copy);
        std::vector<Reported> reported;
        kit.OnProcessItemFailure = [&](TAbBaseBrowser*, TAbArchiveItem* item, TAbProcessType type,
                                       TAbErrorClass errorClass, int32_t code) {
            EXPECT_EQ(ptExtract, type);
            reported.push_back({item->StoredName(), errorClass, code});
        };
        kit.SetBaseDirectory(target);
        kit.SetExtractOptions(eoCreateDirs | eoRestorePath);
        for (int i = 0; i < kit.CurrentArchive()->Count(); ++i) kit.ExtractByIndex(i, "");
        ASSERT_EQ(c.failures.size(), reported.size());
        for (size_t i = 0; i < reported.size(); ++i) {
            SCOPED_TRACE(reported[i].name);
            EXPECT_EQ(c.failures[i].first, reported[i].name);
            EXPECT_EQ(ecArchive, reported[i].errorClass);
            EXPECT_EQ(c.failures[i].second, reported[i].code);
            EXPECT_NE("", AbErrorMessage(reported[i].code));
        }
        if (c.sound) {
            EXPECT_EQ("good", ReadAll(Join(target, c.sound)));
        }
        EXPECT_FALSE(FileExists(Join(outside, "x")));
    }
}

}  // namespace
