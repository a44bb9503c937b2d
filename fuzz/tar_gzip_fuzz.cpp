// Feeds arbitrary bytes to the tar and gzip readers: the content checks, the
// walk over tar headers as the load makes it, the copy of every entry's data,
// and the gzip member header, data and trailer.  Any input may raise the
// engine's exceptions; none may crash, hang or read outside its buffers, and
// the checks must leave the stream where they found it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"
#include "rtl/Classes.h"

using namespace kq;

namespace {

// Counts what is written to it without keeping it.
class TCountingSink : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override {
        size_ += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return size_; }
    int64_t size_ = 0;
};

void WalkTar(TMemoryStream& stream) {
    TAbTarStreamHelper helper(&stream);
    const int total = helper.GetItemCount();
    int count = 0;
    for (bool found = helper.FindFirstItem(); found; found = helper.FindNextItem()) {
        TAbTarItem item;
        const int64_t at = stream.Position();
        item.LoadTarHeaderFromStream(stream);
        if (stream.Position() != at) std::abort();
        static_cast<void>(item.StoredName());
        static_cast<void>(item.LastModFileDate());
        if (++count > total) std::abort();  // the count and the walk agree
    }
    for (int i = 0; i < total; ++i) {
        if (!helper.SeekToItem(i)) std::abort();
        TCountingSink sink;
        helper.ExtractItemData(sink);
        if (sink.size_ != helper.CurrentDataSize()) std::abort();
    }
}

void ReadGzip(TMemoryStream& stream) {
    TAbGzipStreamHelper helper(&stream);
    if (!helper.FindFirstItem()) return;
    TCountingSink sink;
    helper.ExtractItemData(sink);
    helper.ReadTail();
}

template <class F>
void Guarded(F f) {
    try {
        f();
    } catch (const kq::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Deflate expands at most about a thousand times: small inputs keep every
    // run fast.
    if (size > 1 << 14) return 0;
    TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<int32_t>(size));
    stream.SetPosition(size / 3);
    int tar = 0, gzip = 0;
    Guarded([&] { tar = IsTarStream(stream); });
    Guarded([&] { gzip = IsGzipStream(stream); });
    if (stream.Position() != static_cast<int64_t>(size / 3) || (tar != 0 && tar != 4) || gzip < 0 || gzip > 6)
        std::abort();
    Guarded([&] { WalkTar(stream); });
    Guarded([&] { ReadGzip(stream); });
    return 0;
}
