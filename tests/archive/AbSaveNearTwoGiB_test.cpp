// Saves of archives just under the 2 GiB a save can build: a rename in a
// .gz whose member, or in a .tar or .tgz whose new tar, lies in the last
// 4 KiB below 2 GiB must keep every byte to the end.  Python makes the
// files at test time (zeros with a marked tail, as holes in the tars) and
// reads the saved ones whole, CRC and sizes included; the files go with
// the test.  Natively only: under Wine the same code is the same code, at
// many times the cost.
#include <gtest/gtest.h>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbZipKit.h"

using namespace kq;
using namespace ziptest;

#if !defined(_WIN32)

namespace {

int NearTwoGiB(const std::string& args, std::string* output) {
    return Shell("/usr/bin/python3 " + Quote(kqtest::SourcePath("tests/archive/near_two_gib.py")) + " " + args, output);
}

// Removes the folder's files however the test ends: each is 2 GiB long.
struct FolderGoes {
    std::string folder;
    ~FolderGoes() { Shell("rm -rf " + Quote(folder)); }
};

struct NearCase {
    const char* kind;   // what near_two_gib.py makes
    const char* file;   // its name
    int64_t size;       // the member's or the tar's bytes
    const char* check;  // near_two_gib.py's check of the saved file
};

}  // namespace

// The smallest and the largest member whose last page ends at 2^31, and a
// tar (plain and gzipped) whose last header and end blocks lie there.
TEST(SaveNearTwoGiB, ARenameKeepsTheLastPageOfTheFile) {
    const NearCase cases[] = {
        {"gz", "big.gz", 2147479553, "check-gz"},
        {"gz", "big.gz", 2147483647, "check-gz"},
        {"tar", "big.tar", 2147483136, "check-tar"},
        {"tgz", "big.tgz", 2147483136, "check-tar --gzip"},
    };
    for (const NearCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.size));
        const FolderGoes scratch{FreshDir("near2g")};
        const std::string path = Join(scratch.folder, c.file);
        const std::string size = std::to_string(c.size);
        std::string output;
        if (NearTwoGiB(std::string(c.kind) + " " + Quote(path) + " " + size, &output) != 0)
            KQ_MISSING_PEER("Python could not make " + path + ": " + output);
        {
            TAbZipKit kit;
            kit.SetTarAutoHandle(true);
            kit.SetFileName(path);
            TAbArchive& archive = *kit.CurrentArchive();
            ASSERT_GE(archive.Count(), 1);
            archive.MoveItem(archive.ItemTable->ItemAt(0), "moved.bin");
            archive.Save();
            EXPECT_EQ(archive.ItemTable->ItemAt(0)->StoredName(), "moved.bin");
        }
        output.clear();
        EXPECT_EQ(NearTwoGiB(std::string(c.check) + " " + Quote(path) + " " + size, &output), 0) << output;
    }
}

#endif
