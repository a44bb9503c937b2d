// Compression of the entries that a ZIP save adds, freshens or replaces: the
// choice of method (stored or deflated), encryption with the archive's
// password, the CRC-32, and every value of the entry's central record that
// the save then writes.  The save calls them once per entry through the
// archive's insert hooks, whose signatures these procedures have.
#pragma once

#include "archive/AbZipTyp.h"

namespace kq {

// Compresses the file named by the entry's SourcePath (relative to the
// archive's base folder) into OutStream.
void ZipItemFromFile(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream);
// Compresses InStream from its position into OutStream.  OutStream must be
// empty: the entry's compressed size is its size afterwards.
void ZipItemFromStream(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, TStream& InStream);

// The two methods, each appending to OutStream.
void DeflateItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, TStream& InStream);
void StoreItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& OutStream, TStream& InStream);

// The steps around the method: the sizes, flags, times and versions that do
// not depend on the data.
void PrepareItem(TAbZipArchive& Archive, TAbZipItem& Item, TStream& InStream);
void FinishItem(TAbZipArchive& Archive, TAbZipItem& Item);

}  // namespace kq
