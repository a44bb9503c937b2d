// The save's temporary image and the view behind an entry's header: the same
// operations applied to them and to a memory stream give the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/AbImgStm.h"
#include "rtl/FileSys.h"

using namespace kq;

namespace {

std::string FreshFolder() { return kqtest::NewFolderIn(kqtest::ScratchDir(), "img"); }

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    TSearchRec rec;
    for (int rc = FindFirst(folder + PathSeparator() + "*", faAnyFile & ~faDirectory, rec); rc == 0;
         rc = FindNext(rec))
        names.push_back(rec.Name);
    FindClose(rec);
    return names;
}

std::string Contents(TStream& stream) {
    std::string bytes(static_cast<size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    if (!bytes.empty()) stream.ReadBuffer(&bytes[0], static_cast<int32_t>(bytes.size()));
    return bytes;
}

// Appends, patches a header behind the data, truncates inside and before the
// buffer, writes past what the buffer holds and reads in between: the moves
// a save makes, and the rarer ones.
void ApplySaveLikeSteps(TStream& s) {
    uint32_t seed = 7;
    auto bytes = [&seed](size_t n) {
        std::string b(n, '\0');
        for (char& c : b) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        return b;
    };
    auto write = [&s](const std::string& b) { s.WriteBuffer(b.data(), static_cast<int32_t>(b.size())); };
    for (size_t size : {30u, 1000u, 70000u, 300000u, 5u, 600000u, 40u}) {
        const int64_t start = s.Position();
        write(std::string(30, 'h'));
        write(bytes(size));
        const int64_t end = s.Size();
        s.SetPosition(start);
        write(bytes(30));
        s.SetPosition(end);
    }
    s.SetSize(s.Size() - 100);  // inside what is buffered
    s.SetPosition(s.Size());
    write(bytes(10));
    s.SetSize(1000);  // far before it
    s.SetPosition(1000);
    write(bytes(500));
    char back[64];
    s.SetPosition(200);
    s.ReadBuffer(back, sizeof back);
    write(bytes(20));  // over old bytes, then on at the end
    s.SetPosition(s.Size());
    write(bytes(270000));
    s.SetPosition(0);
    write(std::string(4, 'P'));  // the marker a volume set gets at the end
}

TEST(TemporaryImage, HoldsWhatAMemoryStreamHoldsAfterTheSameSteps) {
    const std::string folder = FreshFolder();
    TMemoryStream model;
    ApplySaveLikeSteps(model);
    std::string path;
    {
        TAbTemporaryImage image(folder);
        path = image.Path();
        EXPECT_EQ(ExtractFilePath(path), ExtractFilePath(folder + PathSeparator() + "x"));
        ApplySaveLikeSteps(image);
        EXPECT_EQ(model.Size(), image.Size());
        EXPECT_EQ(Contents(model), Contents(image));
        TAbTemporaryFile& finished = image.Finish();
        EXPECT_EQ(model.Size(), FileSizeOf(path));
        EXPECT_FALSE(RemoveFileUnlessHeld(path));  // still held until it is in place
        path = folder + PathSeparator() + "placed.zip";
        finished.PutInPlace(path);
    }
    EXPECT_EQ(model.Size(), FileSizeOf(path));  // put in place: it is the caller's now
    RemoveFile(path);
    {
        TAbTemporaryImage dropped(folder);
        dropped.WriteBuffer("abc", 3);
    }
    EXPECT_TRUE(FilesIn(folder).empty());  // not released: removed
}

TEST(StreamTail, CountsFromItsOrigin) {
    TMemoryStream base;
    base.WriteBuffer("header", 6);
    TAbStreamTail tail(base, 6);
    EXPECT_EQ(0, tail.Size());
    EXPECT_EQ(0, tail.Position());
    tail.WriteBuffer("0123456789", 10);
    EXPECT_EQ(10, tail.Size());
    EXPECT_EQ(10, tail.Position());
    EXPECT_EQ(4, tail.Seek(-6, soCurrent));
    EXPECT_EQ(8, tail.Seek(-2, soEnd));
    tail.SetSize(3);
    EXPECT_EQ(9, base.Size());
    tail.SetPosition(0);
    char got[3];
    tail.ReadBuffer(got, 3);
    EXPECT_EQ("header012", Contents(base));
    EXPECT_EQ(std::string("012"), std::string(got, 3));
}

}  // namespace
