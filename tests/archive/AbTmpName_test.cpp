// The names of our temporary files: only names of ours match, never one
// a person gives a file that only begins as ours do.
#include <algorithm>
#include <string>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "SafeFilesSupport.h"
#include "archive/AbTmpName.h"

using namespace kq;
using namespace ziptest;
using namespace safetest;

namespace {

TEST(EngineTemporaryNames, OnlyNamesOfOursMatch) {
    const std::string dir = FreshDir("names");
    const std::string ours = ExtractFileName(StaleTemporaryIn(dir));
    EXPECT_TRUE(IsEngineTemporaryName(ours)) << ours;
    std::string upper = ours;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string otherCheck = ours;
    otherCheck[otherCheck.size() - 7] = otherCheck[otherCheck.size() - 7] == '0' ? '1' : '0';
    for (const std::string& not_ours : {upper, otherCheck, ours + ".z01", ChangeFileExt(ours, ".tmp"),
                                        std::string("~kq notes.txt")})
        EXPECT_FALSE(IsEngineTemporaryName(not_ours)) << not_ours;
    for (const char* not_ours : LookAlikes) EXPECT_FALSE(IsEngineTemporaryName(not_ours)) << not_ours;
}

}  // namespace
