// The joiner of a self-extracting archive: an executable stub followed by a
// finished ZIP archive, whose offsets (each central record's local header
// offset and the end record's directory offset) are moved by the stub's
// length, so that readers find every entry without adjusting for bytes in
// front of the archive.
#include <cstring>
#include <limits>

#include "archive/AbExcept.h"
#include "archive/AbTmpFile.h"
#include "archive/AbZipTyp.h"

namespace kq {

namespace {

// "MZ" (Windows and DOS programs) or the ELF magic 7F 'E' 'L' 'F'.
bool IsExecutableStub(TStream& stub) {
    uint8_t head[4] = {};
    stub.SetPosition(0);
    const int32_t n = stub.Read(head, sizeof head);
    if (n >= 2 && head[0] == 'M' && head[1] == 'Z') return true;
    return n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

int32_t MovedOffset(int32_t offset, int64_t by) {
    const int64_t moved = static_cast<int64_t>(offset) + by;
    if (offset < 0 || moved > std::numeric_limits<int32_t>::max()) throw EAbZipInvalid();
    return static_cast<int32_t>(moved);
}

}  // namespace

void JoinSelfExtractingStub(TStream& Stub, TStream& Zip, TStream& Out) {
    if (!IsExecutableStub(Stub)) throw EAbZipInvalidStub();
    const int64_t stubLength = Stub.Size();

    uint8_t head[4] = {};
    Zip.SetPosition(0);
    const int32_t headRead = Zip.Read(head, sizeof head);
    if (headRead < 2 || head[0] != 'P' || head[1] != 'K') throw EAbZipInvalid();
    // The offsets of a volume set count within their volumes: no stub can be
    // put in front of one.  Its first volume holds no end record, and is
    // told by its marker.
    const auto refuseVolumeSet = [] {
        throw EAbZipException(AbErrorMessage(AbCode::NoSpannedSelfExtractor), AbCode::NoSpannedSelfExtractor);
    };
    if (headRead == 4 && head[2] == 0x07 && head[3] == 0x08) refuseVolumeSet();

    Stub.SetPosition(0);
    Out.CopyFrom(Stub, stubLength);

    const int32_t endAt = FindEndOfCentralDirectory(Zip);
    if (endAt < 0) throw EAbZipInvalid();
    TAbZipDirectoryFileFooter end;
    end.ReadRecord(Zip);
    if (end.DiskNumber != 0 || end.StartDiskNumber != 0) refuseVolumeSet();
    if (end.DirectoryOffset < 0 || end.DirectoryOffset > endAt) throw EAbZipInvalid();

    Zip.SetPosition(0);
    if (end.DirectoryOffset > 0) Out.CopyFrom(Zip, end.DirectoryOffset);

    Zip.SetPosition(end.DirectoryOffset);
    int records = 0;
    do {
        TAbZipDirectoryFileHeader record;
        record.ReadRecord(Zip);
        record.RelativeOffset = MovedOffset(record.RelativeOffset, stubLength);
        record.WriteRecord(Out);
        ++records;
    } while (Zip.Position() < endAt);
    if (Zip.Position() != endAt || records == 0) throw EAbZipInvalid();

    end.DirectoryOffset = MovedOffset(end.DirectoryOffset, stubLength);
    end.WriteRecord(Out);
}

void JoinSelfExtractingFile(const std::string& stubPath, const std::string& zipPath, const std::string& exePath) {
    TAbTemporaryFile joined(ExtractFilePath(ExpandFileName(exePath)));
    {
        TFileStream stub(stubPath, fmOpenRead | fmShareDenyWrite);
        TFileStream zip(zipPath, fmOpenRead | fmShareDenyWrite);
        JoinSelfExtractingStub(stub, zip, joined.File());
    }
    joined.File().Flush();
    joined.PutInPlace(exePath);
}

}  // namespace kq
