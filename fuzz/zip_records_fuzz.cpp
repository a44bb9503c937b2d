// Feeds arbitrary bytes to the ZIP record readers, the end-record search and
// the content probes.  Any input may raise the engine's exceptions; none may
// crash, hang or read outside its buffers.  Records that read back whole must
// survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/AbZipTyp.h"
#include "rtl/Classes.h"

using namespace kq;

namespace {

// Hands out a few bytes per read, the way a span stream stops at a volume end.
class TTricklingStream : public TMemoryStream {
public:
    explicit TTricklingStream(int32_t piece) : piece_(piece) {}
    int32_t Read(void* buffer, int32_t count) override {
        return TMemoryStream::Read(buffer, count < piece_ ? count : piece_);
    }

private:
    int32_t piece_;
};

template <class TRecord>
std::string Bytes(const TRecord& record) {
    TMemoryStream out;
    record.WriteRecord(out);
    return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// Reads a record at offset; a record read whole must write back to bytes that
// read again to the same record.
template <class TRecord>
bool ReadAt(TStream& stream, int64_t offset, TRecord& record) {
    if (offset < 0 || offset > stream.Size()) return false;
    stream.Seek(offset, soBeginning);
    try {
        record.ReadRecord(stream);
    } catch (const kq::Exception&) {
        return false;
    }
    const std::string once = Bytes(record);
    TMemoryStream again;
    again.WriteBuffer(once.data(), static_cast<int32_t>(once.size()));
    again.SetPosition(0);
    TRecord copy;
    copy.ReadRecord(again);
    if (Bytes(copy) != once) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    TTricklingStream stream(size > 0 ? 1 + data[0] % 64 : 1);
    stream.WriteBuffer(data, static_cast<int32_t>(size));
    stream.SetPosition(size / 2);

    const int zip = IsZipStream(stream);
    const int sfx = IsSelfExtractingZipStream(stream);
    if (stream.Position() != static_cast<int64_t>(size / 2) || zip < 0 || zip > 2 || (sfx != 0 && sfx != 3))
        std::abort();

    TAbZipLocalFileHeader local;
    TAbZipDirectoryFileHeader central;
    TAbZipDirectoryFileFooter footer;
    ReadAt(stream, 0, local);
    ReadAt(stream, 0, central);

    const int32_t end = FindEndOfCentralDirectory(stream);
    if (end < 0 || !ReadAt(stream, end, footer)) return 0;
    // Walk the directory as a loader would, every offset checked first.
    int64_t at = footer.DirectoryOffset;
    for (int entry = 0; entry < footer.TotalEntries && ReadAt(stream, at, central); ++entry) {
        at = stream.Position();
        ReadAt(stream, central.RelativeOffset, local);
    }
    return 0;
}
