// The entry list and its name index: lookups after adds, deletes and renames,
// the case rule, and long chains, checked against a plain reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"

using namespace kq;

namespace {

std::unique_ptr<TAbArchiveItem> Entry(const std::string& name, TAbItemAction action = iaNone) {
    auto item = std::make_unique<TAbArchiveItem>();
    item->SetStoredName(name);
    item->PendingAction = action;
    return item;
}

// Names as a folder tree of numbered files gives them: they differ only in
// their digits.
std::vector<std::string> NumberedNames(size_t wanted) {
    std::vector<std::string> names;
    for (size_t n = 0; n < wanted; ++n)
        names.push_back("d" + std::to_string(n / 100) + "/f" + std::to_string(100000 + n) + ".txt");
    return names;
}

}  // namespace

TEST(AbArchiveItem, NewEntryDefaults) {
    TAbArchiveItem item;
    EXPECT_EQ(item.PendingAction, iaNone);
    EXPECT_EQ(item.CompressedSize(), 0);
    EXPECT_EQ(item.UncompressedSize(), 0);
    EXPECT_EQ(item.StoredName(), "");
    EXPECT_EQ(item.ChainNext(), nullptr);
    EXPECT_FALSE(item.Marked);
    // Date word 0 encodes no date.
    EXPECT_THROW(item.ModifiedDateTime(), EConvertError);

    // 2025-01-01 13:33:30: year field 45, month 1, day 1; 13 h, 33 min, 15 * 2 s.
    item.SetLastModFileDate(static_cast<uint16_t>((45 << 9) | (1 << 5) | 1));
    item.SetLastModFileTime(static_cast<uint16_t>((13 << 11) | (33 << 5) | 15));
    EXPECT_DOUBLE_EQ(item.ModifiedDateTime(), EncodeDate(2025, 1, 1) + EncodeTime(13, 33, 30, 0));
}

TEST(AbArchiveList, NameHashFoldsTheCaseOfAsciiLettersOnly) {
    EXPECT_EQ(TAbArchiveList::NameHash("Docs/ReadMe.txt"), TAbArchiveList::NameHash("DOCS/README.TXT"));
    EXPECT_EQ(TAbArchiveList::NameHash("a-z"), TAbArchiveList::NameHash("A-Z"));
    EXPECT_NE(TAbArchiveList::NameHash("\xE4rger.txt"), TAbArchiveList::NameHash("\xC4rger.txt"));
    EXPECT_NE(TAbArchiveList::NameHash(""), TAbArchiveList::NameHash("A"));
}

// Names that differ only in a digit must not crowd into a few chains: the
// low bits that pick a chain take nearly as many values as there are names.
TEST(AbArchiveList, NumberedNamesSpreadOverTheChains) {
    const std::vector<std::string> names = NumberedNames(65536);
    std::vector<int> perChain(65536, 0);
    for (const std::string& name : names) ++perChain[TAbArchiveList::NameHash(name) & 0xFFFF];
    const int longest = *std::max_element(perChain.begin(), perChain.end());
    const auto used = std::count_if(perChain.begin(), perChain.end(), [](int n) { return n > 0; });
    EXPECT_LE(longest, 12);
    EXPECT_GT(used, 65536 / 2);
}

TEST(AbArchiveList, FindReturnsNewestOfEqualNames) {
    TAbArchiveList list;
    EXPECT_EQ(list.Add(Entry("a.txt")), 0);
    EXPECT_EQ(list.Add(Entry("A.TXT")), 1);
    EXPECT_EQ(list.Find("a.TXT"), 1);
    EXPECT_EQ(list.Find("b.txt"), -1);

    // Deleting the newer one leaves the older in its chain.
    list.Delete(1);
    EXPECT_EQ(list.Find("a.txt"), 0);
    list.Add(Entry("A.txt"));
    list.Delete(0);  // the older: the newer moves down to index 0
    EXPECT_EQ(list.Find("a.txt"), 0);
    EXPECT_EQ(list.ItemAt(0)->StoredName(), "A.txt");
}

TEST(AbArchiveList, CaseIsFoldedForAsciiLettersOnly) {
    TAbArchiveList list;
    list.Add(Entry("\xE4rger.txt"));  // a-umlaut in the ANSI code page
    EXPECT_EQ(list.Find("\xE4RGER.TXT"), 0);
    EXPECT_EQ(list.Find("\xC4rger.txt"), -1);
    EXPECT_FALSE(list.HasLiveItemNamed("\xC4rger.txt"));
}

TEST(AbArchiveList, DeletedEntriesAreFoundButNotLive) {
    TAbArchiveList list;
    list.Add(Entry("keep.txt"));
    list.Add(Entry("gone.txt", iaDelete));
    EXPECT_EQ(list.Find("GONE.TXT"), 1);
    EXPECT_FALSE(list.HasLiveItemNamed("gone.txt"));
    EXPECT_TRUE(list.HasLiveItemNamed("KEEP.txt"));
}

TEST(AbArchiveList, RenameMovesEntryToItsNewChain) {
    TAbArchiveList list;
    list.Add(Entry("old/name.txt"));
    list.Add(Entry("other.txt"));
    list.Rename(*list.ItemAt(0), "new/name.txt");
    EXPECT_EQ(list.Find("old/name.txt"), -1);
    EXPECT_EQ(list.Find("NEW/NAME.TXT"), 0);
    // A renamed entry goes to the head of its chain: newest for Find.
    list.Add(Entry("x.txt"));
    list.Rename(*list.ItemAt(1), "x.txt");
    EXPECT_EQ(list.Find("x.txt"), 1);
}

TEST(AbArchiveList, ClearEmptiesIndexAndIndicesRestart) {
    TAbArchiveList list;
    list.Add(Entry("a"));
    list.Add(Entry("b"));
    list.Clear();
    EXPECT_EQ(list.ItemCount(), 0);
    EXPECT_EQ(list.Find("a"), -1);
    EXPECT_EQ(list.Add(Entry("b")), 0);
    EXPECT_EQ(list.Find("b"), 0);
}

TEST(AbArchiveList, IndexOutsideRangeRaisesListError) {
    TAbArchiveList list;
    list.Add(Entry("a"));
    EXPECT_THROW(list.ItemAt(1), EListError);
    EXPECT_THROW(list.ItemAt(-1), EListError);
    EXPECT_THROW(list.Delete(5), EListError);
    EXPECT_EQ(list.ItemCount(), 1);
}

TEST(AbArchiveList, ManyNumberedEntriesAcrossIndexGrowth) {
    const std::vector<std::string> names = NumberedNames(20000);
    TAbArchiveList list;
    for (const std::string& name : names) list.Add(Entry(name));
    for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(list.Find(names[i]), static_cast<int>(i)) << names[i];

    // Delete from the middle, the end and the start.
    list.Delete(3000);
    list.Delete(static_cast<int>(names.size()) - 2);
    list.Delete(0);
    std::vector<std::string> left(names.begin() + 1, names.end() - 1);
    left.erase(left.begin() + 2999);
    EXPECT_EQ(list.ItemCount(), static_cast<int>(left.size()));
    for (size_t i = 0; i < left.size(); i += 7) ASSERT_EQ(list.Find(left[i]), static_cast<int>(i)) << left[i];
    EXPECT_EQ(list.Find(left.back()), static_cast<int>(left.size()) - 1);
    EXPECT_EQ(list.Find(names[0]), -1);
    EXPECT_EQ(list.Find(names[3000]), -1);
    EXPECT_EQ(list.Find(names.back()), -1);
    EXPECT_FALSE(list.HasLiveItemNamed(names[3000]));
    EXPECT_TRUE(list.HasLiveItemNamed(UpperCase(names[3001])));
}

// Entries of equal names share one chain, newest first, and keep that order
// while the index grows around them.
TEST(AbArchiveList, EqualNamesKeepTheirOrderAcrossIndexGrowth) {
    TAbArchiveList list;
    const std::vector<std::string> spellings = {"dir/file.dat", "DIR/FILE.DAT", "Dir/File.Dat", "dIR/fILE.dAT"};
    for (const std::string& name : spellings) list.Add(Entry(name));
    list.Rename(*list.ItemAt(1), "dir/FILE.dat");  // the renamed one becomes the newest
    list.Reserve(3000);  // redistributes the chains as a load does
    for (const std::string& name : NumberedNames(5000)) list.Add(Entry(name));

    EXPECT_EQ(list.Find("DIR/file.DAT"), 1);
    int sameName = 0;
    for (const TAbArchiveItem* item = list.ItemAt(1); item; item = item->ChainNext())
        if (SameText(item->StoredName(), "dir/file.dat")) ++sameName;
    EXPECT_EQ(sameName, 4);
    list.Delete(1);
    EXPECT_EQ(list.Find("dir/file.dat"), 2);  // "dIR/fILE.dAT", added last
    list.Delete(2);
    EXPECT_EQ(list.Find("dir/file.dat"), 1);
    list.ItemAt(1)->PendingAction = iaDelete;
    EXPECT_TRUE(list.HasLiveItemNamed("dir/file.dat"));  // the oldest is still live
    list.ItemAt(0)->PendingAction = iaDelete;
    EXPECT_FALSE(list.HasLiveItemNamed("dir/file.dat"));
    EXPECT_EQ(list.Find("dir/file.dat"), 1);
}

// Random adds, deletes and renames against a reference that knows, for every
// name, that Find must give the most recently added or renamed entry.
TEST(AbArchiveList, RandomOperationsMatchReferenceModel) {
    struct Ref {
        std::string name;
        long stamp;
    };
    std::vector<Ref> ref;
    TAbArchiveList list;
    std::mt19937 rng(1021);
    long clock = 0;
    // A small name pool forces duplicates and shared chains.
    auto randomName = [&rng] {
        static const char* const pool[] = {"a.txt", "A.TXT", "b/c.doc", "B/C.DOC", "x", "readme.txt", "DOCS/README.TXT"};
        std::string name = pool[rng() % 7];
        if (rng() % 3 == 0) name += std::to_string(rng() % 5);
        return name;
    };
    auto expectedFind = [&ref](const std::string& name) {
        int best = -1;
        for (size_t i = 0; i < ref.size(); ++i)
            if (SameText(ref[i].name, name) && (best < 0 || ref[i].stamp > ref[best].stamp))
                best = static_cast<int>(i);
        return best;
    };
    for (int step = 0; step < 3000; ++step) {
        const unsigned op = rng() % 4;
        if (op < 2 || ref.empty()) {
            const std::string name = randomName();
            list.Add(Entry(name));
            ref.push_back({name, ++clock});
        } else if (op == 2) {
            const int index = static_cast<int>(rng() % ref.size());
            list.Delete(index);
            ref.erase(ref.begin() + index);
        } else {
            const int index = static_cast<int>(rng() % ref.size());
            const std::string name = randomName();
            list.Rename(*list.ItemAt(index), name);
            ref[static_cast<size_t>(index)] = {name, ++clock};
        }
        const std::string probe = randomName();
        ASSERT_EQ(list.Find(probe), expectedFind(probe)) << "step " << step << " name " << probe;
    }
    ASSERT_EQ(list.ItemCount(), static_cast<int>(ref.size()));
}
