// The tar container: one entry over its header block (TAbTarItem), the walker
// that finds and writes header and data blocks over a stream
// (TAbTarStreamHelper), and the archive that lists, extracts, tests, deletes,
// renames and rewrites a tar file (TAbTarArchive).  IsTarStream is the content
// check of the type probe.
//
// A header block is 512 bytes, held and written back whole; the data follows,
// padded with zeros to a multiple of 512.  Only regular files (typeflag NUL or
// '0') become entries; an old-style one whose name ends in '/' stands for a
// folder.  Folders, links and the rest are stepped over.  The blocks that
// describe the next header (GNU long names 'L' and 'K', pax records 'x' and
// 'g') belong to the entry they precede: its long name or pax path names it,
// a pax size sizes it, and a save writes them back with it.  Every step
// through the file moves forward by at least one block, so no header can make
// the walk stand still or go back.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "archive/AbArcTyp.h"
#include "rtl/BufferedReader.h"
#include "rtl/Classes.h"

namespace kq {

constexpr int32_t AbTarBlockSize = 512;
// The shortest header the walk reads (name to devminor); a shorter rest of
// the file holds no entry.
constexpr int32_t AbTarHeaderUsed = 345;
// Names are held with a terminating zero byte in the 100-byte field.
constexpr size_t AbTarMaxNameLength = 99;

using TAbTarHeaderRec = std::array<uint8_t, AbTarBlockSize>;

// What the walk learnt about the entry it found besides its header block.
struct TAbTarEntryPlace {
    int64_t header = -1;    // stream position of the header block, -1 unknown
    int64_t size = 0;       // data bytes, from a pax size or the size field
    std::string name;       // the full path: pax path, long name or prefix/name
    std::string extended;   // the long-name and pax blocks before the header, as read
};

// The DOS date (high word) and time (low word) of Unix seconds, taken as
// local time without time-zone adjustment; dates before 1980 give 1980-01-01.
uint32_t UnixTimeToDosDateTime(int32_t seconds);
// Unix seconds of a DOS date and time word pair.
int32_t DosDateTimeToUnixTime(uint16_t dosDate, uint16_t dosTime);

// An octal header field: leading spaces skipped, octal digits up to the first
// other character, no digits 0.  Read in 64 bits; a field in the base-256
// form (top bit of the first byte set) gives -1.
int64_t TarOctalValue(const uint8_t* field, int width);

class TAbTarItem : public TAbArchiveItem {
public:
    // A new entry: mode 744, typeflag '0', magic "ustar  ", the rest empty.
    TAbTarItem();

    // Reads the header block at the stream's position (at least 345 bytes,
    // a shorter block as if filled with zeros) and moves back by what it
    // read.  EAbException "Invalid Item" when fewer are there, or when the
    // size field is in base-256 form or not below 2^31.
    void LoadTarHeaderFromStream(TStream& stream);
    // The entry the walk found: its header block and what preceded it.
    void LoadFound(const TAbTarHeaderRec& header, const TAbTarEntryPlace& place);
    // The blocks before the header (without the long names and pax paths of
    // a renamed entry), then the header with its checksum computed anew.
    void SaveTarHeaderToStream(TStream& stream);

    const TAbTarHeaderRec& Header() const { return header_; }
    // Where the load found the entry in the archive stream (header -1 when
    // it was not found there).
    const TAbTarEntryPlace& Place() const { return place_; }
    void SetHeaderPosition(int64_t position) { place_.header = position; }
    // Sum of the header bytes, the checksum field counted as spaces.
    static int64_t ChecksumOf(const TAbTarHeaderRec& header);

    int32_t GetCompressedSize() const override;
    uint32_t GetExternalFileAttributes() const override;
    std::string GetStoredName() const override;
    bool GetEncrypted() const override;
    uint16_t GetLastModFileDate() const override;
    uint16_t GetLastModFileTime() const override;
    int32_t GetUncompressedSize() const override;
    void SetCompressedSize(int32_t value) override;
    void SetExternalFileAttributes(uint32_t value) override;
    // Names longer than 99 characters are cut to 99; the name field alone
    // then names the entry (a ustar prefix is cleared).
    void SetStoredName(const std::string& value) override;
    void SetEncrypted(bool value) override;
    void SetLastModFileDate(uint16_t value) override;
    void SetLastModFileTime(uint16_t value) override;
    void SetUncompressedSize(int32_t value) override;

    int32_t ModTime() const;

private:
    void SetOctalField(int offset, int width, int64_t value);
    void SetChecksum();
    // The blocks before the header as they are saved.
    std::string SavedExtendedBlocks() const;

    TAbTarHeaderRec header_{};
    TAbTarEntryPlace place_;
    std::string storedName_;
    bool renamed_ = false;
};

// Walks the entries of a tar stream.  Positions: FindFirstItem and
// FindNextItem leave the stream at the header of the entry found;
// SeekToItem leaves it 167 bytes further, where ExtractItemData expects it.
class TAbTarStreamHelper : public TAbArchiveStreamHelper {
public:
    explicit TAbTarStreamHelper(TStream* stream);

    // Copies the current entry's data; EReadError when the file ends first.
    void ExtractItemData(TStream& stream) override;
    bool FindFirstItem() override;
    bool FindNextItem() override;
    void ReadHeader() override {}
    void ReadTail() override {}
    bool FindItem(int index) override;
    void WriteArchiveHeader() override {}
    // The stream's bytes from its position, then zeros to a block boundary.
    void WriteArchiveItem(TStream& stream) override;
    // One block of zeros.
    void WriteArchiveTail() override;
    int GetItemCount() override;

    bool SeekToItem(int index);
    // The data size of the entry found last.
    int64_t CurrentDataSize() const;
    // The header block and the place of the entry found last.
    const TAbTarHeaderRec& CurrentHeader() const { return buffer_; }
    const TAbTarEntryPlace& CurrentPlace() const { return place_; }

private:
    // The entry at or after the stream's position (see the header comment).
    bool FindItemHere();
    // Reads the header block at the position into buffer_ and moves back.
    bool ReadHeaderHere();
    // Takes a long-name or pax block at the position into the pending state.
    void TakeExtendedBlock(char type, int64_t size);
    // The full path of the regular file header in buffer_.
    std::string PathOfCurrent() const;

    TAbTarHeaderRec buffer_{};
    TAbTarEntryPlace place_;
    std::string longName_;
    std::map<std::string, std::string> pax_;        // of the next header only
    std::map<std::string, std::string> globalPax_;  // of every header after it
};

// akTar (4) when the header at the stream's position passes the check, else
// akUnknown (0); the position is unchanged.
int IsTarStream(TStream& stream);
// True when the stream holds, from its position to its end, whole blocks of
// zeros and at least one: an empty tar as GNU tar and Python write it.  The
// position is unchanged.
bool IsEmptyTarStream(TStream& stream);

class TAbTarArchive : public TAbArchive {
public:
    TAbTarArchive(const std::string& fileName, uint16_t mode);
    ~TAbTarArchive() override;

    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& fileName) override;
    void ExtractItemToFile(int index, const std::string& newName) override;
    void ExtractItemToStream(int index, TStream& stream) override;
    void ReadArchive() override;
    void WriteArchive() override;
    void TestItem(int index) override;
    std::string MakeStoredName(const std::string& fileName) override;

protected:
    // For archives over a stream of their own (the gzip archive's tar view).
    TAbTarArchive(std::unique_ptr<TStream> stream, const std::string& archivePath, uint16_t mode);

    // Writes a file the way every extraction does: target path checks and
    // confirmation, the data through writeData, the date, the attributes;
    // nothing is left behind when it fails.
    void ExtractToFileWith(TAbArchiveItem& item, const std::string& useName, uint32_t dosDateTime,
                           uint32_t attributes, const std::function<void(TStream&)>& writeData);
    // Makes image the archive's content: a stream in memory takes it whole,
    // the archive file is replaced by it in one step (a temporary file next
    // to it, renamed over it), so the file holds the old or the new archive
    // and never a part.
    void ReplaceArchiveContent(TStream& image);
    // A paged memory stream with its swap file in the archive's temporary
    // folder.
    std::unique_ptr<TStream> NewImageStream();
    // The archive file's stream as it is opened anew after a save.
    std::unique_ptr<TStream> ReopenArchiveFile();

private:
    // The entry of that index as the load found it in the archive stream;
    // null when it must be looked for by walking the headers.
    const TAbTarItem* FoundItem(int index) const;
    // Copies the found entry's data; EReadError when the file ends first.
    void CopyFoundData(const TAbTarItem& item, TStream& target);
    // Runs read over the archive stream through one buffer that lives from
    // entry to entry: extracting or testing one entry after the other then
    // reads the file in large pieces.  The buffer is dropped whenever the
    // stream was moved by anything else, or is another stream.
    void ReadThroughBuffer(const std::function<void(TStream&)>& read);

    std::unique_ptr<TBufferedReader> dataReader_;
    int64_t dataReaderBase_ = -1;  // where the reader left the stream
};

}  // namespace kq
