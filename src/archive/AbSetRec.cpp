#include "archive/AbSetRec.h"

#include "archive/AbTmpName.h"
#include "archive/AbTmpRecord.h"
#include "archive/AbUtils.h"
#include "archive/AbWinNames.h"
#include "rtl/AbCrc32.h"
#include "rtl/SysUtils.h"

namespace kq {

const char* const SetRecordHeading = "Kestrum volume set, summed";

namespace {

// A volume's line in a set's record: "<identity> <crc> <name>", the CRC-32
// of its bytes in eight hex digits.
std::string VolumeLine(const TAbPlacedVolume& volume) {
    return tmprecord::IdentityText(volume.identity) + " " + Hex8(volume.crc) + " " + ExtractFileName(volume.name);
}

// The volume a record's line names, in folder; false for a line that is
// not of that form.
bool ParseVolumeLine(const std::string& line, const std::string& folder, TAbPlacedVolume& volume) {
    size_t at = 0;
    uint64_t crc = 0;
    if (!tmprecord::ParseIdentity(line, at, volume.identity) || !tmprecord::NextNumber(line, at, 16, crc) ||
        crc > UINT32_MAX)
        return false;
    const std::string name = line.substr(at);
    if (name.empty() || !IsSafeRelativePath(name) || ExtractFileName(folder + name) != name) return false;
    volume.name = folder + name;
    volume.crc = static_cast<uint32_t>(crc);
    return true;
}

// The CRC-32 of what the open file holds, read from its start.
uint32_t Crc32OfFile(TFileStream& file) {
    std::vector<uint8_t> buffer(1 << 16);
    uint32_t crc = 0xFFFFFFFFu;
    file.SetPosition(0);
    for (int32_t n; (n = file.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;)
        crc = Crc32Update(crc, buffer.data(), static_cast<size_t>(n));
    return ~crc;
}

}  // namespace

void FinishStaleSet(const std::string& folder, const std::vector<std::string>& lines) {
    const std::string first = folder + lines[1];
    if (!IsEngineTemporaryName(lines[1]) || FileKindOf(first) != TFileKind::fkFile) return;
    for (size_t i = 2; i < lines.size(); ++i) {
        TAbPlacedVolume volume;
        if (!ParseVolumeLine(lines[i], folder, volume) || FileKindOf(volume.name) != TFileKind::fkFile) continue;
        if (!FileIdentityOf(volume.name).SameContent(volume.identity)) continue;
        RemoveOwnFileUnlessHeld(volume.name, [&volume](TFileStream& file) { return Crc32OfFile(file) == volume.crc; });
    }
}

TAbVolumeSetRecord::TAbVolumeSetRecord(const std::string& folder, const std::string& firstTemporary,
                                       const std::vector<TAbPlacedVolume>& furtherVolumes)
    : file_(folder, SetRecordExtension) {
    std::string text = std::string(SetRecordHeading) + "\n" + ExtractFileName(firstTemporary) + "\n";
    for (const TAbPlacedVolume& volume : furtherVolumes)
        if (volume.identity.known && SameText(ExtractFilePath(volume.name), ExtractFilePath(file_.Path())))
            text += VolumeLine(volume) + "\n";
    tmprecord::WriteRecord(file_, text);
}

}  // namespace kq
