// Joining a self-extractor stub and a ZIP archive into one executable.
//
// The stub is copied as it is; the archive follows it byte for byte except
// for the offsets that count from the start of the file: the local-header
// offset of every central directory entry and the central directory's
// offset in the end record, each moved by the stub's length.
#include <cstring>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbZipTyp.h"

namespace kq {

namespace {

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool IsExecutableStub(TStream& stub) {
    uint8_t magic[4] = {};
    stub.SetPosition(0);
    const int32_t got = stub.Read(magic, sizeof magic);
    stub.SetPosition(0);
    if (got >= 2 && std::memcmp(magic, AbWindowsExeTag, 2) == 0) return true;
    return got == 4 && std::memcmp(magic, AbLinuxExeTag, 4) == 0;
}

std::vector<uint8_t> ReadRange(TStream& s, int64_t from, int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    s.SetPosition(from);
    if (count > 0) s.ReadBuffer(bytes.data(), static_cast<int32_t>(count));
    return bytes;
}

}  // namespace

void JoinSelfExtractingStub(TStream& Stub, TStream& Zip, TStream& Out) {
    if (!IsExecutableStub(Stub)) throw EAbZipInvalidStub();
    const int32_t endRecord = FindEndOfCentralDirectory(Zip);
    if (endRecord < 0) throw EAbZipInvalid();
    const int64_t zipSize = Zip.Size();
    std::vector<uint8_t> tail = ReadRange(Zip, endRecord, zipSize - endRecord);
    if (tail.size() < static_cast<size_t>(AbZipEndCentralDirectorySize)) throw EAbZipInvalid();
    const uint32_t directorySize = Get32(&tail[12]);
    const uint32_t directoryOffset = Get32(&tail[16]);
    if (static_cast<int64_t>(directoryOffset) + directorySize > endRecord) throw EAbZipInvalid();

    const int64_t stubSize = Stub.Size();
    const auto shift = static_cast<uint32_t>(stubSize);
    Out.CopyFrom(Stub, 0);

    // Entry data, unchanged.
    Zip.SetPosition(0);
    if (directoryOffset > 0) Out.CopyFrom(Zip, directoryOffset);

    // The central directory, each entry's local-header offset moved.
    std::vector<uint8_t> directory = ReadRange(Zip, directoryOffset, directorySize);
    size_t at = 0;
    while (at + AbZipDirectoryFileHeaderSize <= directory.size() &&
           Get32(&directory[at]) == AbZipCentralDirectorySignature) {
        uint8_t* entry = &directory[at];
        Put32(entry + 42, Get32(entry + 42) + shift);
        at += AbZipDirectoryFileHeaderSize + Get16(entry + 28) + Get16(entry + 30) + Get16(entry + 32);
    }
    if (!directory.empty()) Out.WriteBuffer(directory.data(), static_cast<int32_t>(directory.size()));

    // Whatever lies between the directory and the end record, then the end
    // record with the directory's new offset.
    const int64_t gap = endRecord - (static_cast<int64_t>(directoryOffset) + directorySize);
    if (gap > 0) {
        Zip.SetPosition(static_cast<int64_t>(directoryOffset) + directorySize);
        Out.CopyFrom(Zip, gap);
    }
    Put32(&tail[16], directoryOffset + shift);
    Out.WriteBuffer(tail.data(), static_cast<int32_t>(tail.size()));
}

}  // namespace kq
