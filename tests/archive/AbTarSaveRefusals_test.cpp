// Saves of tar, gzipped tar and gzip files that are refused, and the file
// they leave: a save answered Stop at any progress event before the archive
// file is replaced, the file keeps every byte and the list shows what the
// file holds; an open that is stopped lists nothing and says so; a save of a
// file another program changed under it names the file and saves nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TarTestSupport.h"
#include "archive/AbGzTyp.h"

using namespace kq;
using namespace ziptest;
using namespace tartest;

namespace {

std::unique_ptr<TAbArchive> OpenGzipFile(const std::string& path, bool tarView) {
    auto archive = std::make_unique<TAbGzipArchive>(path, fmOpenReadWrite | fmShareDenyNone);
    archive->IsGzippedTar = tarView;
    archive->SetTarAutoHandle(tarView);
    archive->Load();
    return archive;
}

// One kind of save over an existing archive: its fixture and the change
// saved (a rename of the first entry and, where the file holds more than
// one, a delete of the last).
const struct SaveKind {
    const char* what;
    const char* folder;
    const char* fixture;
    std::function<std::unique_ptr<TAbArchive>(const std::string&)> open;
} SaveKinds[] = {
    {"tar", "tar", "gnu.tar", [](const std::string& path) -> std::unique_ptr<TAbArchive> { return OpenTar(path); }},
    {"tgz", "gzip", "both.tgz", [](const std::string& path) { return OpenGzipFile(path, true); }},
    {"gz", "gzip", "named.gz", [](const std::string& path) { return OpenGzipFile(path, false); }},
};

void ChangeAndAnswer(TAbArchive& archive, const std::function<void(bool&)>& answer) {
    archive.MoveItem(archive.ItemTable->ItemAt(0), "renamed-by-the-save");
    if (archive.Count() > 2) archive.DeleteItemAt(archive.Count() - 1);
    archive.OnArchiveSaveProgress = [answer](TAbArchive*, uint8_t, bool& abort) { answer(abort); };
    archive.OnArchiveProgress = [answer](TAbArchive*, uint8_t, bool& abort) { answer(abort); };
    archive.OnArchiveItemProgress = [answer](TAbArchive*, TAbArchiveItem*, uint8_t, bool& abort) { answer(abort); };
}

// The events a save reports while the archive file still holds the old
// archive, in the order they come: those a Stop can answer.
int StopPoints(const SaveKind& kind, const std::string& fixture) {
    const std::string copy = Copied(fixture, "stop-count");
    const std::string before = ReadAll(copy);
    int points = 0;
    bool replaced = false;
    auto archive = kind.open(copy);
    ChangeAndAnswer(*archive, [&](bool&) {
        replaced = replaced || ReadAll(copy) != before;
        if (!replaced) ++points;
    });
    archive->Save();
    EXPECT_NE(ReadAll(copy), before);
    return points;
}

TEST(TarGzipSaveStopTest, StopAtEveryProgressEventOfASaveLeavesTheArchiveAsItWas) {
    for (const SaveKind& kind : SaveKinds) {
        SCOPED_TRACE(kind.what);
        KQ_FIXTURE_IN(fixture, kind.folder, kind.fixture);
        const int points = StopPoints(kind, fixture);
        // Some come while the new archive is written, before it is in place.
        EXPECT_GE(points, 2);
        for (int stopAt = 0; stopAt < points; ++stopAt) {
            SCOPED_TRACE(stopAt);
            const std::string copy = Copied(fixture, "stopped");
            const std::string before = ReadAll(copy);
            const std::set<std::string> listed = NamesOf(*kind.open(copy));
            auto archive = kind.open(copy);
            int event = 0;
            ChangeAndAnswer(*archive, [&](bool& abort) { abort = event++ == stopAt; });
            try {
                archive->Save();
                ADD_FAILURE() << "saved";
            } catch (const EAbUserAbort&) {
            }
            EXPECT_TRUE(ReadAll(copy) == before);
            EXPECT_EQ(NamesOf(*archive), listed);
            EXPECT_FALSE(archive->Modified);
            for (int i = 0; i < archive->Count(); ++i)
                EXPECT_EQ(archive->ItemTable->ItemAt(i)->PendingAction, iaNone) << i;
            // The stopped save's archive takes the next change as any other.
            archive->OnArchiveSaveProgress = nullptr;
            archive->OnArchiveProgress = nullptr;
            archive->OnArchiveItemProgress = nullptr;
            archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed-after-the-stop");
            archive->Save();
            EXPECT_EQ(NamesOf(*kind.open(copy)).count("renamed-after-the-stop"), 1u);
        }
    }
}

// Stop while a tar (or the tar in a gzip file) is being listed: the open
// fails as a stopped one, and no entry read so far is listed.
TEST(TarGzipSaveStopTest, StopWhileATarOpensListsNothing) {
    for (const SaveKind& kind : SaveKinds) {
        if (std::string(kind.what) == "gz") continue;  // one member: listed at once
        SCOPED_TRACE(kind.what);
        KQ_FIXTURE_IN(fixture, kind.folder, kind.fixture);
        for (int stopAt = 0; stopAt < 3; ++stopAt) {
            SCOPED_TRACE(stopAt);
            std::unique_ptr<TAbArchive> archive;
            if (std::string(kind.what) == "tar") {
                archive = std::make_unique<TAbTarArchive>(fixture, fmOpenRead | fmShareDenyNone);
            } else {
                auto gzip = std::make_unique<TAbGzipArchive>(fixture, fmOpenRead | fmShareDenyNone);
                gzip->IsGzippedTar = true;
                gzip->SetTarAutoHandle(true);
                archive = std::move(gzip);
            }
            // Stop stays asked for, as the Stop button leaves it, from that
            // event on.
            int event = 0;
            archive->OnArchiveProgress = [&](TAbArchive*, uint8_t, bool& abort) { abort = event++ >= stopAt; };
            try {
                archive->Load();
                ADD_FAILURE() << "loaded";
            } catch (const EAbUserAbort& e) {
                EXPECT_EQ(e.Message(), "Process aborted by user");
            }
            EXPECT_EQ(archive->Count(), 0);
            EXPECT_EQ(archive->State, stUnusable);
        }
    }
}

// Another program rewrites the listed tar before a rename is saved: cut
// short in place (the save's reads of it then end early), or with one more
// entry where its end blocks were.  The save names the file and that nothing
// was saved, and the file keeps what the other program wrote.
TEST(TarSaveRaceTest, ASaveOfAFileChangedUnderItNamesItAndSavesNothing) {
    const std::string one = Header("one.txt", "3 ") + Padded("one"), two = Header("two.txt", "3 ") + Padded("two");
    const std::string ends(1024, '\0');
    const std::string others[] = {one, one + two + Header("three.txt", "5 ") + Padded("three") + ends};
    for (const std::string& other : others) {
        SCOPED_TRACE(other.size());
        const std::string path = WriteTar("race.tar", one + two + ends);
        auto archive = OpenTar(path);
        archive->MoveItem(archive->ItemTable->ItemAt(1), "renamed.txt");
        WriteAll(path, other);
        ExpectFailsWith([&] { archive->Save(); },
                        path + " was changed by another program after it was opened here; the archive was not "
                               "saved, so that nothing of that change is lost. Open it again and repeat the change.",
                        0);
        EXPECT_TRUE(ReadAll(path) == other);
    }
}

}  // namespace
