// Names that would make a file and a folder of one name, against the names
// an archive's list holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/AbArcTyp.h"
#include "archive/AbNameKinds.h"

using namespace kq;

namespace {

// Adds an entry with the given stored name and pending action; the list takes ownership, and the
// returned pointer lets a test name that entry later.
TAbArchiveItem* AddEntry(TAbArchiveList& list, const std::string& name, TAbItemAction action = iaNone) {
    auto item = std::make_unique<TAbArchiveItem>();
    item->SetStoredName(name);
    item->PendingAction = action;
    // The pointer is taken before the move, because item is empty once it has been moved.
    TAbArchiveItem* added = item.get();
    list.Add(std::move(item));
    return added;
}

}  // namespace

TEST(NameKinds, AFileAndAFolderOfOneNameClashInAnyCaseAndAtAnyDepth) {
    TAbArchiveList list;
    AddEntry(list, "c.txt");
    AddEntry(list, "dir/d.txt");
    AddEntry(list, "Docs/");
    AddEntry(list, "deep\\a\\b.bin");
    const TAbNameKinds kinds(list);
    struct Case {
        const char* name;
        const char* clash;  // "" for none
    } cases[] = {
        {"c.txt/", "'c.txt' is a file"},       {"C.TXT/", "'C.TXT' is a file"},
        {"c.txt/y.txt", "'c.txt' is a file"},  {"C.Txt/sub/y.txt", "'C.Txt' is a file"},
        {"dir", "'dir' is a folder"},          {"DIR", "'DIR' is a folder"},
        {"docs", "'docs' is a folder"},        {"deep/A", "'deep/A' is a folder"},
        {"deep\\a\\b.bin\\x", "'deep\\a\\b.bin' is a file"},
        // The same kind again is no clash of kinds (a duplicate file is the
        // caller's to judge), nor is anything new.
        {"c.txt", ""},                         {"DIR/", ""},
        {"dir/D.TXT", ""},                     {"docs/new.txt", ""},
        {"other/c.txt", ""},                   {"c.txtx/y", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string clash = kinds.ClashOf(c.name);
        // An expected clash is matched only as a prefix: rfind from position 0 returns 0 only when
        // the message starts with c.clash, so any wording after it may vary.
        if (*c.clash == '\0') EXPECT_EQ(clash, "") << c.name;
        else EXPECT_EQ(clash.rfind(c.clash, 0), 0u) << c.name << ": " << clash;
    }
    // Case is ignored across the whole path, so "DIR/d.TXT" finds the stored "dir/d.txt".
    EXPECT_TRUE(kinds.HoldsFile("DIR/d.TXT"));
    EXPECT_FALSE(kinds.HoldsFile("dir"));
    // "deep/A/" is a folder because the stored "deep\\a\\b.bin" implies it, with backslashes read
    // as separators.
    EXPECT_TRUE(kinds.HoldsFolder("deep/A/"));
    EXPECT_FALSE(kinds.HoldsFolder("c.txt"));
}

TEST(NameKinds, EntriesLeavingOrDeletedHoldNoName_AndABatchMeetsItself) {
    TAbArchiveList list;
    TAbArchiveItem* moving = AddEntry(list, "b.txt");
    AddEntry(list, "gone.txt", iaDelete);
    AddEntry(list, "keep/");
    // The entry passed here as leaving holds no name, like the entry pending iaDelete.
    TAbNameKinds kinds(list, {moving});
    EXPECT_FALSE(kinds.HoldsFile("b.txt"));
    EXPECT_EQ(kinds.ClashOf("b.txt/x"), "");
    EXPECT_EQ(kinds.ClashOf("gone.txt/x"), "");
    // Add puts a new name into the batch, so later names meet it: "new" becomes a folder and
    // "new/b.txt" a file.
    kinds.Add("new/b.txt");
    EXPECT_NE(kinds.ClashOf("NEW/B.TXT/"), "");
    EXPECT_NE(kinds.ClashOf("new"), "");
    EXPECT_TRUE(kinds.HoldsFile("New/B.txt"));
}
