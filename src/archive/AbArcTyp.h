// The format-independent archive model: one entry (TAbArchiveItem), the
// ordered entry list with its name index (TAbArchiveList), the archive object
// with its pending changes and events (TAbArchive), and the base of the
// stream walkers of the tar and gzip containers (TAbArchiveStreamHelper).
//
// Changes are recorded as pending actions on entries; a save rewrites the whole
// archive with them applied.  The container formats derive from TAbArchive and
// supply reading, writing, extraction and testing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"
#include "archive/AbReplace.h"
#include "archive/AbUtils.h"
#include "rtl/Classes.h"

namespace kq {

class TAbSpanStream;

// The change pending on an entry until the next save.
enum TAbItemAction : uint8_t {
    iaFailed = 0,   // set by no operation
    iaNone = 1,     // new entries, loaded entries, entries a save kept
    iaAdd = 2,
    iaDelete = 3,
    iaFreshen = 4,
    iaMove = 5,
    iaReplace = 6,
    iaStreamAdd = 7,  // data comes from TAbArchive::SourceStream
};

// ---------------------------------------------------------------------------
// One entry of an archive, whatever the container.  The eight values with
// accessors go through virtual getters and setters so that a format can keep
// them in its own header records; the base keeps them in plain fields.
//
// An archive lists many entries, so an entry costs little: the plain fields
// and an explicit source path live in one block that the first setter that
// needs them allocates.  A format that keeps every value in its own record
// (ZIP) never does, and a loaded entry whose source path is its stored name
// keeps no copy of it.
class TAbArchiveItem {
public:
    TAbArchiveItem();
    virtual ~TAbArchiveItem();
    TAbArchiveItem(const TAbArchiveItem&) = delete;
    TAbArchiveItem& operator=(const TAbArchiveItem&) = delete;

    // Values read through the format's accessors.
    int32_t CompressedSize() const { return GetCompressedSize(); }
    uint32_t Crc32() const { return GetCrc32(); }
    uint32_t ExternalFileAttributes() const { return GetExternalFileAttributes(); }
    std::string StoredName() const { return GetStoredName(); }
    bool Encrypted() const { return GetEncrypted(); }
    uint16_t LastModFileDate() const { return GetLastModFileDate(); }
    uint16_t LastModFileTime() const { return GetLastModFileTime(); }
    int32_t UncompressedSize() const { return GetUncompressedSize(); }

    // When the entry's file was last written, as the format keeps it: the
    // DOS date and time, or the Unix seconds of tar and gzip.
    TFileTime ModifiedFileTime() const { return GetModifiedFileTime(); }
    // That time as a date-time value (Unix seconds without time-zone
    // adjustment); EConvertError for DOS words that encode no valid date or
    // time (a new entry's zero date included).
    TDateTime ModifiedDateTime() const;

    // The next entry in the same chain of the owning list's name index, or
    // none.
    TAbArchiveItem* ChainNext() const { return chainNext_; }

    // Accessor slots, in this order.  Setting the stored name of an entry that
    // is in a list must go through TAbArchiveList::Rename (or
    // TAbArchive::MoveItem), which keeps the name index right.
    virtual int32_t GetCompressedSize() const;
    virtual uint32_t GetCrc32() const;
    virtual uint32_t GetExternalFileAttributes() const;
    virtual std::string GetStoredName() const;
    virtual bool GetEncrypted() const;
    virtual uint16_t GetLastModFileDate() const;
    virtual uint16_t GetLastModFileTime() const;
    virtual int32_t GetUncompressedSize() const;
    // By default the DOS date and time words.
    virtual TFileTime GetModifiedFileTime() const;
    virtual void SetCompressedSize(int32_t value);
    virtual void SetCrc32(uint32_t value);
    virtual void SetExternalFileAttributes(uint32_t value);
    virtual void SetStoredName(const std::string& value);
    virtual void SetEncrypted(bool value);
    virtual void SetLastModFileDate(uint16_t value);
    virtual void SetLastModFileTime(uint16_t value);
    virtual void SetUncompressedSize(int32_t value);
    // The list's hash of the stored name, TAbArchiveList::NameHash of
    // StoredName(); a format that holds the name as the getter returns it
    // hashes it where it lies, without a copy.
    virtual uint32_t StoredNameHash() const;

    // The file on disk that an add, freshen or replace reads.  A loaded entry
    // reads the file its stored name names, with '\' separators, as the name
    // was when it was loaded: a rename keeps the old path.
    std::string SourcePath() const;
    void SetSourcePath(const std::string& path);

protected:
    // The values of the base accessors.
    struct TPlainFields {
        int32_t compressedSize = 0;
        uint32_t crc32 = 0;
        uint32_t externalFileAttributes = 0;
        int32_t uncompressedSize = 0;
        uint16_t lastModFileTime = 0;
        uint16_t lastModFileDate = 0;
        bool encrypted = false;
        std::string storedName;
        std::string sourcePath;
    };
    // For setting: allocates the block when the entry has none yet.
    TPlainFields& Plain();
    // For reading: all values 0 or empty while nothing was set.
    const TPlainFields& Plain() const;

    // For a loaded entry: the source path is the stored name as it is now,
    // without a copy of its own.
    void SetSourcePathToStoredName();
    // A format's name setter calls this first, so that a loaded entry keeps
    // the source path of its old name.
    void KeepSourcePathBeforeRename();

public:
    TAbItemAction PendingAction = iaNone;
    // Selection of the main window for deleting and testing.
    bool Marked = false;

private:
    friend class TAbArchiveList;
    // The small members first, beside the two above: no padding between.
    bool sourcePathIsStoredName_ = false;
    // The name hash the list filed the entry under: lookups compare it
    // before they fetch and compare a name.
    uint32_t nameHash_ = 0;
    TAbArchiveItem* chainNext_ = nullptr;
    std::unique_ptr<TPlainFields> plain_;
};

// ---------------------------------------------------------------------------
// The entries of one archive in archive order, with a hash index on the stored
// name.  The index has a power-of-two number of chains and doubles them as the
// list grows, so that a lookup walks about one entry whatever the count or the
// shape of the names.  Each chain links its entries through ChainNext, the most
// recently added or renamed first; entries of equal names share a chain and
// keep that order when the chains are redistributed.  Every entry is in the
// chain of its name as it was added or renamed and in no other.  The list owns
// its entries.
class TAbArchiveList {
public:
    TAbArchiveList();
    ~TAbArchiveList();
    TAbArchiveList(const TAbArchiveList&) = delete;
    TAbArchiveList& operator=(const TAbArchiveList&) = delete;

    // Appends the entry and puts it at the head of its name's chain; returns
    // its index.
    int Add(std::unique_ptr<TAbArchiveItem> item);
    // Frees every entry; all chains become empty.
    void Clear();
    // Takes the entry out of its chain, frees it and closes the gap.
    void Delete(int index);
    // Index of the most recently added entry of that name (entries pending
    // deletion included), or -1.  Names compare ignoring the case of a-z only.
    int Find(const std::string& name) const;
    // True when an entry of that name is not pending deletion.
    bool HasLiveItemNamed(const std::string& name) const;
    // EListError for an index outside 0 .. count - 1.
    TAbArchiveItem* ItemAt(int index) const;
    int ItemCount() const { return static_cast<int>(items_.size()); }
    // Makes room for count entries in all, so that a load of that many
    // neither copies the list nor redistributes the index on the way.
    void Reserve(int count);

    // Index of this very entry, or -1 when the list does not hold it.
    int IndexOf(const TAbArchiveItem* item) const;
    // Gives an entry of the list a new stored name and moves it to the head
    // of the chain of that name.
    void Rename(TAbArchiveItem& item, const std::string& newName);

    // The index's hash of a name: equal for names that differ only in the
    // case of a-z, and spread over all 32 bits, so that names differing in a
    // digit or two fall into different chains.
    static uint32_t NameHash(const std::string& name);
    static uint32_t NameHash(const char* name, size_t length);

private:
    TAbArchiveItem*& ChainOf(uint32_t hash);
    const TAbArchiveItem* ChainHead(uint32_t hash) const;
    // The first entry of that name for which accept holds, newest first.
    template <typename Accept>
    const TAbArchiveItem* FindNamed(const std::string& name, Accept accept) const;
    void Unlink(TAbArchiveItem& item);
    void LinkAtHead(TAbArchiveItem& item);
    // Doubles the chains when the entries outnumber them twice over.
    void GrowIndexIfFull();
    // Spreads the entries over chainCount chains (a power of two, more than
    // now).
    void Redistribute(size_t chainCount);
    // The chain in the opposite order; returns its new head.
    static TAbArchiveItem* Reversed(TAbArchiveItem* chain);

    std::vector<std::unique_ptr<TAbArchiveItem>> items_;
    std::vector<TAbArchiveItem*> chains_;
};

// ---------------------------------------------------------------------------
// The archive object.

// What an operation does to an entry, as the confirm and failure events and
// the log report it.
enum TAbProcessType : uint8_t {
    ptAdd = 0,
    ptDelete = 1,
    ptExtract = 2,
    ptFreshen = 3,
    ptMove = 4,
    ptReplace = 5,
    ptFoundUnhandled = 6,
};

// How files are stored, or'ed together.
enum TAbStoreOption : uint8_t {
    soStripDrive = 0x01,  // no drive or share in stored names
    soStripPath = 0x02,   // only the file name is stored
    soRemoveDots = 0x04,  // leading "..\" parts are dropped
    soRecurse = 0x08,     // adding by mask takes subfolders too
    soFreshen = 0x10,     // adding an existing name freshens that entry
    soReplace = 0x20,     // adding an existing name replaces that entry
};
using TAbStoreOptions = uint8_t;

// stUnusable: every operation that checks validity raises EAbNoArchive and
// saving does nothing, until the file is opened anew.
enum TAbArchiveState : uint8_t { stUnusable = 0, stReady = 1, stBusy = 2 };

class TAbArchive;

using TAbArchiveItemFailureEvent =
    std::function<void(TAbArchive* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                       TAbErrorClass ErrorClass, int32_t ErrorCode)>;
using TAbArchiveProgressEvent = std::function<void(TAbArchive* Sender, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemProgressEvent =
    std::function<void(TAbArchive* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort)>;
using TAbArchiveItemConfirmEvent =
    std::function<void(TAbArchive* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType, bool& Confirm)>;
using TAbArchiveConfirmEvent = std::function<void(TAbArchive* Sender, bool& Confirm)>;
using TAbArchiveEvent = std::function<void(TAbArchive* Sender)>;
// A text to show while a job waits (empty once the wait is over).
using TAbArchiveStatusEvent = std::function<void(TAbArchive* Sender, const std::string& Status)>;
// Progress of the entry being processed, as the data copy loops report it.
using TAbProgressEvent = std::function<void(uint8_t Progress, bool& Abort)>;
// A request for a volume image file by number; the handler may change the
// proposed name or abort.
using TAbRequestImageEvent =
    std::function<void(TAbArchive* Sender, int32_t ImageNumber, std::string& ImageName, bool& Abort)>;

class TAbExtractTarget;

// A file an extraction wrote: where, and which file it was.
struct TFileWritten {
    std::string path;
    TFileIdentity identity;
};

class TAbArchive {
public:
    // Opens fileName (a full path) with mode as a volume stream: removable
    // media when the drive is removable, else local media, no volume limit.
    // Open and create errors of the file layer pass through.
    TAbArchive(const std::string& fileName, uint16_t mode);
    // Pending changes are not saved: the owner saves first.
    virtual ~TAbArchive();
    TAbArchive(const TAbArchive&) = delete;
    TAbArchive& operator=(const TAbArchive&) = delete;

    // --- entry factories and the container's own work (the format supplies) ---
    virtual std::unique_ptr<TAbArchiveItem> NewItem(const std::string& fileName) = 0;
    // Only archives that add files by mask provide it; the base raises
    // EAbException "Cannot insert file - no insertion support provided".
    virtual std::unique_ptr<TAbArchiveItem> NewItemWithPrefix(const std::string& fileName,
                                                              const std::string& prefix);
    virtual void ExtractItemToFile(int index, const std::string& newName) = 0;
    virtual void ExtractItemToStream(int index, TStream& stream) = 0;
    virtual void ReadArchive() = 0;
    // Writes the whole archive with the pending actions applied, drops the
    // deleted entries and resets the others to iaNone.
    virtual void WriteArchive() = 0;
    virtual void TestItem(int index) = 0;

    // --- event dispatch ---
    virtual void DoProcessItemFailure(TAbArchiveItem* item, TAbProcessType processType,
                                      TAbErrorClass errorClass, int32_t errorCode);
    virtual void DoArchiveSaveProgress(uint8_t percent, bool& abort);
    virtual void DoArchiveProgress(uint8_t percent, bool& abort);
    virtual void DoArchiveItemProgress(TAbArchiveItem* item, uint8_t percent, bool& abort);
    // Also writes the log line of a confirmed entry when a log is open.
    virtual void DoConfirmProcessItem(TAbArchiveItem* item, TAbProcessType processType, bool& confirm);
    virtual void DoConfirmSave(bool& confirm);
    virtual void DoLoad();
    // Progress of ActiveItem.
    virtual void DoCurrentItemProgress(uint8_t percent, bool& abort);
    virtual void DoSave();

    // Stored name of a disk path: 8.3 form in DOS mode, drive stripped with
    // soStripDrive, one leading '\' removed, folders dropped with soStripPath,
    // leading "..\" removed with soRemoveDots.  Separators stay '\'.
    virtual std::string MakeStoredName(const std::string& fileName);
    virtual int32_t GetSpanningThreshold() const;
    virtual void SetSpanningThreshold(int32_t value);

    // --- operations ---
    // Adds one entry (taking it over): a live entry of the same name is
    // freshened with soFreshen, replaced with soReplace, else the failure
    // event gets (ptAdd, ecArchive, 7).
    virtual void AddItem(std::unique_ptr<TAbArchiveItem> item);
    virtual void Load();
    // Renames an entry; a live entry of the new name (the moved one included)
    // makes the failure event get (ptMove, ecArchive, 7).
    virtual void MoveItem(TAbArchiveItem* item, const std::string& newName);
    // Writes the archive when something changed, or when it has no entries
    // and its file is new or empty; never when the archive is unusable.
    virtual void Save();
    // The codec's progress callback: an abort answer raises EAbAbortProgress.
    virtual void DoCodecProgress(int percent);
    // Answer to a volume request of an archive stream (sender): this kind of
    // archive has no volumes (EAbSpanningNotSupported).
    virtual void RequestSpanMedia(TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                                  bool& abort);

    // Adds every file that fileMask (masks separated by ';') finds and
    // exclusionMask does not, with storedPrefix before each stored name.
    void AddFilesMatching(const std::string& fileMask, const std::string& exclusionMask,
                          const std::string& storedPrefix, uint32_t searchAttributes);
    void ClearItemMarks();
    void DeleteItemAt(int index);
    void DeleteMarkedItems();
    // Extracts under newName, or under the stored name when newName is empty;
    // a failure goes to the failure event and does not propagate.
    void ExtractItemAt(int index, const std::string& newName);
    // After the last entry of a run of extractions: what a format holds back
    // until the run's files are written (a tar folder's own time) is done,
    // failures told through the failure event.  A save does it first.
    virtual void FinishExtractions() {}
    int FindItem(const TAbArchiveItem& item) const;
    void FreshenItem(const TAbArchiveItem& item);
    void FreshenItemAt(int index);
    // True when the entry's source file has another DOS date or time.
    bool FreshenRequired(const TAbArchiveItem& item);
    void ReplaceItem(const TAbArchiveItem& item);
    void ReplaceItemAt(int index);
    void TestMarkedItems();
    // Whether the file under the archive's name is still the one this
    // archive read when it was opened (the same file, size and write time),
    // as a save checks before it replaces it.  True when that cannot be
    // told: a new archive, a stream that is no file of its own.
    bool FileUnchangedSinceOpened();
    void SaveIfPending(const TAbArchiveItem& item);
    int Count() const { return ItemTable ? ItemTable->ItemCount() : 0; }

    // Routes a volume stream's requests to RequestSpanMedia and its write
    // progress to DoArchiveSaveProgress, as for every stream over the
    // archive's file (the constructor's and those a save or a volume switch
    // opens later).
    void BindVolumeEvents(TAbSpanStream& stream);

    void Lock();
    void Unlock();
    void CheckValid() const;

    const std::string& BaseDirectory() const { return baseDirectory_; }
    // One trailing '\' is dropped (not from "\" or "C:\"); a folder that does
    // not exist raises EAbNoSuchDirectory and keeps the old value.
    void SetBaseDirectory(const std::string& folder);
    const std::string& LogFile() const { return logFile_; }
    void SetLogFile(const std::string& path);
    bool Logging() const { return logging_; }
    void SetLogging(bool on);

    // Creates the new file an entry is extracted to.  When ExtractTargetPath
    // took its folder from LastExtractFolder without looking (folderTaken) and
    // the folder has gone since, it is made again and the file created once
    // more.
    std::unique_ptr<TFileStream> CreateExtractedFile(const std::string& target, bool folderTaken);
    // Extracts one entry to a file the way every format does: the target
    // path's checks and confirmation, the data through writeData, then the
    // date and, when given, the attributes.  writeData answers whether the
    // data passed its checks: a file the user had is replaced only by an
    // entry that did, and a failed entry leaves nothing of ours behind.  A
    // Stop leaves the archive unusable, as every aborted extraction does.
    // Returns the file written (no path when the user kept the old one), and
    // with wantIdentity which file it is.
    TFileWritten ExtractEntryToFile(const std::string& useName, const TFileTime& when,
                                    std::optional<uint32_t> attributes, const std::function<bool(TStream&)>& writeData,
                                    bool wantIdentity = false);
    // The same with the DOS date and time a ZIP entry keeps.
    TFileWritten ExtractEntryToFile(const std::string& useName, int32_t dosDateTime,
                                    std::optional<uint32_t> attributes, const std::function<bool(TStream&)>& writeData,
                                    bool wantIdentity = false);
    // The steps of ExtractEntryToFile once the target is open: the data, the
    // time, the attributes, the identity and the commit, the one way an
    // extracted file is written.
    TFileWritten WriteExtractTarget(TAbExtractTarget& out, const TFileTime& when, std::optional<uint32_t> attributes,
                                    const std::function<bool(TStream&)>& writeData, bool wantIdentity);
    // The file an entry goes to, made where nothing stands; only where
    // something does is the user asked (before anything is written over
    // it).  Null when the user keeps what is there.
    std::unique_ptr<TAbExtractTarget> OpenExtractTarget(const std::string& useName);

    // --- state (read and written by the formats and the components) ---
    std::unique_ptr<TStream> ArchiveStream;
    TAbArchiveState State = stUnusable;
    std::string ArchivePath;
    bool AutoSave = false;
    TAbArchiveItem* ActiveItem = nullptr;  // the entry being processed, not owned
    bool DOSMode = false;
    TAbExtractOptions ExtractOptions{};
    // The folder the last extraction to a file found or made; the next entry
    // for the same folder does not look for it again.
    std::string LastExtractFolder;
    // While the failure event runs: the words of its failure when they say
    // more than its code's own text ("big.bin is larger than 2 GiB, ..."),
    // else empty.  The event carries only a class and a code.
    std::string LastFailureWords;
    TStream* SourceStream = nullptr;  // data of iaStreamAdd entries, not owned
    bool Modified = false;
    std::unique_ptr<TAbArchiveList> ItemTable;
    uint16_t Mode = 0;
    // When false the destructor leaves ArchiveStream to whoever owns it.
    bool OwnsStream = true;
    bool Spanned = false;
    TAbStoreOptions StoreOptions{};
    std::string TempDirectory;

    TAbArchiveItemFailureEvent OnProcessItemFailure;
    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveProgressEvent OnArchiveSaveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbArchiveConfirmEvent OnConfirmSave;
    TAbArchiveEvent OnLoad;
    TAbProgressEvent OnProgress;  // bound to DoCurrentItemProgress
    TAbRequestImageEvent OnRequestImage;
    TAbArchiveEvent OnSave;
    // While a save waits for another program's save of the archive file;
    // Stop is answered through OnArchiveSaveProgress meanwhile.
    TAbArchiveStatusEvent OnArchiveSaveWaiting;

protected:
    // For archives that open their file themselves (stream may be empty) and
    // for archives over a stream in memory: takes the stream over.  Otherwise
    // as the constructor above.
    TAbArchive(std::unique_ptr<TStream> stream, const std::string& archivePath, uint16_t mode);

    // Appends name, the log word of kind and the date and time to the log.
    void LogAction(const std::string& name, int kind);

    // The archive file as a save replaces it: its path, the file it was
    // loaded from (null when the stream is no file of its own) and the
    // release of the archive's stream on it.
    TAbArchiveFile ArchiveFileToReplace();
    // Puts image in the archive file's place: an image built beside the
    // archive file (NewArchiveImage) is brought to the disk and takes the
    // name as it is; any other is first copied into a temporary file there,
    // reporting the save progress.
    void ReplaceArchiveFileWithImage(TStream& image);
    // The stream a save builds the new archive file in, so that it is
    // written once: a temporary file beside the archive file, which then
    // takes its place; a paged memory stream (NewPagedImage) where the
    // archive is no file of its own.
    std::unique_ptr<TStream> NewArchiveImage() const;
    // A paged memory stream with its swap file in the temporary folder.
    std::unique_ptr<TStream> NewPagedImage() const;
    // Makes a complete new image the archive, the one way every format does
    // it: a stream in memory takes it whole, a stream of the caller's (or a
    // stream of the archive's own that is no file) is rewritten where it
    // is, and the archive file is replaced in one step through replaceFile
    // (ReplaceArchiveFileWithImage when empty) and then opened anew.  A
    // failure leaves the old archive, open as before.
    void PutImageInPlace(TStream& image, const std::function<void()>& replaceFile = {});
    // The archive file's stream as it is opened again after a save.
    virtual std::unique_ptr<TStream> ReopenArchiveFile();
    // Opens the archive file again when a save released its stream; a file
    // that cannot be opened leaves the archive unusable.
    void ReopenArchiveFileIfReleased();

    // False for formats whose save cannot write an entry from a file on disk
    // (adds, replaces and freshens are then refused when asked for, never
    // dropped by the save).
    virtual bool TakesFileData() const { return true; }
    // EAbException "Cannot insert file - no insertion support provided" when
    // the format takes no file data.
    void CheckTakesFileData() const;

    // Reports the exception being handled through the failure event.
    void ReportCurrentFailure(TAbArchiveItem* item, TAbProcessType processType);
    // Reports a failure of the archive's own judgement with the words that
    // say why (LastFailureWords while the event runs).
    void ReportFailureWithWords(TAbArchiveItem* item, TAbProcessType processType, int32_t code,
                                const std::string& words);
    // Names the entry among the failures whose file or folder at path took
    // held, the nearest time the system holds, for the time wanted: the
    // data is there, only its time is not the archive's.
    void ReportTimeNotHeld(TAbArchiveItem* item, const std::string& path, const TFileTime& wanted,
                           const TFileTime& held);

    // After a save has written the archive: deleted entries leave the list,
    // the others (but failed ones) have no pending change, and both
    // progress events reach 100.
    void FinishSave();

    // A save that failed left the archive file as it was: the list is read
    // again from it, with no change pending.  An archive whose file cannot
    // be read again becomes unusable.
    void ListWhatTheFileHolds();
    // Makes the table the list of the archive's file anew.
    virtual void ReadListAgain();

    // Refuses a change that no save could write (the archive file marked
    // read-only), when it is asked for, so that none stays pending.
    virtual void CheckChangeCanBeSaved() const;

    int32_t spanningThreshold_ = 0;

private:
    void InitFields(const std::string& archivePath, uint16_t mode);
    // The entry's index after a save that it may have caused, or -1 when the
    // save dropped it.
    int SaveIfPendingAndLocate(TAbArchiveItem& item);
    void ApplyChange(TAbArchiveItem& item, TAbProcessType processType, TAbItemAction action);
    // The index of the entry named as item, which takes item's source path;
    // -1 when there is none.
    int TakeSourceIntoNamesake(const TAbArchiveItem& item);
    class ArchiveFileMatcher;
    bool ArchiveFileIsEmpty() const;
    void PrepareArchiveFileForSave();

    std::string baseDirectory_;
    std::string logFile_;
    bool logging_ = false;
    std::unique_ptr<TStream> logStream_;
    std::unique_ptr<TAbPadLock> padLock_;
};

// ---------------------------------------------------------------------------
// Reader and writer of one container format over a stream (not owned).
class TAbArchiveStreamHelper {
public:
    // An empty stream raises "nil stream".
    explicit TAbArchiveStreamHelper(TStream* stream);
    virtual ~TAbArchiveStreamHelper() = default;
    TAbArchiveStreamHelper(const TAbArchiveStreamHelper&) = delete;
    TAbArchiveStreamHelper& operator=(const TAbArchiveStreamHelper&) = delete;

    virtual void ExtractItemData(TStream& stream) = 0;
    virtual bool FindFirstItem() = 0;
    virtual bool FindNextItem() = 0;
    virtual void ReadHeader() = 0;
    virtual void ReadTail() = 0;
    virtual bool FindItem(int index) = 0;
    virtual void WriteArchiveHeader() = 0;
    virtual void WriteArchiveItem(TStream& stream) = 0;
    virtual void WriteArchiveTail() = 0;
    virtual int GetItemCount() = 0;

protected:
    TStream* Stream;
};

}  // namespace kq
