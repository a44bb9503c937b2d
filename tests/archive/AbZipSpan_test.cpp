// Spanned ZIP sets on image files: written by the engine and by Info-ZIP,
// read back byte for byte, checked by the peers, and damaged sets that must
// fail cleanly and leave the archive usable; a set takes no change.
#include <functional>
#include <utility>
#include <vector>

#include "AbZipArchiveTestSupport.h"
#include "archive/AbDisks.h"
#include "archive/AbExcept.h"
#include "archive/AbSpanSt.h"

#if defined(_WIN32)
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "WindowDriving.h"
#endif

using namespace kq;
using namespace ziptest;

namespace {

constexpr int32_t VolumeSize = 16384;

struct SourceFile {
    std::string name;
    std::string bytes;
};

// Entries that start on later volumes, run over volume ends, and one that
// is empty.
std::vector<SourceFile> SampleFiles() {
    return {{"a.txt", TextBytes(60000)},
            {"b.bin", NoiseBytes(20000, 7)},
            {"c.bin", NoiseBytes(45000, 9)},
            {"e.dat", std::string()},
            {"f.txt", TextBytes(3000)}};
}

// Entries no larger than a volume, so that none crosses more than one volume
// end: Info-ZIP 3.0 joins (zip -s 0) longer ones wrongly, its own as well.
std::vector<SourceFile> JoinableFiles() {
    return {{"a.txt", TextBytes(15000)},
            {"b.bin", NoiseBytes(12000, 7)},
            {"c.bin", NoiseBytes(15000, 9)},
            {"e.dat", std::string()},
            {"f.txt", TextBytes(3000)}};
}

struct SetFolder {
    std::string dir = FreshDir("set");
    std::string zip = Join(dir, "out.zip");
    std::vector<SourceFile> files;
    explicit SetFolder(std::vector<SourceFile> sources = SampleFiles()) : files(std::move(sources)) {
        for (const SourceFile& f : files) WriteAll(Join(dir, f.name), f.bytes);
    }
    // The volumes in order: out.zip, out.z01, ...
    std::vector<std::string> Volumes() const {
        std::vector<std::string> all{zip};
        for (uint16_t n = 1;; ++n) {
            std::string name = zip;
            SpanVolumeFileName(name, n);
            if (!FileExists(name)) return all;
            all.push_back(name);
        }
    }
};

void WriteSet(const SetFolder& set, TAbZipSupportedMethod method,
              const TAbRequestImageEvent& onRequestImage = nullptr) {
    auto archive = OpenZip(set.zip);
    archive->SetBaseDirectory(set.dir);
    archive->CompressionMethodToUse = method;
    archive->SetSpanningThreshold(VolumeSize);
    archive->OnRequestImage = onRequestImage;
    archive->AddFilesMatching("a.txt;b.bin;c.bin;e.dat;f.txt", "", "", faAnyFile);
    archive->Save();
    ASSERT_TRUE(archive->Spanned);
}

// Every entry extracts byte-exact, in an order that goes back and forth
// between volumes, and every entry passes the test.
void ExpectContent(TAbZipArchive& archive, const std::vector<SourceFile>& files) {
    ASSERT_EQ(static_cast<int>(files.size()), archive.Count());
    std::vector<size_t> order;
    for (size_t i = files.size(); i-- > 0;) order.push_back(i);
    for (size_t i = 0; i < files.size(); ++i) order.push_back(i);
    for (size_t i : order) {
        const int index = archive.ItemTable->Find(files[i].name);
        ASSERT_GE(index, 0) << files[i].name;
        EXPECT_EQ(files[i].bytes, ExtractToString(archive, index)) << files[i].name;
    }
    TestAll(archive);
}

std::string Concatenated(const std::vector<std::string>& volumes) {
    std::string all;
    for (const std::string& v : volumes) all += ReadAll(v);
    return all;
}

class ZipSetOnImageFiles : public ::testing::TestWithParam<TAbZipSupportedMethod> {};

// The engine's default prompts are message boxes under Windows; while one of
// these lives, a thread answers every box of this process with Cancel (as
// the portable build answers by itself) and keeps "caption: text" of each.
// A box still there a second after its answer is answered again: a Cancel
// that reached it before its dialog loop ran would otherwise leave it open.
class TBoxCanceller {
public:
#if defined(_WIN32)
    TBoxCanceller() : thread_([this] { Run(); }) {}
    ~TBoxCanceller() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }

private:
    void Run() {
        std::map<HWND, DWORD> answered;  // box -> tick of its last answer, until it is gone
        while (!stop_) {
            for (auto it = answered.begin(); it != answered.end();)
                it = IsWindow(it->first) ? std::next(it) : answered.erase(it);
            for (HWND w : kqtest::TopWindowsOf(GetCurrentProcessId())) {
                if (kqtest::ClassOf(w) != "#32770") continue;
                const auto seen = answered.find(w);
                if (seen != answered.end() && GetTickCount() - seen->second < 1000) continue;
                std::string text;
                HWND cancel = nullptr;
                for (HWND c : kqtest::Children(w)) {
                    const std::string cls = kqtest::ClassOf(c);
                    if (_stricmp(cls.c_str(), "Static") == 0 && text.empty()) text = kqtest::TextOf(c);
                    if (_stricmp(cls.c_str(), "Button") == 0 && kqtest::TextOf(c) == "Cancel") cancel = c;
                }
                if (text.empty() || !cancel) continue;  // still being built
                if (seen == answered.end()) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    boxes_.push_back(kqtest::TextOf(w) + ": " + text);
                }
                kqtest::Press(cancel);
                answered[w] = GetTickCount();
            }
            Sleep(20);
        }
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> boxes_;
    std::thread thread_;
#else
    std::vector<std::string> Boxes() { return {}; }
#endif
};

}  // namespace

// Renamed as other tools name a set (x.z01 ... x.zip).
std::string CopyInTheUsualNaming(const std::vector<std::string>& volumes) {
    const std::string last = Join(FreshDir("usual"), "x.zip");
    for (size_t i = 0; i < volumes.size(); ++i) {
        std::string name = last;
        if (i + 1 < volumes.size()) SpanVolumeFileName(name, static_cast<uint16_t>(i + 1));
        WriteAll(name, ReadAll(volumes[i]));
    }
    return last;
}

// The count volumes of the set whose last volume is last (x.z01 ... x.zip).
std::vector<std::string> VolumesInTheUsualNaming(const std::string& last, size_t count) {
    std::vector<std::string> volumes{last};
    for (uint16_t n = 1; n < count; ++n) {
        std::string name = last;
        SpanVolumeFileName(name, n);
        volumes.push_back(name);
    }
    return volumes;
}

TEST_P(ZipSetOnImageFiles, ReadsBackByTheSearchAndInTheUsualNaming) {
    SetFolder set;
    WriteSet(set, GetParam());
    const std::vector<std::string> volumes = set.Volumes();
    ASSERT_GE(volumes.size(), 5u);
    for (size_t i = 0; i + 1 < volumes.size(); ++i)
        EXPECT_EQ(VolumeSize, static_cast<int64_t>(ReadAll(volumes[i]).size())) << volumes[i];

    // No handler: the last volume is found by the search.
    auto archive = OpenZip(set.zip);
    EXPECT_TRUE(archive->Spanned);
    EXPECT_TRUE(archive->AutoVolumeNames);
    ExpectContent(*archive, set.files);
    archive.reset();

    // In the other naming the engine reads the set from its last volume.
    const std::string last = CopyInTheUsualNaming(volumes);
    auto renamed = OpenZip(last);
    EXPECT_TRUE(renamed->Spanned);
    EXPECT_FALSE(renamed->AutoVolumeNames);
    ExpectContent(*renamed, set.files);

    // The volumes one after the other are the single-file image the save
    // built: every entry and the directory lie at disk * size + offset.  And
    // 7-Zip tests the set.
    const std::string image = Join(set.dir, "image.bin");
    WriteAll(image, Concatenated(volumes));
    std::vector<std::string> handed = VolumesInTheUsualNaming(last, volumes.size());
    handed.push_back(image);
    const std::string py =
        "import sys, struct, zlib\n"
        "data = open(sys.argv[1], 'rb').read(); size = int(sys.argv[2])\n"
        "end = data.rindex(b'PK\\x05\\x06')\n"
        "disk, cd_disk, n_here, n_all, cd_size, cd_off = struct.unpack('<HHHHII', data[end+4:end+20])\n"
        "assert end == len(data) - 22\n"
        "pos = cd_disk * size + cd_off; seen = 0\n"
        "while pos < end:\n"
        "    h = data[pos:pos+46]; assert h[:4] == b'PK\\x01\\x02', pos\n"
        "    method, crc, csize, usize, nlen, xlen, clen, dstart = struct.unpack('<10xH4xIIIHHHH', h[:36])\n"
        "    off = struct.unpack('<I', h[42:46])[0]\n"
        "    local = dstart * size + off; assert data[local:local+4] == b'PK\\x03\\x04'\n"
        "    ln, lx = struct.unpack('<HH', data[local+26:local+30])\n"
        "    body = data[local+30+ln+lx:local+30+ln+lx+csize]\n"
        "    out = body if method == 0 else zlib.decompress(body, -15)\n"
        "    assert len(out) == usize and zlib.crc32(out) == crc\n"
        "    pos += 46 + nlen + xlen + clen; seen += 1\n"
        "assert seen == n_all == 5, seen\n";
    ExpectHostCheckPasses(handed, "/usr/bin/python3 - image.bin " + std::to_string(VolumeSize) + " <<'PY'\n" + py +
                                      "PY\n7z t x.zip\n");
}

// Info-ZIP joins the renamed set (zip -s 0) into an archive that Python's
// zipfile, unzip and 7-Zip test, and 7-Zip tests the set itself.
TEST_P(ZipSetOnImageFiles, PeersAcceptTheSetInTheUsualNaming) {
    SetFolder set(JoinableFiles());
    WriteSet(set, GetParam());
    ASSERT_GE(set.Volumes().size(), 2u);
    const std::string last = CopyInTheUsualNaming(set.Volumes());
    ExpectHostCheckPasses(VolumesInTheUsualNaming(last, set.Volumes().size()), "mkdir joined\n"
                                   "zip -q -s 0 x.zip --out joined/x.zip\n"
                                   "/usr/bin/python3 \"$TEST_SCRIPTS/check_saved_zips.py\" joined\n"
                                   "7z t x.zip\n");
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipSetOnImageFiles, ::testing::Values(smStored, smDeflated),
                         [](const ::testing::TestParamInfo<TAbZipSupportedMethod>& info) {
                             return std::string(info.param == smStored ? "Stored" : "Deflated");
                         });

// The stored and the deflated set of the host (make_zip_fixtures.py).
// A set of volumes is never saved again: a rename, a delete, an add or a
// new comment is refused when it is asked for, and neither the list nor a
// volume shows anything of it.
TEST(ZipSetOnImageFiles, AChangeToASetIsRefusedWhenItIsAskedFor) {
    SetFolder set;
    WriteSet(set, smStored);
    std::vector<std::string> before;
    for (const std::string& volume : set.Volumes()) before.push_back(ReadAll(volume));
    auto archive = OpenZip(set.zip);
    archive->SetBaseDirectory(set.dir);
    std::vector<std::string> names;
    for (int i = 0; i < archive->Count(); ++i) names.push_back(archive->ItemTable->ItemAt(i)->StoredName());
    const std::function<void()> changes[] = {
        [&] { archive->MoveItem(archive->ItemTable->ItemAt(0), "renamed.txt"); },
        [&] { archive->DeleteItemAt(1); },
        [&] {
            WriteAll(Join(set.dir, "new.txt"), "a file the set does not hold");
            archive->AddFilesMatching("new.txt", "", "", faAnyFile);
        },
        [&] { archive->SetZipfileComment("a comment"); },
    };
    for (const auto& change : changes) {
        EXPECT_THROW(change(), EAbZipSpanOverwrite);
        std::vector<std::string> listed;
        for (int i = 0; i < archive->Count(); ++i) {
            listed.push_back(archive->ItemTable->ItemAt(i)->StoredName());
            EXPECT_EQ(archive->ItemTable->ItemAt(i)->PendingAction, iaNone);
        }
        EXPECT_EQ(listed, names);
        EXPECT_FALSE(archive->Modified);
    }
    archive->Save();
    archive.reset();
    const std::vector<std::string> volumes = set.Volumes();
    ASSERT_EQ(volumes.size(), before.size());
    for (size_t i = 0; i < volumes.size(); ++i) EXPECT_TRUE(ReadAll(volumes[i]) == before[i]) << volumes[i];
}

TEST(ZipSetOnImageFiles, InfoZipSplitArchivesReadBackByteExact) {
    std::vector<SourceFile> expected;
    for (const char* name : {"a.txt", "b.bin", "c.bin", "e.dat", "f.txt"})
        expected.push_back({name, ReadAll(FixtureFile(std::string("split-src/") + name))});
    for (const char* set : {"split-0", "split-6"}) {
        SCOPED_TRACE(set);
        KQ_FIXTURE(zip, std::string(set) + "/x.zip");
        ASSERT_TRUE(FileExists(FixtureFile(std::string(set) + "/x.z02"))) << "the set should have three volumes or more";
        auto archive = OpenZip(zip);
        EXPECT_TRUE(archive->Spanned);
        ExpectContent(*archive, expected);
    }
}

// OnRequestImage names each volume as it is written, and again when the set
// is read.
TEST(ZipSetOnImageFiles, AHandlerNamesTheVolumesWhileWritingAndReading) {
    SetFolder set;
    auto partName = [&set](int32_t n) { return Join(set.dir, "part" + std::to_string(n) + ".bin"); };
    std::vector<int32_t> asked;
    WriteSet(set, smStored, [&](TAbArchive*, int32_t n, std::string& name, bool&) {
        asked.push_back(n);
        name = partName(n);
    });
    ASSERT_GE(asked.size(), 4u);
    for (size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(static_cast<int32_t>(i + 1), asked[i]);
        EXPECT_TRUE(FileExists(partName(asked[i])));
    }
    std::string out01 = set.zip;
    SpanVolumeFileName(out01, 1);
    EXPECT_FALSE(FileExists(out01));

    const int32_t lastDisk = asked.back();
    auto archive = std::make_unique<TAbZipArchive>(set.zip, fmOpenRead | fmShareDenyWrite);
    FillHooks(*archive);
    archive->OnRequestImage = [&](TAbArchive*, int32_t n, std::string& name, bool&) {
        name = n == 0 ? set.zip : partName(n < 0 ? lastDisk : n);
    };
    archive->Load();
    ExpectContent(*archive, set.files);
}

// Damage in a set: an entry whose disk number names no disk of the set, an
// entry whose size runs past the last volume, a missing volume and a
// cancelled request each fail that entry alone, with the real error, and
// the archive stays on a volume it can go on from.
TEST(ZipSetOnImageFiles, DamageFailsTheEntryAndLeavesTheArchiveUsable) {
    [[maybe_unused]] TBoxCanceller boxes;  // the missing volume is asked for
    SetFolder set;
    WriteSet(set, smStored);
    const std::vector<std::string> volumes = set.Volumes();
    const std::string lastVolume = volumes.back();
    const std::string intact = ReadAll(lastVolume);

    // Central record fields of an entry in the last volume's directory.
    auto patch = [&](const std::string& name, size_t field, uint64_t value, size_t width) {
        std::string bytes = intact;
        const size_t at = bytes.find(name);
        EXPECT_NE(std::string::npos, at);
        for (size_t i = 0; i < width; ++i) bytes[at - 46 + field + i] = static_cast<char>(value >> (8 * i));
        WriteAll(lastVolume, bytes);
    };
    struct Case {
        const char* label;
        size_t field;
        uint64_t value;
        size_t width;
        int32_t code;
    };
    const Case cases[] = {
        {"disk 0xFFFF", 34, 0xFFFF, 2, EAbZipInvalid::FixedCode},
        {"disk past the set", 34, 40, 2, EAbZipInvalid::FixedCode},
        // both sizes, so that the copy runs off the end of the set
        // (the local header, which says otherwise, shows the damage first)
        {"size past the last volume", 20, 200000ull * 0x100000001ull, 8, EAbZipInvalidLFH::FixedCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        patch("c.bin", c.field, c.value, c.width);
        auto archive = OpenZip(set.zip);
        const int damaged = archive->ItemTable->Find("c.bin");
        TMemoryStream out;
        try {
            ExtractZipItemToStream(*archive, archive->ZipItem(damaged), out);
            ADD_FAILURE() << "no error";
        } catch (const EAbException& e) {
            EXPECT_EQ(c.code, e.ErrorCode) << e.what();
        }
        EXPECT_EQ(stReady, archive->State);
        std::vector<SourceFile> others;
        for (const SourceFile& f : set.files)
            if (f.name != "c.bin") others.push_back(f);
        for (const SourceFile& f : others)
            EXPECT_EQ(f.bytes, ExtractToString(*archive, archive->ItemTable->Find(f.name))) << f.name;
    }
    // An entry offset no volume can hold is refused when the set is opened.
    patch("c.bin", 42, 0x80000000u, 4);
    EXPECT_THROW(OpenZip(set.zip), EAbZipInvalid);
    WriteAll(lastVolume, intact);

    // A volume that is missing, and a request the handler cancels.
    auto archive = OpenZip(set.zip);
    const int onFirst = archive->ItemTable->Find("a.txt");
    const int later = archive->ItemTable->Find("c.bin");
    ASSERT_GT(archive->ZipItem(later).DiskNumberStart(), 0);
    const std::string moved = volumes[1] + ".away";
    ASSERT_TRUE(MoveFileOver(volumes[1], moved));
    for (int attempt = 0; attempt < 2; ++attempt) {
        TMemoryStream out;
        EXPECT_THROW(ExtractZipItemToStream(*archive, archive->ZipItem(onFirst), out), EAbFileNotFound);
        EXPECT_EQ(set.files[2].bytes, ExtractToString(*archive, later));
    }
    ASSERT_TRUE(MoveFileOver(moved, volumes[1]));
    EXPECT_EQ(set.files[0].bytes, ExtractToString(*archive, onFirst));
#if defined(_WIN32)
    const std::vector<std::string> asked = boxes.Boxes();
    ASSERT_FALSE(asked.empty());
    for (const std::string& box : asked) EXPECT_EQ("Image file name: Insert span number 1 of the spanned file set", box);
#endif

    archive->OnRequestImage = [](TAbArchive*, int32_t, std::string&, bool& abort) { abort = true; };
    TMemoryStream out;
    EXPECT_THROW(ExtractZipItemToStream(*archive, archive->ZipItem(later), out), EAbUserAbort);
    archive->OnRequestImage = nullptr;
    EXPECT_EQ(set.files[2].bytes, ExtractToString(*archive, later));
}

// Without events the user is asked: under Windows in the default boxes,
// answered here with Cancel, in the portable build by nobody, which is a
// Cancel too.  Cancel aborts; a writing stream's image request asks nothing.
TEST(ZipSetPrompts, WithoutEventsTheDefaultPromptsAskAndCancelAborts) {
    SetFolder set;
    auto archive = OpenZip(set.zip);
    [[maybe_unused]] TBoxCanceller boxes;
    bool abort = false;
    archive->DoRequestLastDisk(abort);
    EXPECT_TRUE(abort);
    archive->DoRequestNthDisk(2, abort);
    EXPECT_TRUE(abort);
    archive->Spanned = false;
    archive->DoRequestBlankDisk(abort);
    EXPECT_TRUE(abort);
    EXPECT_TRUE(archive->Spanned);
    std::string name = set.zip;
    archive->RequestImage(sdReading, 3, abort, name);
    EXPECT_TRUE(abort);
    EXPECT_EQ(set.zip, name);
    abort = false;
    archive->RequestImage(sdWriting, 3, abort, name);
    EXPECT_FALSE(abort);
    EXPECT_EQ(set.zip, name);
#if defined(_WIN32)
    const std::vector<std::string> expected = {
        "Insert floppy: Insert the last disk in the spanned disk set",
        "Insert floppy: Insert disk number 2 of the spanned disk set",
        "Insert floppy: Insert a blank floppy disk",
        "Image file name: Insert span number 3 of the spanned file set",
    };
    EXPECT_EQ(expected, boxes.Boxes());
#endif
}
