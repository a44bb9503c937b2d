// The whole road of an archive a user opens: load the directory, list every
// entry, extract every entry and test every entry, as the kit fills the
// hooks.  Any input may raise the engine's exceptions; none may crash, hang,
// read outside its buffers, or yield more data than an entry declares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "archive/AbUnzPrc.h"
#include "archive/AbZipTyp.h"
#include "rtl/Classes.h"

using namespace kq;

namespace {

// Keeps only a count of what was written, so that a large entry costs time
// but no memory.
class TCountingSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override {
        if (count > 0) written_ += count;
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        if (origin == soBeginning) return offset;
        return written_ + offset;
    }
    int64_t Written() const { return written_; }

private:
    int64_t written_ = 0;
};

// Entries that declare more than this are listed but not decoded: a sound
// entry of that size would only spend the fuzzer's time.
constexpr int64_t LargestDecodedEntry = 4 << 20;

bool Decodable(const TAbZipItem& item) {
    return static_cast<uint32_t>(item.UncompressedSize()) <= LargestDecodedEntry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    auto memory = std::make_unique<TMemoryStream>();
    memory->WriteBuffer(data, static_cast<int32_t>(size));
    memory->SetPosition(0);
    TAbZipArchive archive(std::move(memory), "fuzz.zip", fmOpenRead);
    archive.ExtractToStreamHook = ExtractZipItemToStream;
    archive.TestHook = TestZipItem;
    archive.Password = "pw";
    try {
        archive.Load();
    } catch (const kq::Exception&) {
        return 0;
    }

    for (int i = 0; i < archive.Count(); ++i) {
        const TAbZipItem& item = archive.ZipItem(i);
        static_cast<void>(item.StoredName());
        if (!Decodable(item)) continue;
        TCountingSink sink;
        try {
            archive.ExtractItemToStream(i, sink);
        } catch (const kq::Exception&) {
        }
        if (sink.Written() > static_cast<uint32_t>(item.UncompressedSize())) std::abort();
    }
    for (int i = 0; i < archive.Count(); ++i) {
        if (!Decodable(archive.ZipItem(i))) continue;
        archive.ClearItemMarks();
        archive.ItemTable->ItemAt(i)->Marked = true;
        try {
            archive.TestMarkedItems();
        } catch (const kq::Exception&) {
        }
    }
    return 0;
}
