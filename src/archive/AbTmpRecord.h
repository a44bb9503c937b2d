// The text of a record of ours (AbAsideRec, AbSetRec, AbOutsideOut): a
// heading line that names its kind, then lines of names and file
// identities, written once and brought to the disk, read back by the
// clean-up after a kill.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/FileSys.h"

namespace kq {

class TAbTemporaryFile;

namespace tmprecord {

// The lines of text, each ended by '\n' (a last unended piece is dropped).
std::vector<std::string> Lines(const std::string& text);

// Writes a record's text and brings it to the disk.
void WriteRecord(TAbTemporaryFile& record, const std::string& text);

// An identity in a record: "<volume> <index> <size> <time>".
std::string IdentityText(const TFileIdentity& identity);

// The next number of line from at, up to a blank or the end, in base 10 or
// 16 (lower-case digits); at moves past the blank.  False when there is no
// such number or it does not fit.
bool NextNumber(const std::string& line, size_t& at, unsigned base, uint64_t& value);

// The identity IdentityText wrote, from at; false for any other text.
bool ParseIdentity(const std::string& line, size_t& at, TFileIdentity& identity);

}  // namespace tmprecord
}  // namespace kq
