// The read side of the ZIP container: the data of one entry written to a new
// file or a caller's stream and checked against the entry's CRC-32, and the
// test of an entry, which compares its local header with its central record
// and decodes it into a stream that keeps only the last bytes.  The archive
// calls the first three through its hooks, whose signatures they have.
#pragma once

#include <cstdint>
#include <string>

#include "archive/AbZipTyp.h"

namespace kq {

// Extracts the entry under UseName (a stored path, taken below the archive's
// base folder as the extract options say) with its date and, for entries
// made on MS-DOS or Windows, its attribute bits.  A name that would leave the
// base folder raises EAbUnsafeName and writes nothing; a failed extraction
// leaves no file behind.
void ExtractZipItemToFile(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& UseName);
// Writes the entry's data at OutStream's position.
void ExtractZipItemToStream(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream);
// Checks the local header against the entry and decodes the data without
// keeping it.
void TestZipItem(TAbZipArchive& Archive, TAbZipItem& Item);

// Whether extraction and test read the entry from this local header as they
// would from one written anew from its central record: only then may a save
// that keeps the entry write its local header anew.  A damaged one is kept as
// it is, so that a save never changes whether an entry it keeps extracts.
bool LocalHeaderReadsAsCentral(const TAbZipLocalFileHeader& header, const TAbZipItem& item);

// The decoders by method; each returns the CRC-32 of what it wrote.
// CheckValue is the value whose high byte ends the encryption header.
uint32_t CopyStoredZipItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue);
uint32_t InflateZipItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue);
// Shrunk, reduced and imploded entries (methods 1 to 6) through
// TAbUnzipHelper; any other method raises EAbZipInvalidMethod.
uint32_t DecodeLegacyZipItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, uint32_t CheckValue);

// Asks the need-password event; a non-empty answer becomes the archive's
// password, an empty one sets Abort.
void RequestZipPassword(TAbZipArchive& Archive, bool& Abort);
// Asks for a password when the archive has none (Count + 1); still none
// raises EAbZipInvalidPassword.
void EnsureZipPassword(TAbZipArchive& Archive, int& Count, bool& Abort);

}  // namespace kq
