#include "archive/AbArcTyp.h"

#include <algorithm>

#include "archive/AbCopyBytes.h"
#include "archive/AbSpanSt.h"
#include "archive/AbReplace.h"
#include "archive/AbExtTgt.h"
#include "archive/AbTmpSweep.h"
#include "archive/AbDates.h"
#include "archive/AbDisks.h"
#include "archive/AbExtPath.h"
#include "archive/AbWinNames.h"
#include "archive/AbImgStm.h"
#include "archive/AbVMStrm.h"
#include "deflate/AbDfBase.h"
#include "rtl/CodePages.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

bool IsSeparatorChar(char c) { return c == '\\' || c == '/'; }

char FoldedAsciiCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A folder entry is one by the '/' that ends its name (every reader takes
// it so), a file entry ends in none: a rename gives the new name that the
// entry's kind will read back as, one '/' for a folder and none for a file.
std::string NameOfItsKind(const TAbArchiveItem& item, std::string name) {
    while (!name.empty() && IsSeparatorChar(name.back())) name.pop_back();
    if (!name.empty() && IsFolderEntryName(item.StoredName())) name += '/';
    return name;
}

// Stored names are equal when they differ at most in the case of a-z: the
// archive formats this engine writes know no other case folding.
bool SameStoredName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldedAsciiCase(a[i]) != FoldedAsciiCase(b[i])) return false;
    return true;
}

// Holds the archive's lock for one scope, also when the scope is left by an
// exception.
class ArchiveLock {
public:
    explicit ArchiveLock(TAbArchive& archive) : archive_(archive) { archive_.Lock(); }
    ~ArchiveLock() { archive_.Unlock(); }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

private:
    TAbArchive& archive_;
};

// Makes folder the current folder for one scope (nothing when folder is
// empty) and goes back afterwards, also after a failure.  A folder that cannot
// be entered raises the file layer's I/O error.
class CurrentFolderSwitch {
public:
    explicit CurrentFolderSwitch(const std::string& folder) {
        if (folder.empty()) return;
        saved_ = GetCurrentDir();
        if (!SetCurrentDir(folder)) RaiseLastOSError(folder);
        switched_ = true;
    }
    ~CurrentFolderSwitch() {
        if (switched_) SetCurrentDir(saved_);
    }
    CurrentFolderSwitch(const CurrentFolderSwitch&) = delete;
    CurrentFolderSwitch& operator=(const CurrentFolderSwitch&) = delete;

private:
    std::string saved_;
    bool switched_ = false;
};

// A path made absolute against the current folder, with '\' separators, so
// that two spellings of one file compare equal.
std::string NormalisedFullPath(const std::string& path) {
    std::string full = ExpandFileName(path);
    SlashesToBackslashes(full);
    return full;
}

// The log's word for a process type: codes 310 to 315, "Unhandled Entity" for
// an unhandled entry.
constexpr int LogKindOpened = 6;
constexpr int LogKindUnhandled = 7;
int LogKindOf(TAbProcessType processType) {
    return processType == ptFoundUnhandled ? LogKindUnhandled : static_cast<int>(processType);
}

std::string LogTimeStamp() {
    const TDateTime now = Now();
    int year, month, day, hour, minute, second, msec;
    DecodeDate(now, year, month, day);
    DecodeTime(now, hour, minute, second, msec);
    return Format("%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}

}  // namespace

// ---------------------------------------------------------------------------
// TAbArchiveItem

TDateTime TAbArchiveItem::ModifiedDateTime() const {
    const TFileTime when = GetModifiedFileTime();
    if (when.unixSeconds) return UnixTimeToDateTime(when.value);
    return DosDateTimeToDateTime(static_cast<uint16_t>(when.value >> 16), static_cast<uint16_t>(when.value));
}

TAbArchiveItem::TAbArchiveItem() = default;
TAbArchiveItem::~TAbArchiveItem() = default;

TAbArchiveItem::TPlainFields& TAbArchiveItem::Plain() {
    if (!plain_) plain_ = std::make_unique<TPlainFields>();
    return *plain_;
}

const TAbArchiveItem::TPlainFields& TAbArchiveItem::Plain() const {
    static const TPlainFields nothingSet;
    return plain_ ? *plain_ : nothingSet;
}

int32_t TAbArchiveItem::GetCompressedSize() const { return Plain().compressedSize; }
uint32_t TAbArchiveItem::GetCrc32() const { return Plain().crc32; }
uint32_t TAbArchiveItem::GetExternalFileAttributes() const { return Plain().externalFileAttributes; }
std::string TAbArchiveItem::GetStoredName() const { return Plain().storedName; }
bool TAbArchiveItem::GetEncrypted() const { return Plain().encrypted; }
uint16_t TAbArchiveItem::GetLastModFileDate() const { return Plain().lastModFileDate; }
uint16_t TAbArchiveItem::GetLastModFileTime() const { return Plain().lastModFileTime; }
TFileTime TAbArchiveItem::GetModifiedFileTime() const {
    return TFileTime::FromDos(static_cast<int32_t>(static_cast<uint32_t>(GetLastModFileDate()) << 16 | GetLastModFileTime()));
}
int32_t TAbArchiveItem::GetUncompressedSize() const { return Plain().uncompressedSize; }
void TAbArchiveItem::SetCompressedSize(int32_t value) { Plain().compressedSize = value; }
void TAbArchiveItem::SetCrc32(uint32_t value) { Plain().crc32 = value; }
void TAbArchiveItem::SetExternalFileAttributes(uint32_t value) { Plain().externalFileAttributes = value; }
void TAbArchiveItem::SetEncrypted(bool value) { Plain().encrypted = value; }
void TAbArchiveItem::SetLastModFileDate(uint16_t value) { Plain().lastModFileDate = value; }
void TAbArchiveItem::SetLastModFileTime(uint16_t value) { Plain().lastModFileTime = value; }
void TAbArchiveItem::SetUncompressedSize(int32_t value) { Plain().uncompressedSize = value; }

uint32_t TAbArchiveItem::StoredNameHash() const { return TAbArchiveList::NameHash(StoredName()); }

void TAbArchiveItem::SetStoredName(const std::string& value) {
    KeepSourcePathBeforeRename();
    Plain().storedName = value;
}

std::string TAbArchiveItem::SourcePath() const {
    if (!sourcePathIsStoredName_) return Plain().sourcePath;
    std::string path = StoredName();
    SlashesToBackslashes(path);
    return path;
}

void TAbArchiveItem::SetSourcePath(const std::string& path) {
    sourcePathIsStoredName_ = false;
    if (plain_ || !path.empty()) Plain().sourcePath = path;
}

void TAbArchiveItem::SetSourcePathToStoredName() {
    sourcePathIsStoredName_ = true;
    if (plain_) plain_->sourcePath.clear();
}

void TAbArchiveItem::KeepSourcePathBeforeRename() {
    if (sourcePathIsStoredName_) SetSourcePath(SourcePath());
}

// ---------------------------------------------------------------------------
// TAbArchiveList

namespace {

// Few entries need few chains; the index doubles from here.
constexpr size_t InitialChainCount = 64;
// Entries a chain holds on average before the chains double: two keep a
// look-up to a couple of steps while the index takes 4 to 8 bytes an entry,
// not 8 to 16 (an archive of many small entries lists in less memory).
constexpr size_t EntriesPerChain = 2;

}  // namespace

TAbArchiveList::TAbArchiveList() : chains_(InitialChainCount, nullptr) {}

TAbArchiveList::~TAbArchiveList() = default;

uint32_t TAbArchiveList::NameHash(const std::string& name) { return NameHash(name.data(), name.size()); }

uint32_t TAbArchiveList::NameHash(const char* name, size_t length) {
    // FNV-1a over the case-folded bytes, then a finalising mix so that the
    // low bits, which pick the chain, depend on every byte.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(FoldedAsciiCase(name[i]));
        h *= 16777619u;
    }
    return MixBits32(h);
}

TAbArchiveItem*& TAbArchiveList::ChainOf(uint32_t hash) { return chains_[hash & (chains_.size() - 1)]; }

const TAbArchiveItem* TAbArchiveList::ChainHead(uint32_t hash) const { return chains_[hash & (chains_.size() - 1)]; }

void TAbArchiveList::LinkAtHead(TAbArchiveItem& item) {
    item.nameHash_ = item.StoredNameHash();
    TAbArchiveItem*& head = ChainOf(item.nameHash_);
    item.chainNext_ = head;
    head = &item;
}

void TAbArchiveList::Unlink(TAbArchiveItem& item) {
    for (TAbArchiveItem** link = &ChainOf(item.nameHash_); *link != nullptr; link = &(*link)->chainNext_) {
        if (*link == &item) {
            *link = item.chainNext_;
            item.chainNext_ = nullptr;
            return;
        }
    }
}

void TAbArchiveList::Reserve(int count) {
    if (count <= 0) return;
    items_.reserve(static_cast<size_t>(count));
    size_t chains = chains_.size();
    while (chains * EntriesPerChain < static_cast<size_t>(count)) chains *= 2;
    Redistribute(chains);
}

void TAbArchiveList::GrowIndexIfFull() {
    if (items_.size() >= chains_.size() * EntriesPerChain) Redistribute(chains_.size() * 2);
}

TAbArchiveItem* TAbArchiveList::Reversed(TAbArchiveItem* chain) {
    TAbArchiveItem* reversed = nullptr;
    while (chain != nullptr) {
        TAbArchiveItem* next = chain->chainNext_;
        chain->chainNext_ = reversed;
        reversed = chain;
        chain = next;
    }
    return reversed;
}

void TAbArchiveList::Redistribute(size_t chainCount) {
    if (chainCount <= chains_.size()) return;
    std::vector<TAbArchiveItem*> grown(chainCount, nullptr);
    // Old chain i spreads over the new chains i, i + n, i + 2n... (n the old
    // count), which no other old chain reaches.  Its entries are put at the
    // heads of theirs and those are turned round after it, so entries of
    // equal names (which share a chain in both) stay newest first, with no
    // second table of tails as large as the new one.
    const size_t oldCount = chains_.size();
    for (size_t i = 0; i < oldCount; ++i) {
        for (TAbArchiveItem* item = chains_[i]; item != nullptr;) {
            TAbArchiveItem* next = item->chainNext_;
            TAbArchiveItem*& head = grown[item->nameHash_ & (chainCount - 1)];
            item->chainNext_ = head;
            head = item;
            item = next;
        }
        for (size_t slot = i; slot < chainCount; slot += oldCount) grown[slot] = Reversed(grown[slot]);
    }
    chains_.swap(grown);
}

int TAbArchiveList::Add(std::unique_ptr<TAbArchiveItem> item) {
    if (!item) throw EAssertionFailed("TAbArchiveList.Add: no entry");
    GrowIndexIfFull();
    LinkAtHead(*item);
    items_.push_back(std::move(item));
    return ItemCount() - 1;
}

void TAbArchiveList::Clear() {
    items_.clear();
    chains_.assign(InitialChainCount, nullptr);
}

void TAbArchiveList::Delete(int index) {
    TAbArchiveItem* item = ItemAt(index);
    Unlink(*item);
    items_.erase(items_.begin() + index);
}

template <typename Accept>
const TAbArchiveItem* TAbArchiveList::FindNamed(const std::string& name, Accept accept) const {
    const uint32_t hash = NameHash(name);
    for (const TAbArchiveItem* item = ChainHead(hash); item != nullptr; item = item->chainNext_)
        if (item->nameHash_ == hash && accept(*item) && SameStoredName(item->StoredName(), name)) return item;
    return nullptr;
}

int TAbArchiveList::Find(const std::string& name) const {
    const TAbArchiveItem* item = FindNamed(name, [](const TAbArchiveItem&) { return true; });
    return item ? IndexOf(item) : -1;
}

bool TAbArchiveList::HasLiveItemNamed(const std::string& name) const {
    return FindNamed(name, [](const TAbArchiveItem& item) { return item.PendingAction != iaDelete; }) != nullptr;
}

TAbArchiveItem* TAbArchiveList::ItemAt(int index) const {
    if (index < 0 || index >= ItemCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return items_[static_cast<size_t>(index)].get();
}

int TAbArchiveList::IndexOf(const TAbArchiveItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
}

void TAbArchiveList::Rename(TAbArchiveItem& item, const std::string& newName) {
    Unlink(item);
    item.SetStoredName(newName);
    LinkAtHead(item);
}

// ---------------------------------------------------------------------------
// TAbArchive: construction

TAbArchive::TAbArchive(const std::string& fileName, uint16_t mode) {
    const TAbSpanMediaKind media = IsRemovableDrive(fileName) ? mkRemovable : mkLocal;
    // Opened so that another holder's save can still replace the file.
    const uint16_t streamMode = mode == fmCreate ? mode : static_cast<uint16_t>(mode | fmShareDelete);
    auto stream = std::make_unique<TAbSpanStream>(fileName, streamMode, media, 0);
    BindVolumeEvents(*stream);
    ArchiveStream = std::move(stream);
    InitFields(fileName, mode);
}

void TAbArchive::BindVolumeEvents(TAbSpanStream& stream) {
    stream.OnNeedVolume = [this](TAbSpanStream& sender, int32_t imageNumber, std::string& imageName,
                                 bool& abort) { RequestSpanMedia(sender, imageNumber, imageName, abort); };
    stream.OnWriteProgress = [this](uint8_t progress, bool& abort) { DoArchiveSaveProgress(progress, abort); };
}

TAbArchive::TAbArchive(std::unique_ptr<TStream> stream, const std::string& archivePath, uint16_t mode)
    : ArchiveStream(std::move(stream)) {
    InitFields(archivePath, mode);
}

void TAbArchive::InitFields(const std::string& archivePath, uint16_t mode) {
    SourceStream = nullptr;
    OwnsStream = true;
    ArchivePath = archivePath;
    OnProgress = [this](uint8_t progress, bool& abort) { DoCurrentItemProgress(progress, abort); };
    Spanned = false;
    Mode = mode;
    SetBaseDirectory(ExtractFilePath(ProgramPath()));
    Modified = false;
    AutoSave = false;
    ItemTable = std::make_unique<TAbArchiveList>();
    padLock_ = std::make_unique<TAbPadLock>();
    StoreOptions = 0;
    ExtractOptions = 0;
    State = stReady;
}

TAbArchive::~TAbArchive() {
    ItemTable.reset();
    // A stream the archive does not own stays with whoever handed it over.
    if (!OwnsStream) static_cast<void>(ArchiveStream.release());
}

// ---------------------------------------------------------------------------
// TAbArchive: slots with a base behaviour

std::unique_ptr<TAbArchiveItem> TAbArchive::NewItemWithPrefix(const std::string&, const std::string&) {
    throw EAbException(AbErrorMessage(AbCode::NoInsertionSupport), AbCode::NoInsertionSupport);
}

void TAbArchive::CheckTakesFileData() const {
    if (!TakesFileData()) throw EAbException(AbErrorMessage(AbCode::NoInsertionSupport), AbCode::NoInsertionSupport);
}

void TAbArchive::DoProcessItemFailure(TAbArchiveItem* item, TAbProcessType processType,
                                      TAbErrorClass errorClass, int32_t errorCode) {
    if (OnProcessItemFailure) OnProcessItemFailure(this, item, processType, errorClass, errorCode);
}

void TAbArchive::DoArchiveSaveProgress(uint8_t percent, bool& abort) {
    abort = false;
    if (OnArchiveSaveProgress) OnArchiveSaveProgress(this, percent, abort);
}

void TAbArchive::DoArchiveProgress(uint8_t percent, bool& abort) {
    abort = false;
    if (OnArchiveProgress) OnArchiveProgress(this, percent, abort);
}

void TAbArchive::DoArchiveItemProgress(TAbArchiveItem* item, uint8_t percent, bool& abort) {
    abort = false;
    if (OnArchiveItemProgress) OnArchiveItemProgress(this, item, percent, abort);
}

void TAbArchive::DoConfirmProcessItem(TAbArchiveItem* item, TAbProcessType processType, bool& confirm) {
    confirm = true;
    if (OnConfirmProcessItem) OnConfirmProcessItem(this, item, processType, confirm);
    if (confirm && logStream_ && item) LogAction(item->StoredName(), LogKindOf(processType));
}

void TAbArchive::DoConfirmSave(bool& confirm) {
    confirm = true;
    if (OnConfirmSave) OnConfirmSave(this, confirm);
}

void TAbArchive::DoLoad() {
    if (OnLoad) OnLoad(this);
}

void TAbArchive::DoCurrentItemProgress(uint8_t percent, bool& abort) {
    abort = false;
    DoArchiveItemProgress(ActiveItem, percent, abort);
}

void TAbArchive::DoSave() {
    if (OnSave) OnSave(this);
}

void TAbArchive::DoCodecProgress(int percent) {
    bool abort = false;
    DoCurrentItemProgress(static_cast<uint8_t>(std::clamp(percent, 0, 100)), abort);
    if (abort) throw EAbAbortProgress(AbErrorMessage(AbCode::UserAbort));
}

void TAbArchive::RequestSpanMedia(TAbSpanStream&, int32_t, std::string&, bool&) {
    throw EAbSpanningNotSupported();
}

std::string TAbArchive::MakeStoredName(const std::string& fileName) {
    std::string path = fileName;
    if (DOSMode) {
        const bool rooted = (path.size() > 1 && path[1] == ':') || (!path.empty() && path[0] == '\\');
        if (!baseDirectory_.empty() && !rooted) path = WithTrailingBackslash(baseDirectory_) + path;
        path = ShortPathOf(path);
    }
    if (StoreOptions & soStripDrive) StripDrivePart(path);
    if (!path.empty() && path[0] == '\\') path.erase(0, 1);
    if (StoreOptions & soStripPath) {
        const size_t slash = path.rfind('\\');
        if (slash != std::string::npos) path.erase(0, slash + 1);
    }
    if (StoreOptions & soRemoveDots) StripLeadingParentRefs(path);
    return path;
}

int32_t TAbArchive::GetSpanningThreshold() const { return spanningThreshold_; }

void TAbArchive::SetSpanningThreshold(int32_t value) { spanningThreshold_ = value; }

// ---------------------------------------------------------------------------
// TAbArchive: state, lock and settings

void TAbArchive::CheckValid() const {
    if (State == stUnusable) throw EAbNoArchive();
}

void TAbArchive::Lock() {
    padLock_->SetLockState(true);
    State = stBusy;
}

void TAbArchive::Unlock() {
    // A format that found the archive unusable during the operation keeps it so.
    if (State == stBusy) State = stReady;
    padLock_->SetLockState(false);
}

void TAbArchive::SetBaseDirectory(const std::string& folder) {
    std::string value = folder;
    if (value.size() > 1 && value.back() == '\\' && value[value.size() - 2] != ':') value.pop_back();
    if (!value.empty() && !DirectoryExists(value)) throw EAbNoSuchDirectory();
    // Resolved once, here: the add and extract steps change the current
    // folder to this one and must not resolve a relative base against itself.
    const bool full = ClassifyPath(value) == pkAbsolute || (PathSeparator() == "/" && value[0] == '/');
    if (!value.empty() && !full) {
        value = ExpandFileName(value);
        if (value.size() > 1 && IsSeparatorChar(value.back()) && value[value.size() - 2] != ':') value.pop_back();
    }
    baseDirectory_ = value;
}

void TAbArchive::SetLogFile(const std::string& path) { logFile_ = path; }

void TAbArchive::SetLogging(bool on) {
    logging_ = on;
    logStream_.reset();
    if (!on || logFile_.empty()) return;
    try {
        logStream_ = std::make_unique<TFileStream>(logFile_, fmCreate);
        LogAction(ArchivePath, LogKindOpened);
    } catch (...) {
        logStream_.reset();
        throw EAbException(AbErrorMessage(AbCode::LogCreateError));
    }
}

void TAbArchive::LogAction(const std::string& name, int kind) {
    if (!logStream_) return;
    const int32_t word = kind == LogKindUnhandled ? AbCode::UnhandledEntity : AbCode::LogAdded + kind;
    const std::string line = name + AbErrorMessage(word) + LogTimeStamp() + "\r\n";
    logStream_->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
}

// ---------------------------------------------------------------------------
// TAbArchive: load and save

void TAbArchive::Load() {
    ArchiveLock lock(*this);
    try {
        ReadArchive();
    } catch (...) {
        // Whatever the table holds now is not the archive: an archive that
        // failed to load must neither be changed nor saved over its file.
        State = stUnusable;
        DoLoad();
        throw;
    }
    DoLoad();
}

bool TAbArchive::ArchiveFileIsEmpty() const { return ArchiveStream && ArchiveStream->Size() == 0; }

void TAbArchive::Save() {
    // The run's folders get their times before the list can change.
    FinishExtractions();
    if (State == stUnusable) return;
    // Nothing changed: only a new (or empty) file receives an archive without
    // entries, so that it comes into being; an existing file whose entries
    // could not be listed is never replaced by an empty archive.
    if (!Modified && (Count() > 0 || !ArchiveFileIsEmpty())) return;
    ArchiveLock lock(*this);
    bool confirm = true;
    DoConfirmSave(confirm);
    if (!confirm) return;
    try {
        PrepareArchiveFileForSave();
        WriteArchive();
    } catch (...) {
        // Every format puts its new file in place as the last step that can
        // fail: a save that fails leaves the old file, and the list shows
        // that file again, not the changes it could not write.
        ListWhatTheFileHolds();
        throw;
    }
    // The save may have dropped the entry it processed last.
    if (ItemTable->IndexOf(ActiveItem) < 0) ActiveItem = nullptr;
    Modified = false;
    DoSave();
}

// An archive file the user marked read-only takes no change: refused when it
// is asked for, so that none stays pending that no save could ever write.
void TAbArchive::CheckChangeCanBeSaved() const {
    if (OwnsStream && !ArchivePath.empty()) CheckNotReadOnly(ArchivePath, "Cannot save the archive");
}

void TAbArchive::ReadListAgain() {
    ItemTable->Clear();
    ReadArchive();
}

void TAbArchive::ListWhatTheFileHolds() {
    ActiveItem = nullptr;
    // Part of the save that failed, perhaps by a Stop: the list is read
    // whatever the progress handler answers, and tells it nothing.
    struct Quiet {
        TAbArchiveProgressEvent& event;
        TAbArchiveProgressEvent saved;
        ~Quiet() { event = std::move(saved); }
    } quiet{OnArchiveProgress, std::move(OnArchiveProgress)};
    OnArchiveProgress = nullptr;
    try {
        if (!ArchiveStream || State == stUnusable) throw EAbNoArchive();
        ReadListAgain();
    } catch (...) {
        // What the table holds now is not the archive.
        ItemTable->Clear();
        State = stUnusable;
    }
    Modified = false;
}

// A save writes its new archive beside the archive file and then puts it in
// the file's place.  A file the user marked read-only is refused before
// anything is written; what killed saves left beside it goes first.
void TAbArchive::PrepareArchiveFileForSave() {
    TAbArchive::CheckChangeCanBeSaved();
    if (OwnsStream && !ArchivePath.empty()) RemoveStaleTemporaries(ExtractFilePath(ArchivePath));
}

void TAbArchive::SaveIfPending(const TAbArchiveItem& item) {
    if (item.PendingAction != iaNone) Save();
}

int TAbArchive::SaveIfPendingAndLocate(TAbArchiveItem& item) {
    SaveIfPending(item);
    // The save drops deleted entries, which moves later ones down and may drop
    // this very entry: only its pointer is compared here, never followed.
    return ItemTable->IndexOf(&item);
}

// ---------------------------------------------------------------------------
// TAbArchive: changes

void TAbArchive::ApplyChange(TAbArchiveItem& item, TAbProcessType processType, TAbItemAction action) {
    CheckChangeCanBeSaved();
    bool confirm = true;
    DoConfirmProcessItem(&item, processType, confirm);
    if (!confirm) return;
    item.PendingAction = action;
    Modified = true;
    if (AutoSave) Save();
}

void TAbArchive::AddItem(std::unique_ptr<TAbArchiveItem> item) {
    CheckValid();
    if (!item) return;
    CheckTakesFileData();
    if (ItemTable->HasLiveItemNamed(item->StoredName())) {
        if (StoreOptions & soFreshen)
            FreshenItem(*item);
        else if (StoreOptions & soReplace)
            ReplaceItem(*item);
        else
            DoProcessItemFailure(item.get(), ptAdd, ecArchive, AbCode::DuplicateName);
        return;  // the entry passed in is freed here
    }
    CheckChangeCanBeSaved();
    bool confirm = true;
    DoConfirmProcessItem(item.get(), ptAdd, confirm);
    if (!confirm) return;
    ArchiveLock lock(*this);
    item->PendingAction = iaAdd;
    ItemTable->Add(std::move(item));
    Modified = true;
    if (AutoSave) Save();
}

// Tells the archive file apart from the files a search finds.  The archive's
// full path is taken once per search; a found file is expanded only when its
// name equals the archive's, since expanding every one costs a call for the
// current folder.
class TAbArchive::ArchiveFileMatcher {
public:
    explicit ArchiveFileMatcher(const std::string& archivePath)
        : fullPath_(NormalisedFullPath(archivePath)), name_(ExtractFileName(fullPath_)) {}
    bool Matches(const std::string& foundPath) const {
        return SameText(ExtractFileName(foundPath), name_) && SameText(NormalisedFullPath(foundPath), fullPath_);
    }

private:
    std::string fullPath_;
    std::string name_;
};

void TAbArchive::AddFilesMatching(const std::string& fileMask, const std::string& exclusionMask,
                                  const std::string& storedPrefix, uint32_t searchAttributes) {
    CheckValid();
    std::string mask = fileMask;
    std::string exclusion = exclusionMask;
    SlashesToBackslashes(mask);
    SlashesToBackslashes(exclusion);
    const bool recurse = (StoreOptions & soRecurse) != 0;
    const uint32_t filter = searchAttributes & ~faDirectory;

    // A bare name or relative mask is taken below the base folder.
    CurrentFolderSwitch folder(ClassifyPath(mask) == pkAbsolute ? std::string() : baseDirectory_);
    std::vector<std::string> excluded;
    if (!exclusion.empty()) CollectFilesForMaskList(exclusion, filter, excluded, recurse);
    std::vector<std::string> found, unopenable;
    CollectFilesForMaskList(mask, filter, found, recurse, &unopenable);
    // A folder that Windows cannot open by its name is named with the
    // reason: none of its files could be read.
    for (const std::string& folder : unopenable) {
        std::unique_ptr<TAbArchiveItem> item = NewItemWithPrefix(folder + '\\', storedPrefix);
        ReportFailureWithWords(item.get(), ptAdd, AbCode::UnsafeName, UnwritablePathProblem(item->StoredName()));
    }

    const ArchiveFileMatcher archiveFile(ArchivePath);
    for (const std::string& path : found) {
        const bool isExcluded = std::any_of(excluded.begin(), excluded.end(),
                                            [&path](const std::string& e) { return SameText(e, path); });
        // The archive never takes itself in, however the mask spelled its path.
        if (isExcluded || archiveFile.Matches(path)) continue;
        std::unique_ptr<TAbArchiveItem> item = NewItemWithPrefix(path, storedPrefix);
        // The file functions cannot open a file whose name the code page
        // cannot hold; the entry would not bear its name either.
        const std::string beyond = CharactersBeyondCodePage(path);
        if (!beyond.empty()) {
            ReportFailureWithWords(item.get(), ptAdd, AbCode::UnsafeName,
                                   "its name holds characters (" + beyond +
                                       ") that cannot be written in this system's code page");
            continue;
        }
        // Windows drops a dot or a blank that ends a name: such a file (made
        // by another system, or on a share) cannot be opened by its name.
        const std::string unwritable = UnwritablePathProblem(item->StoredName());
        if (!unwritable.empty()) {
            ReportFailureWithWords(item.get(), ptAdd, AbCode::UnsafeName, unwritable);
            continue;
        }
        AddItem(std::move(item));
    }
}

void TAbArchive::ClearItemMarks() {
    for (int i = 0; i < Count(); ++i) ItemTable->ItemAt(i)->Marked = false;
}

void TAbArchive::DeleteItemAt(int index) {
    CheckValid();
    TAbArchiveItem* item = ItemTable->ItemAt(index);
    if (SaveIfPendingAndLocate(*item) < 0) return;  // the save already dropped it
    ArchiveLock lock(*this);
    ApplyChange(*item, ptDelete, iaDelete);
}

void TAbArchive::DeleteMarkedItems() {
    CheckValid();
    // From the last to the first, so that a save after each delete, which
    // drops the entry, leaves the lower indices valid.
    for (int i = Count() - 1; i >= 0; i = std::min(i - 1, Count() - 1))
        if (ItemTable->ItemAt(i)->Marked) DeleteItemAt(i);
}

void TAbArchive::ExtractItemAt(int index, const std::string& newName) {
    CheckValid();
    TAbArchiveItem* item = ItemTable->ItemAt(index);
    // Only a save moves entries; without one the entry stays at index (a
    // search per entry would make extracting every entry quadratic).
    if (item->PendingAction != iaNone) {
        index = SaveIfPendingAndLocate(*item);
        if (index < 0) return;
    }
    ArchiveLock lock(*this);
    bool confirm = true;
    DoConfirmProcessItem(item, ptExtract, confirm);
    if (!confirm) return;
    const std::string name = newName.empty() ? item->StoredName() : newName;
    ActiveItem = item;
    try {
        ExtractItemToFile(index, name);
    } catch (...) {
        ReportCurrentFailure(item, ptExtract);
    }
}

int TAbArchive::FindItem(const TAbArchiveItem& item) const { return ItemTable->Find(item.StoredName()); }

int TAbArchive::TakeSourceIntoNamesake(const TAbArchiveItem& item) {
    CheckValid();
    const int index = FindItem(item);
    if (index >= 0) ItemTable->ItemAt(index)->SetSourcePath(item.SourcePath());
    return index;
}

void TAbArchive::ReportFailureWithWords(TAbArchiveItem* item, TAbProcessType processType, int32_t code,
                                        const std::string& words) {
    LastFailureWords = words;
    DoProcessItemFailure(item, processType, ecArchive, code);
    LastFailureWords.clear();
}

void TAbArchive::ReportCurrentFailure(TAbArchiveItem* item, TAbProcessType processType) {
    const TAbErrorInfo info = AbConvertException(std::current_exception());
    // A text that only repeats the code's own, or adds a detail after it,
    // is the code's text: the event's handler knows that one already.
    const std::string words = CurrentFailureCause();
    const std::string own = AbErrorMessage(info.ErrorCode);
    LastFailureWords = info.ErrorClass == ecArchive && words.compare(0, own.size(), own) != 0 ? words : "";
    DoProcessItemFailure(item, processType, info.ErrorClass, info.ErrorCode);
    LastFailureWords.clear();
}

void TAbArchive::FreshenItem(const TAbArchiveItem& item) {
    const int index = TakeSourceIntoNamesake(item);
    if (index >= 0) FreshenItemAt(index);
}

void TAbArchive::FreshenItemAt(int index) {
    CheckValid();
    CheckTakesFileData();
    TAbArchiveItem* item = ItemTable->ItemAt(index);
    if (SaveIfPendingAndLocate(*item) < 0) return;
    ArchiveLock lock(*this);
    bool required = false;
    try {
        required = FreshenRequired(*item);
    } catch (...) {
        ReportCurrentFailure(item, ptFreshen);  // counts as not required
    }
    if (required) ApplyChange(*item, ptFreshen, iaFreshen);
}

bool TAbArchive::FreshenRequired(const TAbArchiveItem& item) {
    CurrentFolderSwitch folder(baseDirectory_);
    // Opening proves the file readable and keeps writers out while its time
    // is taken.
    const std::string source = item.SourcePath();
    TFileStream file(source, fmOpenRead | fmShareDenyWrite);
    const int32_t age = FileAge(source);
    const uint16_t date = static_cast<uint16_t>(static_cast<uint32_t>(age) >> 16);
    const uint16_t time = static_cast<uint16_t>(age & 0xFFFF);
    return date != item.LastModFileDate() || time != item.LastModFileTime();
}

void TAbArchive::ReplaceItem(const TAbArchiveItem& item) {
    const int index = TakeSourceIntoNamesake(item);
    if (index >= 0) ReplaceItemAt(index);
}

void TAbArchive::ReplaceItemAt(int index) {
    CheckValid();
    CheckTakesFileData();
    TAbArchiveItem* item = ItemTable->ItemAt(index);
    if (SaveIfPendingAndLocate(*item) < 0) return;
    ArchiveLock lock(*this);
    ApplyChange(*item, ptReplace, iaReplace);
}

void TAbArchive::MoveItem(TAbArchiveItem* item, const std::string& newName) {
    CheckValid();
    if (!item) return;
    // Text that reads like a marker the program never writes would be
    // stored as it stands, under a name that reads back otherwise.
    const std::string misspelled = MisspelledMarkerProblem(newName);
    if (!misspelled.empty()) return ReportFailureWithWords(item, ptMove, AbCode::UnsafeName, misspelled);
    // Every check below is of the name as it will be stored and read back.
    const std::string stored = ShownFormOf(MakeStoredName(newName));
    const bool isFolder = IsFolderEntryName(item->StoredName());
    const std::string candidate = NameOfItsKind(*item, stored);
    // An entry without a name, or with a zero byte that would end it early,
    // could not be written back as the entry it is.
    if (candidate.empty() || candidate.find('\0') != std::string::npos) {
        DoProcessItemFailure(item, ptMove, ecArchive, AbCode::UnsafeName);
        return;
    }
    if (ItemTable->HasLiveItemNamed(candidate)) {
        DoProcessItemFailure(item, ptMove, ecArchive, AbCode::DuplicateName);
        return;
    }
    // A file and a folder of one name cannot both be extracted (a file's
    // new name loses a '/' at its end above: it stays a file).
    const std::string otherKind = isFolder ? candidate.substr(0, candidate.size() - 1) : candidate + '/';
    if (ItemTable->HasLiveItemNamed(otherKind))
        return ReportFailureWithWords(item, ptMove, AbCode::DuplicateName,
                                      "'" + otherKind + "' is " + (isFolder ? "a file" : "a folder") +
                                          " of the archive: a " + (isFolder ? "folder" : "file") +
                                          " cannot take its name");
    if (SaveIfPendingAndLocate(*item) < 0) return;  // not (or no longer) an entry of this archive
    CheckChangeCanBeSaved();
    ArchiveLock lock(*this);
    bool confirm = true;
    DoConfirmProcessItem(item, ptMove, confirm);
    if (!confirm) return;
    ItemTable->Rename(*item, candidate);
    item->PendingAction = iaMove;
    Modified = true;
    if (AutoSave) Save();
}

void TAbArchive::TestMarkedItems() {
    CheckValid();
    const int count = Count();
    if (count == 0) return;
    for (int i = 0; i < count; ++i) {
        TAbArchiveItem* item = ItemTable->ItemAt(i);
        if (item->Marked) {
            ActiveItem = item;
            TestItem(i);
        }
        bool abort = false;
        DoArchiveProgress(static_cast<uint8_t>(PercentOf(static_cast<uint32_t>(i + 1),
                                                         static_cast<uint32_t>(count))),
                          abort);
        if (abort) throw EAbUserAbort();
    }
    bool ignored = false;
    DoArchiveProgress(100, ignored);
}

// ---------------------------------------------------------------------------
// TAbArchiveStreamHelper

TAbArchiveStreamHelper::TAbArchiveStreamHelper(TStream* stream) : Stream(stream) {
    if (!stream) throw Exception("nil stream");
}

void TAbArchive::FinishSave() {
    for (int i = Count() - 1; i >= 0; --i) {
        TAbArchiveItem* item = ItemTable->ItemAt(i);
        if (item->PendingAction == iaDelete)
            ItemTable->Delete(i);
        else if (item->PendingAction != iaFailed)
            item->PendingAction = iaNone;
    }
    bool ignored = false;
    DoArchiveSaveProgress(100, ignored);
    DoArchiveProgress(100, ignored);
}

bool TAbArchive::FileUnchangedSinceOpened() {
    const TAbArchiveFile file = ArchiveFileToReplace();
    if (!file.loaded) return true;
    // A set of volumes reads one volume file at a time: the one open is
    // compared with what its own name stands for now.
    const std::string name = file.loaded->FileName().empty() ? file.path : file.loaded->FileName();
    const TFileIdentity opened = file.loaded->Identity();
    return !opened.known || opened.SameContent(FileIdentityOf(ResolveLinks(name)));
}

TAbArchiveFile TAbArchive::ArchiveFileToReplace() {
    auto* span = dynamic_cast<TAbSpanStream*>(ArchiveStream.get());
    return {ArchivePath, span ? span->VolumeFileStream() : nullptr, [this] { ArchiveStream.reset(); },
            [this](const std::string& status, bool& abort) {
                if (OnArchiveSaveWaiting) OnArchiveSaveWaiting(this, status);
                // The new archive is complete: only its placing is left.
                if (!status.empty()) DoArchiveSaveProgress(100, abort);
            }};
}

std::unique_ptr<TStream> TAbArchive::ReopenArchiveFile() {
    auto stream = std::make_unique<TAbSpanStream>(ArchivePath, fmOpenRead | fmShareDenyWrite | fmShareDelete, mkLocal,
                                                  GetSpanningThreshold());
    BindVolumeEvents(*stream);
    return stream;
}

void TAbArchive::PutImageInPlace(TStream& image, const std::function<void()>& replaceFile) {
    image.SetPosition(0);
    if (auto* memory = dynamic_cast<TMemoryStream*>(ArchiveStream.get())) {
        memory->LoadFromStream(image);
        return;
    }
    if (!OwnsStream || !dynamic_cast<TAbSpanStream*>(ArchiveStream.get())) {
        try {
            ArchiveStream->SetSize(0);
            ArchiveStream->SetPosition(0);
            if (image.Size() > 0) ArchiveStream->CopyFrom(image, image.Size());
        } catch (...) {
            RaiseArchiveNotWritten(ArchivePath, CurrentFailureCause());
        }
        return;
    }
    // The old file is closed only once its replacement is complete (Windows
    // replaces no file that is open without delete sharing); it is open
    // again after every save, replaced or not.
    const bool wasOwned = OwnsStream;
    try {
        if (replaceFile)
            replaceFile();
        else
            ReplaceArchiveFileWithImage(image);
    } catch (...) {
        OwnsStream = wasOwned;
        ReopenArchiveFileIfReleased();
        throw;
    }
    OwnsStream = wasOwned;
    // The file holds the new archive now: whatever follows, the save is done.
    ReopenArchiveFileIfReleased();
}

void TAbArchive::ReopenArchiveFileIfReleased() {
    if (ArchiveStream) return;
    try {
        ArchiveStream = ReopenArchiveFile();
    } catch (...) {
        // Open again it would read what the file holds; until then nothing
        // can be read of it.
        State = stUnusable;
    }
}

std::unique_ptr<TStream> TAbArchive::NewArchiveImage() const {
    if (OwnsStream && dynamic_cast<TAbSpanStream*>(ArchiveStream.get()))
        return std::make_unique<TAbTemporaryImage>(ExtractFilePath(ResolveLinks(ArchivePath)), ArchivePath);
    return NewPagedImage();
}

std::unique_ptr<TStream> TAbArchive::NewPagedImage() const {
    auto image = std::make_unique<TAbVirtualMemoryStream>();
    // The system's temporary folder when that folder does not exist.
    image->SwapFileDirectory = TempDirectory;
    return image;
}

void TAbArchive::ReplaceArchiveFileWithImage(TStream& image) {
    if (auto* built = dynamic_cast<TAbTemporaryImage*>(&image)) {
        // The image is the new archive already: once it is on the disk it
        // only has to take the archive's name.
        TAbTemporaryFile* done = nullptr;
        try {
            done = &built->Finish();
            bool abort = false;
            DoArchiveSaveProgress(100, abort);
            if (abort) throw EAbUserAbort();
        } catch (const EAbUserAbort&) {
            throw;  // Stop is said as such
        } catch (...) {
            if (built->WriteFailed()) throw;  // named so already
            RaiseArchiveNotWritten(ArchivePath, CurrentFailureCause());
        }
        PutArchiveInPlace(*done, ArchiveFileToReplace());
        return;
    }
    const int64_t total = image.Size();
    image.SetPosition(0);
    ReplaceArchiveFileWith(ArchiveFileToReplace(), [&](TFileStream& writer) {
        CopyBytesWithProgress(image, total, writer, [this, total](int64_t done, bool& abort) {
            DoArchiveSaveProgress(static_cast<uint8_t>(PercentOf(done, total)), abort);
        });
    });
}

}  // namespace kq
