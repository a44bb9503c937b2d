// The tar container: one entry over its header block (TAbTarItem), the walker
// that finds and writes header and data blocks over a stream
// (TAbTarStreamHelper), and the archive that lists, extracts, tests, deletes,
// renames and rewrites a tar file (TAbTarArchive).  IsTarStream is the content
// check of the type probe.
//
// A header block is 512 bytes; the data follows, padded with zeros to a
// multiple of 512.  Entries are regular files (typeflag NUL, '0', '7'; an
// old-style one whose name ends in '/' stands for a folder), folders ('5'),
// hard links ('1', which hold no data whatever their size field says, as
// GNU tar reads them), sparse files (GNU 'S' and the pax forms), and the
// symbolic links ('2'), devices ('3', '4') and FIFOs ('6') that an
// extraction names as not made.  The blocks
// that describe the next header (GNU long names 'L' and 'K', pax records
// 'x') belong to the entry they precede: its long name or pax path names it,
// a pax size sizes it.  Every other block (pax globals 'g', labels and the
// rest) is no entry; a save writes it back byte
// for byte in its place, and a delete never takes it.  Only a block of
// zeros (or the end of the file) ends the walk: any other block that is not
// a sound header is damage, named by its offset and the entry before it.
// An entry keeps only
// where its blocks lie and the few values the list shows: a save or an
// extraction reads its header again.  Every step through the file moves
// forward by at least one block, so no header can make the walk stand still
// or go back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/AbArcTyp.h"
#include "archive/AbTarLnk.h"
#include "archive/AbTarPax.h"
#include "rtl/BufferedReader.h"
#include "rtl/Classes.h"
#include "rtl/FileSys.h"

namespace kq {

constexpr int32_t AbTarBlockSize = 512;
// The shortest header the walk reads (name to devminor); a shorter rest of
// the file holds no entry.
constexpr int32_t AbTarHeaderUsed = 345;
// Names up to this length stand in the 100-byte field with a terminating
// zero byte; longer ones go into a long-name block or a pax record.
constexpr size_t AbTarMaxNameLength = 99;

using TAbTarHeaderRec = std::array<uint8_t, AbTarBlockSize>;

// What an entry is, as far as extraction cares.
enum class TAbTarKind : uint8_t {
    File,
    Folder,
    HardLink,
    GnuSparse,
    PaxSparse,
    // Listed, tested, kept by a save; an extraction names them as not made.
    SymbolicLink,
    CharacterDevice,
    BlockDevice,
    Fifo,
};

// An entry that extraction does not make on disk.
bool IsNotMadeKind(TAbTarKind kind);

// Where the walk found an entry and what it learnt about it besides its
// header block.
struct TAbTarEntryPlace {
    int64_t start = -1;     // first block of the entry's own: its first 'L', 'K' or 'x', else its header
    int64_t header = -1;    // the header block, -1 unknown
    int32_t dataOffset = AbTarBlockSize;  // from the header to the data (old GNU sparse maps lie between)
    int64_t size = 0;       // stored data bytes, from a pax size or the size field
    int64_t realSize = -1;  // a sparse file's length, -1 for others
    int64_t mtime = 0;      // a pax mtime or the header's
    TAbTarKind kind = TAbTarKind::File;
    bool globalName = false;  // a pax global path names the entry unless it names itself
    // A record of its own pax block breaks the form: what followed it (a
    // path, a size, a time) is not known.
    bool paxDamaged = false;
    std::string name;       // the full path: pax path, long name, prefix/name (a folder's with its '/')
    std::string linkName;   // a link's target: pax linkpath, long link or the link field
    TAbTarPaxRecords pax;   // the entry's own pax records, in order

    int64_t Data() const { return header + dataOffset; }
    // After the data's last block.
    int64_t End() const;
};

// The DOS date (high word) and time (low word) of Unix seconds, taken as
// local time without time-zone adjustment; dates before 1980 give 1980-01-01.
uint32_t UnixTimeToDosDateTime(int64_t seconds);
// Unix seconds of a DOS date and time word pair.
int32_t DosDateTimeToUnixTime(uint16_t dosDate, uint16_t dosTime);

// An octal header field: leading spaces skipped, octal digits up to the first
// other character, no digits 0.  Read in 64 bits; a field in the base-256
// form (top bit of the first byte set) gives -1.
int64_t TarOctalValue(const uint8_t* field, int width);
// A time field: octal, or GNU tar's base-256 form, a signed big-endian
// number, for times before 1970 or past the octal digits.
int64_t TarTimeValue(const uint8_t* field, int width);
// A size field: octal, or the base-256 form GNU tar writes for 8 GiB and
// more; -1 for a negative or an unreadable one.
int64_t TarSizeValue(const uint8_t* field, int width);

// The largest entry this engine extracts: its sizes are 32-bit.
constexpr int64_t AbTarLargestEntry = 0x7FFFFFFF;

class TAbTarItem : public TAbArchiveItem {
public:
    // A new entry: mode 744, typeflag '0', magic "ustar  ", the rest empty.
    TAbTarItem();
    ~TAbTarItem() override;

    // Reads the header block at the stream's position (at least 345 bytes,
    // a shorter block as if filled with zeros) and moves back by what it
    // read.  EAbException "Invalid Item" when fewer are there, or when the
    // size field is in base-256 form or not below 2^31.
    void LoadTarHeaderFromStream(TStream& stream);
    // The entry the walk found: its header block and what preceded it.
    void LoadFound(const TAbTarHeaderRec& header, const TAbTarEntryPlace& place);
    // The entry's own blocks before its header and the header, with what
    // was changed on the entry (a long name through a long-name block or a
    // pax record) and checksums computed anew.  original holds the entry's
    // blocks from its start through its header as they were read (empty for
    // a new entry).
    void SaveTarHeaderToStream(TStream& stream, const std::string& original = std::string());

    // Where the load found the entry (header -1 when it was not found).
    int64_t Start() const { return HeaderPosition() - int64_t{ownBlocks_} * AbTarBlockSize; }
    int64_t HeaderPosition() const { return IsLoaded() ? int64_t{headerBlock_} * AbTarBlockSize : -1; }
    int64_t DataPosition() const { return HeaderPosition() + int64_t{dataBlocks_} * AbTarBlockSize; }
    int64_t DataSize() const { return storedSize_; }
    int64_t End() const;
    bool IsLoaded() const { return headerBlock_ != NotLoaded; }
    // A save must write the header anew (rename, changed fields, new entry).
    bool Changed() const { return (changed_ & ChangeBits) != 0; }
    TAbTarKind Kind() const { return kind_; }
    // Its pax block could not be read whole: its name or other values may
    // not be those its writer gave it.
    bool PaxDamaged() const { return paxDamaged_; }
    // Its stored data or the file it makes is beyond what the engine holds
    // (2 GiB): it lists, a save keeps it, nothing extracts it.
    bool TooLarge() const { return storedSize_ > AbTarLargestEntry || (changed_ & RealTooLarge); }
    // True when an entry's blocks can lie there: an archive up to 2 TiB,
    // up to 32 MiB of long names and pax records before a header.
    static bool FitsPosition(int64_t start, int64_t header);
    // start and header as FitsPosition takes them.
    void SetPosition(int64_t start, int64_t header);
    // Sum of the header bytes, the checksum field counted as spaces; as
    // unsigned bytes and as signed ones (as older writers summed them).
    static int64_t ChecksumOf(const TAbTarHeaderRec& header);
    static int64_t SignedChecksumOf(const TAbTarHeaderRec& header);
    // True when the recorded checksum is either sum; one pass over the block.
    static bool ChecksumMatches(const TAbTarHeaderRec& header);

    int32_t GetCompressedSize() const override;
    uint32_t GetExternalFileAttributes() const override;
    std::string GetStoredName() const override;
    // Of the name as held, without the copy GetStoredName returns.
    uint32_t StoredNameHash() const override;
    bool GetEncrypted() const override;
    uint16_t GetLastModFileDate() const override;
    uint16_t GetLastModFileTime() const override;
    int32_t GetUncompressedSize() const override;
    // The header's Unix seconds, as they stand.
    TFileTime GetModifiedFileTime() const override;
    void SetCompressedSize(int32_t value) override;
    void SetExternalFileAttributes(uint32_t value) override;
    // The whole name; a save writes one longer than 99 characters through a
    // long-name block or a pax path record (a ustar prefix is cleared).
    void SetStoredName(const std::string& value) override;
    void SetEncrypted(bool value) override;
    void SetLastModFileDate(uint16_t value) override;
    void SetLastModFileTime(uint16_t value) override;
    void SetUncompressedSize(int32_t value) override;

    int64_t ModTime() const;

private:
    enum : uint8_t { NameChanged = 1, ModeChanged = 2, TimeChanged = 4, SizeChanged = 8, IsNew = 16, ChangeBits = 31 };
    // Beside them, what the load learnt beyond the fields: a name a pax
    // global path gives, a sparse file's length (in the base's fields) and
    // whether it is beyond 2 GiB.
    enum : uint8_t { NamedByGlobal = 32, HasRealSize = 64, RealTooLarge = 128 };
    static constexpr uint32_t NotLoaded = 0xFFFFFFFF;
    // The header as saved: the one read (or a new one) with the changes.
    TAbTarHeaderRec SavedHeader(const TAbTarHeaderRec& read) const;
    // The own blocks before the header as saved.
    std::string SavedExtendedBlocks(const std::string& read, bool posix) const;

    // An archive lists many entries: only what the list shows and where the
    // blocks lie, in as few bytes as they fit (the mode in the 16 bits of a
    // Unix mode, positions in blocks); a sparse file's
    // length, rare, goes to the base's fields.
    std::string storedName_;
    int64_t storedSize_ = 0;
    int64_t mtime_ = 0;
    uint32_t headerBlock_ = NotLoaded;
    uint16_t mode_ = 0744;
    uint16_t ownBlocks_ = 0;   // of the long-name and pax blocks before the header
    uint16_t dataBlocks_ = 1;  // from the header to the data (old GNU sparse maps lie between)
    TAbTarKind kind_ = TAbTarKind::File;
    uint8_t changed_ = 0;
    bool paxDamaged_ = false;
};

// Walks the entries of a tar stream.  Positions: FindFirstItem and
// FindNextItem leave the stream at the header of the entry found;
// SeekToItem leaves it 167 bytes further, where ExtractItemData expects it.
class TAbTarStreamHelper : public TAbArchiveStreamHelper {
public:
    explicit TAbTarStreamHelper(TStream* stream);

    // Copies the current entry's stored data; EReadError when the file ends
    // first.
    void ExtractItemData(TStream& stream) override;
    bool FindFirstItem() override;
    bool FindNextItem() override;
    void ReadHeader() override {}
    void ReadTail() override {}
    bool FindItem(int index) override;
    void WriteArchiveHeader() override {}
    // The stream's bytes from its position, then zeros to a block boundary.
    void WriteArchiveItem(TStream& stream) override;
    // Two blocks of zeros, the end of an archive.
    void WriteArchiveTail() override;
    int GetItemCount() override;

    bool SeekToItem(int index);
    // The entry whose own blocks begin at start (where the load found it).
    bool FindItemAt(int64_t start);
    // The data size of the entry found last.
    int64_t CurrentDataSize() const;
    // The header block and the place of the entry found last.
    const TAbTarHeaderRec& CurrentHeader() const { return buffer_; }
    const TAbTarEntryPlace& CurrentPlace() const { return place_; }
    // Where the walk ended: the end block, or what the file holds no more of.
    int64_t EndOfEntries() const { return end_; }
    // Where the file ends inside what the walk read last (a header, the
    // long-name and pax blocks before one, an entry's data) and after which
    // entry, in words; empty when it ends at a block boundary.
    const std::string& CutShort() const { return cut_; }

private:
    // The entry at or after the stream's position (see the header comment).
    bool FindItemHere();
    // One block of that walk at the stream's position: true at an entry's
    // header, false at the end; otherwise the stream has moved on.
    enum class TStep { Entry, End, Next };
    TStep StepHere(int64_t at);
    // Reads the header block at the position into buffer_ and moves back;
    // false at the end of the entries (a block of zeros, or the file's end).
    bool ReadHeaderHere();
    // EAbException "Invalid Item" naming the block at that offset, the entry
    // before it, and what is wrong.
    [[noreturn]] void RaiseDamaged(int64_t at, const std::string& why) const;
    // Notes that the file ends there (where: the offset into what).
    void NoteCut(const std::string& where);
    // Takes a long-name or pax block at the position into the pending state.
    void TakeExtendedBlock(char type, int64_t size);
    // Fills in the place of the entry whose header is in buffer_.
    void DescribeEntry();
    // The extension blocks of an old GNU sparse header: their count, or -1
    // when the file ends among them or they go on past the 65,534 that hold
    // more runs than any map may have.
    int32_t CountGnuSparseExtensions();

    TAbTarHeaderRec buffer_{};
    TAbTarEntryPlace place_;
    std::string longName_, longLink_;
    TAbTarPaxRecords globalPax_;  // of every header after it
    int64_t end_ = 0;
    std::string lastName_;  // of the entry found last, for naming damage after it
    std::string cut_;
};

// akTar (4) when the header at the stream's position passes the check, else
// akUnknown (0); the position is unchanged.
int IsTarStream(TStream& stream);
// True when the stream holds, from its position to its end, whole blocks of
// zeros and at least one: an empty tar as GNU tar and Python write it.  The
// position is unchanged.
bool IsEmptyTarStream(TStream& stream);

class TAbExtractTarget;

class TAbTarArchive : public TAbArchive {
public:
    TAbTarArchive(const std::string& fileName, uint16_t mode);
    ~TAbTarArchive() override;

    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& fileName) override;
    void ExtractItemToFile(int index, const std::string& newName) override;
    // Gives the folders extracted and still held their own times.
    void FinishExtractions() override;
    void ExtractItemToStream(int index, TStream& stream) override;
    void ReadArchive() override;
    void WriteArchive() override;
    void TestItem(int index) override;
    std::string MakeStoredName(const std::string& fileName) override;
    // When the file ends inside a block (cut short): where, and after which
    // entry, in words, naming the archive; the entries before it are
    // listed.  Empty for a whole archive.
    std::string CutShortText() const;
    // Whether a block of zeros follows the entries, as every tar writer ends
    // an archive; a file cut at a block boundary has none.
    bool HoldsEndBlocks() const { return ArchiveStream && endOfEntries_ < ArchiveStream->Size(); }

protected:
    // A cut archive takes no change: a save would drop what is cut off.
    void CheckChangeCanBeSaved() const override;
    // A tar file is rewritten from the entries it holds: there is no entry
    // data for a save to take from a file on disk.
    bool TakesFileData() const override { return false; }

    // For archives over a stream of their own (the gzip archive's tar view).
    TAbTarArchive(std::unique_ptr<TStream> stream, const std::string& archivePath, uint16_t mode);

    // Writes a file the way every extraction does: target path checks and
    // confirmation, the data through writeData, the item's time, the
    // attributes; nothing is left behind when it fails.
    // Returns the file written (no path when the user kept the old one).
    TFileWritten ExtractToFileWith(TAbArchiveItem& item, const std::string& useName,
                                   std::optional<uint32_t> attributes, const std::function<void(TStream&)>& writeData);
    // Makes image the archive's content: a stream in memory takes it whole,
    // the archive file is replaced by it in one step (a temporary file next
    // to it, renamed over it), so the file holds the old or the new archive
    // and never a part.
    void ReplaceArchiveContent(TStream& image);
    // Where a save's new tar goes: the archive's content (the gzipped tar
    // compresses it into its file first).  The list changes only after it.
    virtual void PutTarImageInPlace(std::unique_ptr<TStream> image);
    // Makes a complete new tar the content as it is, without a copy.
    void TakeTarImage(std::unique_ptr<TStream> image);
    // A paged memory stream with its swap file in the archive's temporary
    // folder.
    std::unique_ptr<TStream> NewImageStream();
    // The archive file's stream as it is opened anew after a save.
    std::unique_ptr<TStream> ReopenArchiveFile() override;
    // Save progress while the new archive is written, before anything is
    // replaced (below 100, which is said once the new file is complete):
    // EAbUserAbort when it is answered with Stop.
    void ReportSaveProgress(int64_t done, int64_t total);

private:
    // The entry of that index as the load found it in the archive stream;
    // null when it must be looked for by walking the headers.
    const TAbTarItem* FoundItem(int index) const;
    // Copies the found entry's stored data; EAbException naming the entry
    // when the file ends first (as the first volume of a set cuts its last
    // entry).
    void CopyFoundData(const TAbTarItem& item, TStream& target);
    // EAbException naming the entry when the engine cannot make its file,
    // or when the archive ends before its data does.
    static void CheckExtractable(const TAbTarItem& item, TStream& source);
    // EAbException naming the entries a save would drop or rename from under
    // the hard links that name them; nothing is written then.
    void RefuseLinksLosingTheirTargets();
    // The blocks the entry's header takes in the new tar, made from its own
    // blocks in the old one (read through source) with its changes.
    static std::string SavedHeaderOf(TStream& source, TAbTarItem& item);
    // The headers the pending changes rewrite, by entry index (empty for the
    // others).  A tar that would pass what a save can build is refused
    // first, naming the entry where it would, before anything is written.
    std::vector<std::string> PlanSave(TStream& source);
    // The full description of the found entry, read again from the file.
    TAbTarEntryPlace DescribeFound(const TAbTarItem& item);
    // Writes what the entry holds as a file: a file's stored data, a sparse
    // file with its holes, a hard link's target.
    void WriteEntryContent(int index, const TAbTarItem& item, TStream& target, int depth);
    // The entry a hard link names (one step of a chain); EAbException when
    // there is none before it.
    int LinkTargetIndex(int index, const TAbTarItem& item, int depth);
    // The file entry a chain of hard links ends at.
    int LinkedFileIndex(int index, const TAbTarItem& item);
    // EAbException naming the entry as damaged when its pax block could not
    // be read whole: a test fails it and nothing is extracted of it.
    static void RefuseDamagedPax(const TAbTarItem& item);
    // EAbException saying that the entry (a symbolic link, a device, a FIFO)
    // is not made, and what it is; for a hard link to one, said of the link.
    [[noreturn]] void RefuseNotMade(const TAbTarItem& item, const TAbTarItem* hardLink = nullptr);
    // A hard link becomes a link to the file this run wrote for its target
    // where the file system allows; a copy only where it does not.
    void ExtractHardLink(int index, const TAbTarItem& item, const std::string& useName);
    // Refuses a copy for the link at index that the disk cannot take: one
    // copy of its file, or, where the file system took no link, a copy for
    // every hard link from there on.
    void CheckRoomForLinkCopies(int index, int64_t oneCopy, bool linksRefused, const std::string& target);
    // Forgets what an earlier run wrote when extraction starts again from an
    // entry at or before the last one extracted.
    void NoteExtractionOf(int index);
    // Forgets the files written so far, whose entries may stand at other
    // indices now (after a load or a save); the folders held get their times.
    void ForgetExtractionRun();
    // A folder's time is set once its files are written, as GNU tar does:
    // when the run goes on with an entry outside it (name), or at its end.
    void SetFolderTimesLeftBehind(const std::string& name);
    // The save: the new tar made from the old one's blocks with the changes,
    // put in the old one's place.
    void WriteNewTar();
    // Refuses a save that could not read the old archive's entries: another
    // program changed the file meanwhile (said so), or it could not be read
    // (cause); nothing was saved.
    [[noreturn]] void RaiseUnreadDuringSave(const std::string& cause);
    // Copies the bytes from..to of the archive stream (read through source).
    static void CopyRange(TStream& source, int64_t from, int64_t to, TStream& target);
    // Runs read over the archive stream through one buffer that lives from
    // entry to entry: extracting or testing one entry after the other then
    // reads the file in large pieces.  The buffer is dropped whenever the
    // stream was moved by anything else, or is another stream.
    void ReadThroughBuffer(const std::function<void(TStream&)>& read);

    // A folder extracted whose time waits for its files.
    struct THeldFolderTime {
        std::string name;  // as extracted, with '/'
        std::string path;
        TFileTime when;
        TAbArchiveItem* item;
    };

    std::unique_ptr<TBufferedReader> dataReader_;
    // Each in the one before it.
    std::vector<THeldFolderTime> heldFolderTimes_;
    TAbTarLinkIndex linkTargets_;
    int64_t dataReaderBase_ = -1;  // where the reader left the stream
    // Where the load's walk ended: the blocks between the last entry and
    // there are kept by a save.
    int64_t endOfEntries_ = 0;
    std::string cutShort_;  // the walk's words, when the file ends inside a block
    // The files this run of extractions wrote, by entry index, for the hard
    // links to them that follow.
    std::unordered_map<int, TFileWritten> written_;
    int lastExtracted_ = -1;
    int hardLinks_ = -1;  // entries that are hard links; -1: not counted
};

}  // namespace kq
