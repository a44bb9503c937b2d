// The archive object's operations against an in-memory container: a small
// archive kind whose "file" is a memory stream holding one stored name per
// line, and which records what it was asked to read, write, extract and test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbArcTyp.h"
#include "archive/AbSpanSt.h"
#include "deflate/AbDfBase.h"
#include "rtl/FileSys.h"

using namespace kq;

namespace {

class MemoryArchive : public TAbArchive {
public:
    // Hands the base class a memory stream it owns, opened read-write. The default path matters to
    // the tests that check the log's first line and self-exclusion when adding by mask.
    explicit MemoryArchive(const std::string& content = "", const std::string& path = "C:\\arc\\test.zip")
        : TAbArchive(MakeStream(content), path, fmOpenReadWrite) {}

    // What the container was asked to do.
    struct Write {
        // One name per entry in table order at the moment of the write, including entries pending
        // delete, so a test can see what the save was given.
        std::vector<std::string> names;
        // Parallel to names: the action each entry carried when the write began, read before the
        // write resets it to iaNone.
        std::vector<TAbItemAction> actions;
    };
    // One record per WriteArchive call that got past the failWrite check, so its size counts the
    // saves that reached the container.
    std::vector<Write> writes;
    // Index and target name passed to each ExtractItemToFile call, recorded before any injected
    // failure.
    std::vector<std::pair<int, std::string>> extracts;
    // Indexes passed to TestItem, in call order.
    std::vector<int> tests;
    int reads = 0;

    // Failures to inject.
    std::function<void()> failExtract;
    std::function<void(int)> failTest;
    // Makes WriteArchive throw before it records, edits the table or touches the stream.
    bool failWrite = false;
    // Routes NewItemWithPrefix to the base class; the mask test expects that path to throw an
    // error with code 5.
    bool basePrefixFactory = false;

    std::string FileContent() {
        // The cast holds only because the constructor always gives the base class a TMemoryStream.
        auto& memory = static_cast<TMemoryStream&>(*ArchiveStream);
        return std::string(memory.Bytes().begin(), memory.Bytes().end());
    }

    // MakeStoredName applies the current StoreOptions, while the source path keeps the name
    // exactly as given.
    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& fileName) override {
        auto item = std::make_unique<TAbArchiveItem>();
        item->SetStoredName(MakeStoredName(fileName));
        item->SetSourcePath(fileName);
        return item;
    }
    std::unique_ptr<TAbArchiveItem> NewItemWithPrefix(const std::string& fileName,
                                                      const std::string& prefix) override {
        // Lets a test reach the base implementation instead of this container's own prefixing.
        if (basePrefixFactory) return TAbArchive::NewItemWithPrefix(fileName, prefix);
        auto item = NewItem(fileName);
        // The prefix goes on after MakeStoredName, so it is kept as written. For example, "p/"
        // plus "sub\\c.txt" stores "p/sub\\c.txt".
        item->SetStoredName(prefix + item->StoredName());
        return item;
    }
    void ExtractItemToFile(int index, const std::string& newName) override {
        extracts.emplace_back(index, newName);
        if (failExtract) failExtract();
    }
    // Stream extraction is never exercised here, so it does nothing.
    void ExtractItemToStream(int, TStream&) override {}
    void TestItem(int index) override {
        tests.push_back(index);
        if (failTest) failTest(index);
    }

    // One stored name per line; a file starting with "BAD" is not an archive
    // of this kind, and "JUNK" is a file that lists no entries at all.
    void ReadArchive() override {
        // Counts every attempt, including ones that go on to throw.
        ++reads;
        const std::string content = FileContent();
        // Load lets this exception out, and the archive is left stUnusable.
        if (content.compare(0, 3, "BAD") == 0) throw EAbZipInvalid();
        // Returns with an empty table and leaves Modified as it was, unlike a normal read.
        if (content.compare(0, 4, "JUNK") == 0) return;
        for (size_t start = 0; start < content.size();) {
            // find returns npos on the last line, and min clamps it to the size. For
            // "a.txt\nb.txt" the first pass takes "a.txt" with end 5, and the second takes "b.txt"
            // with end 11. An empty file yields no entries.
            const size_t end = std::min(content.find('\n', start), content.size());
            auto item = std::make_unique<TAbArchiveItem>();
            item->SetStoredName(content.substr(start, end - start));
            ItemTable->Add(std::move(item));
            start = end + 1;
        }
        // A freshly read table matches the file, so nothing is unsaved.
        Modified = false;
    }

    // Writes the kept entries and applies the pending actions, as every
    // container's save does.
    void WriteArchive() override {
        // Thrown before any state changes, so the test can check what Save restores on its own.
        if (failWrite) throw EFCreateError("cannot create");
        Write w;
        std::string content;
        for (int i = 0; i < Count(); ++i) {
            TAbArchiveItem* item = ItemTable->ItemAt(i);
            w.names.push_back(item->StoredName());
            w.actions.push_back(item->PendingAction);
            // Entries pending delete are recorded above but left out of the new file content.
            if (item->PendingAction != iaDelete) content += item->StoredName() + "\n";
        }
        writes.push_back(w);
        // Walks backwards so that Delete(i) only shifts indexes this loop has already visited.
        for (int i = Count() - 1; i >= 0; --i) {
            TAbArchiveItem* item = ItemTable->ItemAt(i);
            if (item->PendingAction == iaDelete)
                ItemTable->Delete(i);
            else
                item->PendingAction = iaNone;
        }
        auto& memory = static_cast<TMemoryStream&>(*ArchiveStream);
        memory.Clear();
        // Drops the trailing newline so the written file has the same form ReadArchive parses.
        if (!content.empty()) content.pop_back();
        // When nothing is kept, the file holds the literal "EMPTY". This tells an emptied archive
        // apart from one that was never written.
        memory.Write(content.empty() ? "EMPTY" : content.data(),
                     content.empty() ? 5 : static_cast<int32_t>(content.size()));
    }

private:
    // Empty content leaves the stream empty, which Save treats as a new file that must be written.
    static std::unique_ptr<TStream> MakeStream(const std::string& content) {
        auto stream = std::make_unique<TMemoryStream>();
        if (!content.empty()) stream->Write(content.data(), static_cast<int32_t>(content.size()));
        return stream;
    }
};

// Builds an item directly, without MakeStoredName, so the stored name is exactly the one given;
// the source path defaults to that name.
std::unique_ptr<TAbArchiveItem> Entry(const std::string& name, const std::string& source = "") {
    auto item = std::make_unique<TAbArchiveItem>();
    item->SetStoredName(name);
    item->SetSourcePath(source.empty() ? name : source);
    return item;
}

// Returns names in table order; AddByMask sorts them because scan order is not fixed.
std::vector<std::string> NamesOf(const TAbArchive& archive) {
    std::vector<std::string> names;
    for (int i = 0; i < archive.Count(); ++i) names.push_back(archive.ItemTable->ItemAt(i)->StoredName());
    return names;
}

// One recorded event callback. Confirm events carry ecOther and code 0 because the confirm
// callback has no error class or code.
struct Event {
    std::string kind;  // "confirm" or "failure"
    std::string name;
    TAbProcessType type;
    TAbErrorClass errorClass;
    int32_t code;
};

// An archive with a few loaded entries and recorders on its events.
class ArchiveOps : public ::testing::Test {
protected:
    void SetUp() override {
        // Loads the three entries before the recorders attach, so each test starts with a clean
        // table and no events.
        archive.Load();
        archive.OnConfirmProcessItem = [this](TAbArchive* sender, TAbArchiveItem* item, TAbProcessType type,
                                              bool& confirm) {
            EXPECT_EQ(sender, &archive);
            events.push_back({"confirm", item->StoredName(), type, ecOther, 0});
            // Every confirmation in a test gets the same answer, set through confirmAnswer.
            confirm = confirmAnswer;
        };
        archive.OnProcessItemFailure = [this](TAbArchive* sender, TAbArchiveItem* item, TAbProcessType type,
                                              TAbErrorClass errorClass, int32_t code) {
            EXPECT_EQ(sender, &archive);
            events.push_back({"failure", item->StoredName(), type, errorClass, code});
        };
    }

    TAbArchiveItem* At(int index) { return archive.ItemTable->ItemAt(index); }
    std::vector<std::string> Names() { return NamesOf(archive); }
    // The ASSERT returns only from this helper when the count is wrong; the caller's later checks
    // still run.
    void ExpectOnlyFailure(TAbProcessType type, TAbErrorClass errorClass, int32_t code) {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, "failure");
        EXPECT_EQ(events[0].type, type);
        EXPECT_EQ(events[0].errorClass, errorClass);
        EXPECT_EQ(events[0].code, code);
    }

    // Three stored names, with no trailing newline.
    MemoryArchive archive{"one.txt\ntwo.txt\nthree.txt"};
    std::vector<Event> events;
    bool confirmAnswer = true;
};

}  // namespace

// ---------------------------------------------------------------------------
// Add, replace, freshen

TEST_F(ArchiveOps, ConfirmedAddIsPendingUntilSave) {
    // Without AutoSave, a confirmed add only marks the new entry iaAdd; the container is not
    // written.
    archive.AddItem(Entry("four.txt"));
    ASSERT_EQ(archive.Count(), 4);
    EXPECT_EQ(At(3)->PendingAction, iaAdd);
    EXPECT_TRUE(archive.Modified);
    EXPECT_TRUE(archive.writes.empty());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ptAdd);

    // Save hands the container the pending actions, and afterwards they are cleared to iaNone.
    archive.Save();
    ASSERT_EQ(archive.writes.size(), 1u);
    EXPECT_EQ(archive.writes[0].actions.back(), iaAdd);
    EXPECT_EQ(At(3)->PendingAction, iaNone);
    EXPECT_FALSE(archive.Modified);
    EXPECT_EQ(archive.State, stReady);
}

// Each confirmed change is saved at once. After the add the entries are one, two, three, four. The
// delete drops one, and the move renames two to deux, which gives the content checked below.
TEST_F(ArchiveOps, AutoSaveWritesEveryConfirmedChange) {
    archive.AutoSave = true;
    archive.AddItem(Entry("four.txt"));
    archive.DeleteItemAt(0);
    archive.MoveItem(At(0), "deux.txt");
    ASSERT_EQ(archive.writes.size(), 3u);
    EXPECT_EQ(archive.FileContent(), "deux.txt\nthree.txt\nfour.txt");
    EXPECT_FALSE(archive.Modified);
}

// Each of the four calls asks for confirmation once, and every answer is no.
TEST_F(ArchiveOps, RefusedConfirmationChangesNothing) {
    confirmAnswer = false;
    archive.AutoSave = true;
    archive.AddItem(Entry("four.txt"));
    archive.DeleteItemAt(0);
    archive.ReplaceItemAt(1);
    archive.MoveItem(At(2), "drei.txt");
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(i)->PendingAction, iaNone);
    EXPECT_FALSE(archive.Modified);
    EXPECT_TRUE(archive.writes.empty());
}

TEST_F(ArchiveOps, DuplicateNameIsReportedUnlessFreshenOrReplace) {
    // The duplicate check ignores case, and the failure is reported without any confirmation being
    // asked first.
    archive.AddItem(Entry("TWO.TXT"));
    ExpectOnlyFailure(ptAdd, ecArchive, 7);
    EXPECT_EQ(archive.Count(), 3);
    EXPECT_FALSE(archive.Modified);
    EXPECT_EQ(AbErrorMessage(7), "Cannot insert file - duplicates stored name");
}

TEST_F(ArchiveOps, ANameThatCouldNotBeWrittenBackIsRefused) {
    // The second name is built with an explicit length so its embedded NUL survives. Both an empty
    // name and a NUL-containing name are refused with the same code.
    for (const std::string& name : {std::string(), std::string("new\0.txt", 8)}) {
        events.clear();
        archive.MoveItem(At(0), name);
        ExpectOnlyFailure(ptMove, ecArchive, 39);
        EXPECT_EQ(At(0)->StoredName(), "one.txt");
        EXPECT_EQ(At(0)->PendingAction, iaNone);
    }
    EXPECT_FALSE(archive.Modified);
}

TEST_F(ArchiveOps, ReplaceTakesNewSourceIntoExistingEntry) {
    // soReplace turns an add with a live name into a replace. The entry keeps its stored name's
    // case but takes the new source path.
    archive.StoreOptions = soReplace;
    archive.AddItem(Entry("Two.txt", "D:\\new\\two.txt"));
    ASSERT_EQ(archive.Count(), 3);
    EXPECT_EQ(At(1)->PendingAction, iaReplace);
    EXPECT_EQ(At(1)->SourcePath(), "D:\\new\\two.txt");
    EXPECT_EQ(At(1)->StoredName(), "two.txt");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ptReplace);
}

TEST_F(ArchiveOps, DeletedEntryDoesNotBlockANewOneOfItsName) {
    // Leaves two.txt pending delete, which must not count as a duplicate.
    archive.DeleteItemAt(1);
    events.clear();
    archive.AddItem(Entry("two.txt"));
    ASSERT_EQ(archive.Count(), 4);
    EXPECT_EQ(At(3)->PendingAction, iaAdd);
    EXPECT_EQ(events[0].type, ptAdd);
    archive.Save();
    // The save drops the deleted two.txt, and the new one is written at its table position after
    // three.txt.
    EXPECT_EQ(archive.FileContent(), "one.txt\nthree.txt\ntwo.txt");
}

TEST_F(ArchiveOps, FreshenAsksOnlyWhenTheFileTimeDiffers) {
    const std::string folder = kqtest::TempPath("freshen");
    CreateDir(folder);
    const std::string file = folder + PathSeparator() + "two.txt";
    {
        TFileStream f(file, fmCreate);
        f.Write("data", 4);
    }
    // DOS date packing: years since 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to
    // 4.
    const uint16_t date = static_cast<uint16_t>((44 << 9) | (6 << 5) | 15);  // 2024-06-15
    // DOS time packing: hours in bits 11 to 15, minutes in bits 5 to 10, seconds divided by two in
    // bits 0 to 4. So time + 1 is two seconds later.
    const uint16_t time = static_cast<uint16_t>((10 << 11) | (20 << 5) | 5);  // 10:20:10
    ASSERT_TRUE(FileSetTime(file, TFileTime::FromDos(static_cast<int32_t>((date << 16) | time))));
    archive.SetBaseDirectory(folder);
    archive.StoreOptions = soFreshen;

    // A difference in either direction triggers a freshen. Only an exact match skips it, and then
    // no confirmation is asked.
    const struct {
        const char* what;
        uint16_t entryDate, entryTime;
        TAbItemAction expected;
    } cases[] = {
        {"same time", date, time, iaNone},
        {"entry newer than file", date, static_cast<uint16_t>(time + 1), iaFreshen},
        {"entry older than file", static_cast<uint16_t>(date - 1), time, iaFreshen},
    };
    for (const auto& c : cases) {
        // Resets the entry because the previous case may have marked it iaFreshen.
        At(1)->PendingAction = iaNone;
        At(1)->SetLastModFileDate(c.entryDate);
        At(1)->SetLastModFileTime(c.entryTime);
        events.clear();
        archive.AddItem(Entry("two.txt", "two.txt"));  // relative to the base folder
        EXPECT_EQ(At(1)->PendingAction, c.expected) << c.what;
        EXPECT_EQ(events.size(), c.expected == iaNone ? 0u : 1u) << c.what;
        if (!events.empty()) {
            EXPECT_EQ(events[0].type, ptFreshen);
        }
    }
}

TEST_F(ArchiveOps, FreshenOfUnreadableFileIsReportedAndSkipped) {
    archive.StoreOptions = soFreshen;
    // The source file does not exist, so freshening cannot read its time.
    archive.AddItem(Entry("two.txt", kqtest::TempPath("no-such-file.txt")));
    // A missing source is reported with ecFileOpenError and code 0, and no confirmation is asked.
    ExpectOnlyFailure(ptFreshen, ecFileOpenError, 0);
    EXPECT_EQ(At(1)->PendingAction, iaNone);
    EXPECT_EQ(archive.State, stReady);
}

// ---------------------------------------------------------------------------
// Delete and move

TEST_F(ArchiveOps, DeleteMarkedWithAutoSaveSavesEachDelete) {
    archive.AddItem(Entry("four.txt"));
    archive.AddItem(Entry("five.txt"));
    archive.Save();
    archive.AutoSave = true;
    // After the save the entries are one, two, three, four and five. Marking 0, 2 and 4 selects
    // one, three and five.
    for (int i : {0, 2, 4}) At(i)->Marked = true;
    archive.DeleteMarkedItems();
    EXPECT_EQ(archive.writes.size(), 4u);  // the first save and one per delete
    EXPECT_EQ(Names(), (std::vector<std::string>{"two.txt", "four.txt"}));
}

TEST_F(ArchiveOps, DeleteMarkedWithoutAutoSaveOnlyMarksPending) {
    // Without AutoSave, marked entries get iaDelete and stay in the table.
    At(0)->Marked = At(2)->Marked = true;
    archive.DeleteMarkedItems();
    EXPECT_TRUE(archive.writes.empty());
    EXPECT_EQ(At(0)->PendingAction, iaDelete);
    EXPECT_EQ(At(1)->PendingAction, iaNone);
    EXPECT_EQ(At(2)->PendingAction, iaDelete);
    // Clears only the marks; the pending deletes are not checked here.
    archive.ClearItemMarks();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(At(i)->Marked);
}

TEST_F(ArchiveOps, ChangeToPendingEntrySavesItFirst) {
    archive.AddItem(Entry("four.txt"));
    // four.txt is still pending add, so the archive saves first (write 0 records its iaAdd) and
    // then marks it for delete.
    archive.DeleteItemAt(3);
    ASSERT_EQ(archive.writes.size(), 1u);
    EXPECT_EQ(archive.writes[0].actions.back(), iaAdd);
    EXPECT_EQ(At(3)->PendingAction, iaDelete);
}

// A save that drops deleted entries moves the later ones down; the operation
// must still work on the entry it was asked for, and an entry the save dropped
// is left alone.
TEST_F(ArchiveOps, SaveBeforeChangeFollowsTheEntry) {
    archive.DeleteItemAt(0);           // one.txt pending delete
    archive.AddItem(Entry("four.txt"));  // index 3, pending add
    events.clear();
    // The save run before the extract drops one.txt, which moves four.txt from index 3 to 2. The
    // extract call must use the new index, and the empty name falls back to the stored name.
    archive.ExtractItemAt(3, "");
    ASSERT_EQ(archive.extracts.size(), 1u);
    EXPECT_EQ(archive.extracts[0], std::make_pair(2, std::string("four.txt")));

    // Marks three.txt for delete without a save, since it had no pending action.
    archive.DeleteItemAt(1);  // three.txt
    // Index 1 is now pending, so a save runs first and removes it. The operation then finds its
    // entry gone and does nothing.
    archive.DeleteItemAt(1);  // three.txt again: the save drops it first
    EXPECT_EQ(Names(), (std::vector<std::string>{"two.txt", "four.txt"}));
    for (int i = 0; i < archive.Count(); ++i) EXPECT_EQ(At(i)->PendingAction, iaNone);
}

TEST_F(ArchiveOps, MoveRenamesAndReindexes) {
    // The stored name is taken as given here, with the default StoreOptions.
    archive.MoveItem(At(0), "docs\\eins.txt");
    EXPECT_EQ(At(0)->StoredName(), "docs\\eins.txt");
    EXPECT_EQ(At(0)->PendingAction, iaMove);
    EXPECT_TRUE(archive.Modified);
    // The lookup ignores case and uses the new name; the old name is no longer found.
    EXPECT_EQ(archive.FindItem(*Entry("DOCS\\EINS.TXT")), 0);
    EXPECT_EQ(archive.FindItem(*Entry("one.txt")), -1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ptMove);
    EXPECT_EQ(events[0].name, "one.txt");  // confirmed under its old name
}

TEST_F(ArchiveOps, MoveToLiveNameIsReported) {
    const struct {
        int index;
        const char* newName;
    } cases[] = {{0, "ONE.TXT"}, {0, "Two.txt"}, {2, "three.TXT"}};
    for (const auto& c : cases) {
        events.clear();
        archive.MoveItem(At(c.index), c.newName);
        ExpectOnlyFailure(ptMove, ecArchive, 7);
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
    EXPECT_FALSE(archive.Modified);
}

TEST_F(ArchiveOps, MoveBuildsStoredNameFromPath) {
    // Stripping the drive and removing the dot segments turns "C:\\..\\..\\x\\y.txt" into
    // "x\\y.txt".
    archive.StoreOptions = soStripDrive | soRemoveDots;
    archive.MoveItem(At(0), "C:\\..\\..\\x\\y.txt");
    EXPECT_EQ(At(0)->StoredName(), "x\\y.txt");
    // soStripPath keeps only the file name.
    archive.StoreOptions = soStripPath;
    archive.MoveItem(At(1), "\\a\\b\\z.txt");
    EXPECT_EQ(At(1)->StoredName(), "z.txt");
}

// ---------------------------------------------------------------------------
// Extract and test

TEST_F(ArchiveOps, ExtractUsesStoredNameOrGivenName) {
    archive.ExtractItemAt(1, "");
    archive.ExtractItemAt(2, "D:\\out\\x.txt");
    EXPECT_EQ(archive.extracts, (std::vector<std::pair<int, std::string>>{{1, "two.txt"}, {2, "D:\\out\\x.txt"}}));
    // ActiveItem is left pointing at the last entry extracted.
    EXPECT_EQ(archive.ActiveItem, At(2));
    EXPECT_EQ(events[0].type, ptExtract);
    // A refused extract never reaches ExtractItemToFile.
    confirmAnswer = false;
    archive.ExtractItemAt(0, "");
    EXPECT_EQ(archive.extracts.size(), 2u);
}

TEST_F(ArchiveOps, ExtractFailureGoesToFailureEvent) {
    // Each exception class maps to an error class. EInOutError passes its own code through, and
    // other classes report code 0.
    const struct {
        std::function<void()> fail;
        TAbErrorClass errorClass;
        int32_t code;
    } cases[] = {
        {[] { throw EAbZipBadCRC(); }, ecArchive, 23},
        {[] { throw EFCreateError("x"); }, ecFileCreateError, 0},
        {[] { throw EInOutError("x", 5); }, ecInOutError, 5},
        {[] { throw std::runtime_error("x"); }, ecOther, 0},
    };
    confirmAnswer = true;
    for (const auto& c : cases) {
        archive.failExtract = c.fail;
        events.clear();
        // ExtractItemAt catches the failure and turns it into the failure event instead of
        // throwing.
        EXPECT_NO_THROW(archive.ExtractItemAt(0, ""));
        // The confirmation comes first, then the failure.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].kind, "failure");
        EXPECT_EQ(events[1].type, ptExtract);
        EXPECT_EQ(events[1].errorClass, c.errorClass);
        EXPECT_EQ(events[1].code, c.code);
        EXPECT_EQ(archive.State, stReady);
    }
}

TEST_F(ArchiveOps, TestMarkedReportsProgressForEveryEntry) {
    archive.AddItem(Entry("four.txt"));
    std::vector<int> progress;
    archive.OnArchiveProgress = [&progress](TAbArchive*, uint8_t p, bool&) { progress.push_back(p); };
    // Nothing is marked, so nothing is tested. Progress is still reported per entry, 25 per entry
    // for four entries, followed by one final 100.
    archive.TestMarkedItems();
    EXPECT_TRUE(archive.tests.empty());
    EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100, 100}));

    At(1)->Marked = At(3)->Marked = true;
    archive.TestMarkedItems();
    EXPECT_EQ(archive.tests, (std::vector<int>{1, 3}));
    // ActiveItem is left at the last entry tested.
    EXPECT_EQ(archive.ActiveItem, At(3));
}

TEST_F(ArchiveOps, TestMarkedAbortAndFailurePropagate) {
    // The handler aborts at the first report of 50 or more. That happens before the marked third
    // entry is reached, so TestItem is never called.
    archive.OnArchiveProgress = [](TAbArchive*, uint8_t p, bool& abort) { abort = p >= 50; };
    At(2)->Marked = true;
    EXPECT_THROW(archive.TestMarkedItems(), EAbUserAbort);
    EXPECT_TRUE(archive.tests.empty());

    archive.OnArchiveProgress = nullptr;
    // Unlike extract, a failure in TestItem propagates to the caller. The state still returns to
    // stReady.
    archive.failTest = [](int) { throw EAbZipInvalidLFH(); };
    EXPECT_THROW(archive.TestMarkedItems(), EAbZipInvalidLFH);
    EXPECT_EQ(archive.State, stReady);

    MemoryArchive empty;
    int reports = 0;
    empty.OnArchiveProgress = [&reports](TAbArchive*, uint8_t, bool&) { ++reports; };
    // An empty archive gives no progress reports at all, not even the final 100.
    empty.TestMarkedItems();
    EXPECT_EQ(reports, 0);
}

// ---------------------------------------------------------------------------
// Load, save and the unusable state

TEST(ArchiveState, FailedLoadLeavesArchiveUnusableAndFileUntouched) {
    MemoryArchive archive("BAD archive bytes");
    int loads = 0;
    archive.OnLoad = [&loads](TAbArchive*) { ++loads; };
    // OnLoad fires even though the read throws.
    EXPECT_THROW(archive.Load(), EAbZipInvalid);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(archive.State, stUnusable);

    archive.Modified = true;
    // In the unusable state Save does nothing, even with Modified set, so the file keeps its
    // bytes.
    archive.Save();
    EXPECT_TRUE(archive.writes.empty());
    EXPECT_EQ(archive.FileContent(), "BAD archive bytes");

    // Every operation checks the state first. Even MoveItem with a null item throws EAbNoArchive
    // rather than touching the pointer.
    const std::vector<std::function<void()>> operations = {
        [&] { archive.AddItem(Entry("a")); },
        [&] { archive.AddFilesMatching("*.*", "", "", faAnyFile); },
        [&] { archive.DeleteItemAt(0); },
        [&] { archive.DeleteMarkedItems(); },
        [&] { archive.ExtractItemAt(0, ""); },
        [&] { archive.FreshenItemAt(0); },
        [&] { archive.ReplaceItemAt(0); },
        [&] { archive.FreshenItem(*Entry("a")); },
        [&] { archive.ReplaceItem(*Entry("a")); },
        [&] { archive.MoveItem(nullptr, "b"); },
        [&] { archive.TestMarkedItems(); },
    };
    for (size_t i = 0; i < operations.size(); ++i) EXPECT_THROW(operations[i](), EAbNoArchive) << "operation " << i;
}

TEST(ArchiveState, LoadMakesEntriesReadyAndCanRecoverUnusable) {
    MemoryArchive archive("a.txt\nb.txt");
    // Load resets stUnusable, so a failed archive can be used again after a successful load.
    archive.State = stUnusable;
    archive.Load();
    EXPECT_EQ(archive.State, stReady);
    ASSERT_EQ(archive.Count(), 2);
    EXPECT_EQ(archive.ItemTable->ItemAt(1)->StoredName(), "b.txt");
    EXPECT_EQ(archive.ItemTable->ItemAt(1)->PendingAction, iaNone);
}

TEST(ArchiveState, EmptyArchiveIsWrittenOnlyForNewOrEmptyFile) {
    // An empty stream counts as a new file and is written even with no change. An existing file
    // whose read listed nothing is written only when Modified is set.
    const struct {
        const char* what;
        const char* content;
        bool modified;
        size_t writes;
    } cases[] = {
        {"new file, nothing changed", "", false, 1},
        {"loaded entries, nothing pending", "a.txt\nb.txt", false, 0},
        {"existing file listing no entries", "JUNK", false, 0},
        {"existing file listing no entries, changed", "JUNK", true, 1},
    };
    for (const auto& c : cases) {
        MemoryArchive archive(c.content);
        archive.Load();
        archive.Modified = c.modified;
        archive.Save();
        EXPECT_EQ(archive.writes.size(), c.writes) << c.what;
    }

    // Deleting every entry is a change, so the emptied archive is written.
    MemoryArchive archive("a.txt");
    archive.Load();
    archive.AutoSave = true;
    archive.DeleteItemAt(0);
    EXPECT_EQ(archive.writes.size(), 1u);
    EXPECT_EQ(archive.FileContent(), "EMPTY");
}

TEST(ArchiveState, SaveConfirmationAndFailure) {
    MemoryArchive archive("a.txt");
    archive.Load();
    archive.AddItem(Entry("b.txt"));
    int saved = 0;
    archive.OnSave = [&saved](TAbArchive*) { ++saved; };
    // A refused save writes nothing and keeps the pending change.
    archive.OnConfirmSave = [](TAbArchive*, bool& confirm) { confirm = false; };
    archive.Save();
    EXPECT_TRUE(archive.writes.empty());
    EXPECT_TRUE(archive.Modified);

    archive.OnConfirmSave = nullptr;
    archive.failWrite = true;
    // A failed write propagates, and OnSave is not called.
    EXPECT_THROW(archive.Save(), EFCreateError);
    // The list is what the file holds again, and nothing is pending.
    EXPECT_FALSE(archive.Modified);
    ASSERT_EQ(archive.Count(), 1);
    EXPECT_EQ(archive.ItemTable->ItemAt(0)->StoredName(), "a.txt");
    EXPECT_EQ(archive.ItemTable->ItemAt(0)->PendingAction, iaNone);
    EXPECT_EQ(archive.State, stReady);  // the lock is released on the way out
    EXPECT_EQ(saved, 0);

    archive.failWrite = false;
    // The failed save dropped b.txt, so it is added again before the successful save.
    archive.AddItem(Entry("b.txt"));
    archive.Save();
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(archive.Modified);
}

// A state set to stUnusable inside an operation is not overwritten when the operation ends.
TEST(ArchiveState, UnusableSetDuringOperationSurvivesUnlock) {
    MemoryArchive archive("a.txt");
    archive.Load();
    archive.failExtract = [&archive] {
        archive.State = stUnusable;
        throw EAbUserAbort();
    };
    // The abort is swallowed as an item failure, so nothing escapes the call.
    archive.ExtractItemAt(0, "");
    EXPECT_EQ(archive.State, stUnusable);
}

// ---------------------------------------------------------------------------
// Adding files by mask

class AddByMask : public ::testing::Test {
protected:
    void SetUp() override {
        folder = kqtest::TempPath("mask");
        CreateDir(folder);
        CreateDir(folder + sep + "sub");
        // Creates empty files, each closed when its stream goes out of scope at the end of the
        // loop body. '/' is converted to the platform separator.
        for (const char* name : {"a.txt", "b.txt", "arc.zip", "sub/c.txt"}) {
            std::string path = folder + sep + name;
            for (char& ch : path)
                if (ch == '/') ch = sep[0];
            TFileStream f(path, fmCreate);
        }
    }

    static std::vector<std::string> SortedNames(const TAbArchive& archive) {
        std::vector<std::string> names = NamesOf(archive);
        std::sort(names.begin(), names.end());
        return names;
    }

    const std::string sep = PathSeparator();
    std::string folder;
};

TEST_F(AddByMask, MaskExclusionPrefixAndRecursion) {
    // arc.zip is the archive's own file and is never added. "sub" is reached only by recursion or
    // by a mask that names it. Exclusions ignore case, masks may be separated by ';', and the
    // prefix is kept as written.
    const struct {
        const char* mask;
        const char* exclusion;
        const char* prefix;
        bool recurse;
        std::vector<std::string> expected;
    } cases[] = {
        {"*.*", "", "", false, {"a.txt", "b.txt"}},
        {"*.txt", "b*", "pre/", false, {"pre/a.txt"}},
        {"*.*", "*.TXT", "", false, {}},
        {"*.txt", "", "", true, {"a.txt", "b.txt", "sub\\c.txt"}},
        {"sub/*.*", "", "p/", false, {"p/sub\\c.txt"}},
        {"*.txt;sub\\*.txt", "b.txt", "", false, {"a.txt", "sub\\c.txt"}},
    };
    for (const auto& c : cases) {
        // Placing the archive inside the scanned folder is what makes the self-exclusion apply.
        MemoryArchive archive("", folder + sep + "arc.zip");
        archive.SetBaseDirectory(folder);
        archive.StoreOptions = c.recurse ? soRecurse : 0;
        // The attribute set leaves out faDirectory, so only files are matched.
        archive.AddFilesMatching(c.mask, c.exclusion, c.prefix, faReadOnly | faHidden | faSysFile | faArchive);
        EXPECT_EQ(SortedNames(archive), c.expected) << c.mask << " minus " << c.exclusion;
    }
}

// The archive never adds its own file, however its path is spelled.
TEST_F(AddByMask, ArchiveNeverAddsItself) {
    // The same file is spelled exactly, in upper case, and through sub\\.., and each spelling is
    // tried with a relative and an absolute mask.
    const std::string spellings[] = {
        folder + sep + "arc.zip",
        folder + sep + "ARC.ZIP",
        folder + sep + "sub" + sep + ".." + sep + "arc.zip",
    };
    for (const std::string& archivePath : spellings) {
        for (bool absoluteMask : {false, true}) {
            MemoryArchive archive("", archivePath);
            archive.SetBaseDirectory(folder);
            const std::string mask = absoluteMask ? folder + sep + "*.zip" : "*.zip";
            archive.AddFilesMatching(mask, "", "", faAnyFile);
            EXPECT_EQ(archive.Count(), 0) << archivePath << " mask " << mask;
        }
    }
}

TEST_F(AddByMask, CurrentFolderIsRestoredAndBaseFactoryRefuses) {
    const std::string before = GetCurrentDir();
    MemoryArchive archive("", folder + sep + "arc.zip");
    archive.SetBaseDirectory(folder);
    archive.basePrefixFactory = true;
    try {
        // The base prefix factory refuses, and the error reaches the caller with code 5.
        archive.AddFilesMatching("*.txt", "", "", faAnyFile);
        FAIL() << "an archive kind without a prefix factory added files";
    } catch (const EAbException& e) {
        EXPECT_EQ(e.ErrorCode, 5);
    }
    // The current folder is restored even though the add threw.
    EXPECT_EQ(GetCurrentDir(), before);
    EXPECT_EQ(archive.Count(), 0);
}

// ---------------------------------------------------------------------------
// Settings, progress, log and the file-backed construction

TEST(ArchiveSettings, BaseDirectoryRules) {
    MemoryArchive archive;
    const std::string folder = kqtest::ScratchDir();
    // A trailing backslash is removed from the stored base directory.
    archive.SetBaseDirectory(folder + "\\");
    EXPECT_EQ(archive.BaseDirectory(), folder);
    archive.SetBaseDirectory("");
    EXPECT_EQ(archive.BaseDirectory(), "");
    archive.SetBaseDirectory(folder);
    // A missing folder throws and keeps the previous setting.
    EXPECT_THROW(archive.SetBaseDirectory(folder + PathSeparator() + "missing"), EAbNoSuchDirectory);
    EXPECT_EQ(archive.BaseDirectory(), folder);
#if defined(_WIN32)
    // On Windows a drive root keeps its backslash.
    archive.SetBaseDirectory("C:\\");
    EXPECT_EQ(archive.BaseDirectory(), "C:\\");
#endif
}

TEST(ArchiveSettings, CodecProgressReportsActiveItemAndRaisesOnAbort) {
    MemoryArchive archive("a.txt");
    archive.Load();
    archive.ActiveItem = archive.ItemTable->ItemAt(0);
    std::vector<std::pair<TAbArchiveItem*, int>> reports;
    bool abortAt60 = true;
    archive.OnArchiveItemProgress = [&](TAbArchive*, TAbArchiveItem* item, uint8_t p, bool& abort) {
        reports.emplace_back(item, p);
        abort = abortAt60 && p >= 60;
    };
    // Codec progress is reported against ActiveItem.
    archive.DoCodecProgress(40);
    bool abort = true;
    archive.OnProgress(50, abort);  // the copy loops' progress, bound to the same place
    // The handler did not ask to abort, so the out parameter comes back false.
    EXPECT_FALSE(abort);
    try {
        // An abort request becomes an EAbAbortProgress exception, and the aborting report is still
        // recorded.
        archive.DoCodecProgress(60);
        FAIL() << "no abort";
    } catch (const EAbAbortProgress& e) {
        EXPECT_STREQ(e.what(), "Process aborted by user");
    }
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], std::make_pair(archive.ActiveItem, 40));
    EXPECT_EQ(reports[1].second, 50);
}

TEST(ArchiveSettings, LogRecordsOpeningAndConfirmedEntries) {
    const std::string log = kqtest::TempPath("archive.log");
    MemoryArchive archive("a.txt", "C:\\arc\\test.zip");
    archive.Load();
    // Logging starts after the load, so the log holds only the opening line and later entries.
    archive.SetLogFile(log);
    archive.SetLogging(true);
    archive.AddItem(Entry("new.txt"));
    archive.OnConfirmProcessItem = [](TAbArchive*, TAbArchiveItem*, TAbProcessType, bool& confirm) {
        confirm = false;
    };
    archive.DeleteItemAt(0);  // refused: not logged
    // Logging is turned off before the file is read back.
    archive.SetLogging(false);

    TFileStream f(log, fmOpenRead);
    std::string text(static_cast<size_t>(f.Size()), '\0');
    f.ReadBuffer(&text[0], static_cast<int32_t>(text.size()));
    const size_t firstEnd = text.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    // The first line starts with the archive path followed by "logging".
    const std::string opened = "C:\\arc\\test.zip logging 20";
    EXPECT_EQ(text.compare(0, opened.size(), opened), 0) << text;
    EXPECT_EQ(text.compare(firstEnd + 2, 14, "new.txt added "), 0) << text;
    EXPECT_EQ(text.find("deleted"), std::string::npos);
    // Every line, the last included, ends with CRLF.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

    archive.SetLogFile(kqtest::TempPath("missing-folder") + PathSeparator() + "x.log");
    try {
        // The log file is created when logging is turned on, so a bad folder fails at this point.
        archive.SetLogging(true);
        FAIL() << "log created in a missing folder";
    } catch (const EAbException& e) {
        EXPECT_STREQ(e.what(), "Error creating Log File");
        EXPECT_EQ(e.ErrorCode, 0);
    }
}

// An archive kind of its own over a real file: the stream is a volume stream,
// and a read past the end of this single-volume archive asks the archive for
// the next volume, which it does not support.
class PlainFileArchive : public TAbArchive {
public:
    // Uses the file-name constructor, so the base class opens the stream itself.
    PlainFileArchive(const std::string& fileName, uint16_t mode) : TAbArchive(fileName, mode) {}
    // Each override is a no-op, because the test exercises only construction and the stream.
    std::unique_ptr<TAbArchiveItem> NewItem(const std::string&) override { return nullptr; }
    void ExtractItemToFile(int, const std::string&) override {}
    void ExtractItemToStream(int, TStream&) override {}
    void ReadArchive() override {}
    void WriteArchive() override {}
    void TestItem(int) override {}
};

TEST(ArchiveSettings, FileBackedArchiveHasNoVolumes) {
    const std::string path = kqtest::TempPath("plain.bin");
    {
        TFileStream f(path, fmCreate);
        f.Write("0123456789", 10);
    }
    PlainFileArchive archive(path, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(archive.State, stReady);
    // The path is stored exactly as given.
    EXPECT_EQ(archive.ArchivePath, path);
    EXPECT_EQ(archive.Count(), 0);
    ASSERT_NE(dynamic_cast<TAbSpanStream*>(archive.ArchiveStream.get()), nullptr);
    char buffer[16];
    // The first read returns the 10 bytes that exist, even though 16 were asked for.
    EXPECT_EQ(archive.ArchiveStream->Read(buffer, 16), 10);
    // A read at the end asks for the next volume, which this archive kind refuses.
    EXPECT_THROW(archive.ArchiveStream->Read(buffer, 16), EAbSpanningNotSupported);

    // Opening a missing file throws from the constructor.
    EXPECT_THROW(PlainFileArchive(kqtest::TempPath("missing.bin"), fmOpenRead), EFOpenError);
}

TEST(ArchiveStreamHelper, RefusesMissingStream) {
    // Every override returns nothing, so only the constructor's stream check is exercised.
    struct Helper : TAbArchiveStreamHelper {
        using TAbArchiveStreamHelper::TAbArchiveStreamHelper;
        void ExtractItemData(TStream&) override {}
        bool FindFirstItem() override { return false; }
        bool FindNextItem() override { return false; }
        void ReadHeader() override {}
        void ReadTail() override {}
        bool FindItem(int) override { return false; }
        void WriteArchiveHeader() override {}
        void WriteArchiveItem(TStream&) override {}
        void WriteArchiveTail() override {}
        int GetItemCount() override { return 0; }
    };
    try {
        Helper helper(nullptr);
        FAIL() << "helper without a stream";
    } catch (const Exception& e) {
        // A null stream is refused in the constructor with this message.
        EXPECT_STREQ(e.what(), "nil stream");
    }
    TMemoryStream stream;
    // Any non-null stream is accepted.
    EXPECT_NO_THROW(Helper{&stream});
}
