// The record of a volume set being put in place beside its archive file,
// and how the clean-up after a kill takes the volumes that save placed,
// and only those.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/AbTmpFile.h"

namespace kq {

// The heading line of a set's record.  A record of an older kind names no
// CRC-32 of its volumes: it takes none.
extern const char* const SetRecordHeading;

// A further volume of a set as it is put in place: its final name, the
// identity of the temporary file that takes it, which the rename keeps, and
// the CRC-32 of the bytes written to it.
struct TAbPlacedVolume {
    std::string name;
    TFileIdentity identity;
    uint32_t crc = 0;
};

// The record of a volume set being put in place, beside the archive file,
// held while it lives and removed when destroyed: the temporary file that
// becomes the archive file, and the names the further volumes take with the
// identity each has there and the CRC-32 of its bytes, so that a clean-up
// after a kill removes only the volumes this save placed, as it wrote them,
// never a file of that name made before or since, nor one changed since.
class TAbVolumeSetRecord {
public:
    TAbVolumeSetRecord(const std::string& folder, const std::string& firstTemporary,
                       const std::vector<TAbPlacedVolume>& furtherVolumes);

private:
    TAbTemporaryFile file_;
};

// A set's record that no save holds any more: when the temporary file that
// was to become the archive file is still there, the archive file is the old
// one, and the volumes this save had placed beside it go.  A volume goes
// only while it is the very file the save placed there, unchanged (same
// file, size and last-write time, and the bytes the save wrote, by their
// CRC-32): one that another program made under that name before or since
// stays, even where the system gave it the number of a file removed
// meanwhile, and so does one edited since.  Only volumes in the record's
// own folder are taken, and only plain files.
void FinishStaleSet(const std::string& folder, const std::vector<std::string>& lines);

}  // namespace kq
