// Pax records of tar archives, and the sparse files that GNU tar describes
// in them and in its old headers: the maps of its four forms and the writing
// of a file from its stored runs with zeros in the holes.
//
// A sparse entry stores only the runs of its file that hold data, one after
// the other; its map says where each run lies in the file and how long the
// file is.  The old GNU form ('S') keeps the map in the header and in
// extension blocks after it; the pax forms keep it in pax records (0.0 as
// repeated offset and numbytes records, 0.1 as one list) or, in 1.0, as
// decimal lines at the front of the data, padded to a block.  A map is
// checked whole before anything is written: runs in order, inside the file,
// and together exactly the stored bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rtl/Classes.h"

namespace kq {

using TAbTarPaxRecords = std::vector<std::pair<std::string, std::string>>;

struct TAbTarSparseRun {
    int64_t offset = 0;
    int64_t length = 0;
};

struct TAbTarSparseMap {
    int64_t realSize = 0;
    std::vector<TAbTarSparseRun> runs;
    // Bytes at the front of the stored data that hold the map (1.0 only).
    int64_t mapBytes = 0;
};

// Pax records, "<length> <key>=<value>\n" each, the length counting the
// whole record, appended to records.  A record that breaks the form ends the
// list: what came before it still counts.  False when one did (zero bytes
// after the last record are no record).
bool ParsePaxRecords(const std::string& data, TAbTarPaxRecords& records);

// What a save keeps of a pax block: the records keep accepts (by key), as
// they were.  taken holds those the list takes (before the first record it
// does not); rest, byte for byte, everything from there on but the records
// keep refuses where their form still tells them apart, so that a record
// the list never took is kept as well.
struct TAbTarKeptPax {
    std::string taken;
    std::string rest;
};
TAbTarKeptPax KeepPaxRecords(const std::string& data, const std::function<bool(const std::string&)>& keep);

// One record: its length counts its own digits.
std::string PaxRecord(const std::string& key, const std::string& value);
// A pax time: decimal seconds, perhaps signed and with a fraction, as whole
// seconds; false when the text is none.
bool PaxSeconds(const std::string& text, int64_t& seconds);

// The value of the last record with that key, or empty.
std::string PaxValue(const TAbTarPaxRecords& records, const std::string& key);
// True when the records describe a sparse file in one of the pax forms.
bool IsPaxSparse(const TAbTarPaxRecords& records);
// The real name and size the pax records give a sparse file (size -1 and an
// empty name when they give none).
std::string PaxSparseName(const TAbTarPaxRecords& records);
int64_t PaxSparseRealSize(const TAbTarPaxRecords& records);

// Appends a run; EAbException when the map grows beyond any real file's.
void AddSparseRun(TAbTarSparseMap& map, int64_t offset, int64_t length);

// The map of a pax sparse entry.  data stands at the entry's first data
// byte; for the 1.0 form the map is read from there (at most storedSize
// bytes) and data is left after it.  EAbException when the map cannot be
// read or does not fit the stored bytes.
TAbTarSparseMap ReadPaxSparseMap(const TAbTarPaxRecords& records, TStream& data, int64_t storedSize);

// The map of an old GNU sparse header ('S'): the four slots of the header
// block at source's position, then the 21 of each extension block up to
// dataStart, where source is left.  EAbException when a slot is unreadable.
TAbTarSparseMap ReadGnuSparseMap(TStream& source, int64_t dataStart, int64_t realSize);

// EAbException unless the runs are in order, lie inside the file and add
// up to the stored bytes after the map.
void CheckSparseMap(const TAbTarSparseMap& map, int64_t storedSize);

// Writes the file: the runs from source (standing at the first run) at
// their offsets, zeros everywhere else, realSize bytes in all.  With
// seekOverHoles the holes are not written but passed over and the size set
// at the end, which keeps them holes in a file that ends at target's
// position (and reads as zeros there).
void WriteSparseFile(TStream& source, const TAbTarSparseMap& map, TStream& target, bool seekOverHoles = false);

}  // namespace kq
