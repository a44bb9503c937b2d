// The gzip container (RFC 1952): the member's header and trailer values
// (TAbGzipItem), the reader and writer of a member over a stream
// (TAbGzipStreamHelper), and the archive (TAbGzipArchive), which lists,
// extracts, tests and rewrites the file as one entry.  IsGzipStream tells a
// gzip file and a gzipped tar apart for the type probe.
//
// A file may hold several members one after another (appended logs, files
// joined with cat): its entry's data is the members' data in order, each
// member checked against its own trailer, as gzip -d gives it.  A save
// writes the first member anew and copies every later byte as it was.
//
// The archive derives from the tar archive: with TarAutoHandle on and a
// gzipped tar open, it shows the tar inside the member (the "tar view"):
// the whole member is inflated once into a paged memory stream, and the tar
// archive's operations work on that.  A save then writes the new tar and
// deflates it into the gzip file again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbTarTyp.h"

namespace kq {

// The entry's 32-bit sizes hold what fits in them: a size of 2 GiB and more,
// or one that cannot be learnt (damaged data), is none (0) there rather than
// a wrapped, negative or invented figure; DataSize tells it in full.
class TAbGzipItem : public TAbArchiveItem {
public:
    TAbGzipItem();

    // Reads the member header at the stream's position.  The compressed size
    // becomes what follows the header less the 8-byte trailer.  A member
    // without a stored name gets none here (see NameAfterFile).
    // EAbGzipInvalid when the header is cut off.
    void LoadFromStream(TStream& stream);
    // Writes the header: FLG set anew from the texts present, no FHCRC.  A
    // name taken from the file (NameAfterFile) is not written: the member
    // stays as nameless as it was read.
    void SaveToStream(TStream& stream);
    // Bytes SaveToStream writes.
    int32_t HeaderLength() const;

    // The name of a member that stores none, made from the gzip file's name
    // as gzip -d makes it; a rename makes it a stored name.
    void NameAfterFile(const std::string& name);
    bool NameFromFile() const { return nameFromFile_; }

    // The inflated size in 64 bits (of every member of the file for an
    // archive's entry, of one member for a stream helper's), -1 while it
    // cannot be learnt.
    int64_t DataSize() const;
    // Sets the uncompressed size (-1: unknown) and the compressed size.
    void SetSizes(int64_t dataSize, int64_t compressedSize);
    void SetDataSize(int64_t dataSize);
    // Learns the sizes the first time they are asked for: listing a file's
    // sizes inflates it, extracting or testing it alone needs one pass.
    void MeasureWhenAsked(std::function<void(TAbGzipItem&)> measure) { measure_ = std::move(measure); }
    // The sizes are learnt already: asking for them costs nothing.
    bool SizesKnown() const { return !measure_; }

    int32_t GetCompressedSize() const override;
    int32_t GetUncompressedSize() const override;
    void SetCompressedSize(int32_t value) override;
    void SetUncompressedSize(int32_t value) override;
    uint32_t GetExternalFileAttributes() const override;
    bool GetEncrypted() const override;
    uint16_t GetLastModFileDate() const override;
    uint16_t GetLastModFileTime() const override;
    // MTIME, the Unix seconds as the member holds them; for an MTIME of 0,
    // which says the member has no time, the time given to TimeOfFile.
    TFileTime GetModifiedFileTime() const override;
    // The gzip file's own time, which gzip -d gives a member without a time
    // of its own.
    void TimeOfFile(const TFileTime& when) { timeOfFile_ = when; }
    void SetExternalFileAttributes(uint32_t value) override;
    // Sets the name and the FNAME flag with it.
    void SetStoredName(const std::string& value) override;
    void SetEncrypted(bool value) override;
    void SetLastModFileDate(uint16_t value) override;
    void SetLastModFileTime(uint16_t value) override;

    uint8_t CompressionMethod = 8;
    uint8_t Flags = 0;
    uint32_t ModTime = 0;
    uint8_t ExtraFlags = 2;
    uint8_t OS = 0;
    std::string ExtraField;
    std::string FileComment;
    // Of the member's data: from the trailer, or by inflating and deflating.
    uint32_t MemberCrc32 = 0;

private:
    // The stored name as SaveToStream writes it.
    std::string WrittenName() const;
    void MeasureNow() const;

    int64_t dataSize_ = 0;
    TFileTime timeOfFile_ = TFileTime::FromUnix(0);
    // The name's bytes as the header held them, written back as they were
    // until the entry is renamed.
    std::string readName_;
    bool nameAsRead_ = false;
    bool nameFromFile_ = false;
    mutable std::function<void(TAbGzipItem&)> measure_;
};

// The name gzip -d gives what it inflates from a file of this name:
// "notes.txt.gz" "notes.txt", "x.tgz" "x.tar"; another extension is dropped;
// "unknown" when nothing is left.
std::string GzipMemberNameFor(const std::string& archivePath);

class TAbGzipStreamHelper : public TAbArchiveStreamHelper {
public:
    explicit TAbGzipStreamHelper(TStream* stream);

    // Inflates the first member's data into stream; Item's member CRC and
    // uncompressed size become what was inflated.  The stream is left right
    // after the deflate data, where the trailer follows.
    void ExtractItemData(TStream& stream) override;
    // The same for the member whose header is at the stream's position.
    void ExtractMemberData(TStream& stream);
    bool FindFirstItem() override;
    bool FindNextItem() override { return false; }
    void ReadHeader() override;
    // The 8 trailer bytes at the position; EAbGzipInvalid when missing.
    void ReadTail() override;
    bool FindItem(int index) override;
    void WriteArchiveHeader() override;
    // Deflates stream from its position, telling OnDeflateProgress.
    void WriteArchiveItem(TStream& stream) override;
    void WriteArchiveTail() override;
    int GetItemCount() override { return 1; }

    TAbGzipItem Item;
    // Bytes the member read last inflated to, in 64 bits.
    int64_t MemberSize = 0;
    uint32_t TailCrc = 0;
    uint32_t TailSize = 0;
    // Where the deflate data of the member read last begins.
    int64_t DataStart = 0;
    // The percent of the data WriteArchiveItem has deflated; what it
    // raises leaves the deflate.
    std::function<void(int percent)> OnDeflateProgress;
};

// akGzip (5), akGzippedTar (6) or akUnknown (0); the position is unchanged.
// Inflates no more than the first 512 bytes of the member.  A file that
// begins with the magic and method 8 but whose header is cut off, or that
// ends before a trailer could follow, is a damaged gzip file:
// EAbGzipInvalid.
int IsGzipStream(TStream& stream);

// What a walk over every member of a gzip file found.
struct TAbGzipMembers {
    int Count = 0;
    // Inflated bytes of all members.
    int64_t DataSize = 0;
    // Deflate data bytes of all members, and of the first.
    int64_t CompressedSize = 0;
    int64_t FirstCompressedSize = 0;
    // Where the first member's trailer ends: what follows is kept as it is.
    int64_t FirstEnd = 0;
};

// Inflates every member from the start of gzip into first (the first
// member's data) and rest (the later members'; null: into first as well),
// each checked against its trailer.  Bytes after the last member that do not
// begin a member (zero padding, trailing garbage) are left alone, as gzip
// leaves them.  EAbGzipInvalid, EAbGzipBadCRC, EAbGzipBadFileSize or the
// codec's error when a member is damaged.
TAbGzipMembers InflateGzipMembers(TStream& gzip, TStream& first, TStream* rest = nullptr);

class TAbGzipArchive : public TAbTarArchive {
public:
    TAbGzipArchive(const std::string& fileName, uint16_t mode);
    // Back to the gzip view, so the base frees the file's stream and list.
    ~TAbGzipArchive() override;

    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& fileName) override;
    void ExtractItemToFile(int index, const std::string& newName) override;
    void ExtractItemToStream(int index, TStream& stream) override;
    void ReadArchive() override;
    void WriteArchive() override;
    void TestItem(int index) override;
    std::string MakeStoredName(const std::string& fileName) override;
    // Answers without naming another file: a gzip file has one volume.
    void RequestSpanMedia(TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                          bool& abort) override;

    bool TarAutoHandle() const { return tarAutoHandle_; }
    // On: the tar view (when the member holds a tar); off: the gzip view.
    void SetTarAutoHandle(bool on);
    bool IsGzippedTar = false;

    bool InTarView() const { return inTarView_; }

private:
    void SwitchToTarView();
    void SwitchToGzipView();
    bool UsesTarView() const { return IsGzippedTar && tarAutoHandle_; }
    // The member of the gzip file: its entry (index 0 of the gzip list).
    TAbGzipItem* Member();
    // The list of the gzip view; measure: its sizes from inflating every
    // member when they are first asked for (the tar view's load inflates
    // them anyway).
    void ReadGzipView(bool measure);
    // The gzip file's stream in either view.
    TStream& GzipStream() { return inTarView_ ? *otherStream_ : *ArchiveStream; }
    // The first member's header as the file holds it, named as the list
    // names it; the stream is left after the header.
    std::unique_ptr<TAbGzipItem> ReadMemberHeader();
    // The sizes of the member's entry from inflating every member; none when
    // the data is damaged.  The stream's position is kept.
    void MeasureMembers(TAbGzipItem& item);
    // An empty tar view on a file of its own, for the inflated tar.
    void UseFileForTheTar();
    // Inflates the member into that view; a full temporary folder is named.
    void InflateTheTar();
    void WriteGzipView();
    // Refuses a save that would leave the file without its member, and takes
    // the delete back.
    [[noreturn]] void RefuseDeletingTheLastMember();
    // Writes the member of a gzipped tar whose tar was deleted anew, holding
    // an empty tar, and keeps its entry.
    void KeepAnEmptyTar(TAbGzipItem& member);
    void WriteTarView();
    void PutTarImageInPlace(std::unique_ptr<TStream> image) override;
    void ReadListAgain() override;
    // Refuses the save of a member whose data, or the new file with it,
    // would pass the 2 GiB a save builds, before anything is written.
    void RefuseMembersTooLargeToSave(TAbGzipItem& item);
    // The data of every member into target; each trailer checked.
    void ExtractMemberTo(TStream& gzipStream, TStream& target);
    // Writes header, deflated data and trailer of a new gzip file, then the
    // old file's bytes from keptFrom on (later members), and makes it the
    // file's content.  Returns the bytes of deflate data written.
    int64_t WriteMemberFile(TAbGzipItem& header, TStream* data, int64_t keptFrom = -1);

    // The pair that is not current: in the gzip view the tar stream and
    // list, in the tar view the gzip file's stream and list.
    std::unique_ptr<TStream> otherStream_;
    std::unique_ptr<TAbArchiveList> otherList_;
    bool tarAutoHandle_ = false;
    bool tarLoaded_ = false;
    bool inTarView_ = false;
};

}  // namespace kq
