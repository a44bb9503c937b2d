#include "archive/AbTmpFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "rtl/SysUtils.h"

namespace kq {

const char* const AbTemporaryPrefix = "~kq";

namespace {

const char* const TemporaryExtension = ".kqtmp";
const char* const SetRecordExtension = ".kqset";
const char* const SetRecordHeading = "Kestrum volume set";
const char* const AsideExtension = ".kqold";
const char* const OutsideOutputHeading = "Kestrum outside output";
const char* const OutsideOutputInfix = ".kqout";
constexpr size_t NonceDigits = 8;
constexpr size_t NameDigits = 2 * NonceDigits;

// The check digits of a name: a person who types a name of this form by
// chance hits them once in four thousand million.
uint32_t CheckOf(uint32_t nonce) {
    uint32_t h = nonce ^ 0x4B657374u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

std::string Hex8(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = digits[value & 15];
    return text;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Fresh from the system every time: processes forked from one another
// share any generator's state, and would try the same names in step.
uint32_t NextNonce() {
    static std::atomic<uint32_t> counter{0};
    std::random_device device;
    const auto now = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return device() ^ (now * 2654435761u) ^ counter.fetch_add(0x9E3779B9u);
}

std::string NewTemporaryName(const std::string& extension) {
    const uint32_t nonce = NextNonce();
    return std::string(AbTemporaryPrefix) + Hex8(nonce) + Hex8(CheckOf(nonce)) + extension;
}

std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + PathSeparator() + name;
}

}  // namespace

namespace {

// "~kq<16 hex digits>.kqold" with digits that check themselves.
bool IsAsideMark(const std::string& mark) {
    const size_t extensionSize = std::string(AsideExtension).size();
    return mark.size() > extensionSize && SameText(mark.substr(mark.size() - extensionSize), AsideExtension) &&
           IsEngineTemporaryName(mark.substr(0, mark.size() - extensionSize) + TemporaryExtension);
}

}  // namespace

bool IsEngineTemporaryName(const std::string& name) {
    const std::string prefix = AbTemporaryPrefix;
    const size_t extensionSize = std::string(TemporaryExtension).size();
    if (name.size() != prefix.size() + NameDigits + extensionSize) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string extension = name.substr(name.size() - extensionSize);
    if (!SameText(extension, TemporaryExtension) && !SameText(extension, SetRecordExtension)) return false;
    const std::string digits = name.substr(prefix.size(), NameDigits);
    for (const char c : digits)
        if (!IsLowerHex(c)) return false;
    const auto nonce = static_cast<uint32_t>(std::stoul(digits.substr(0, NonceDigits), nullptr, 16));
    return digits.substr(NonceDigits) == Hex8(CheckOf(nonce));
}

std::string NewAsideName(const std::string& target) {
    const std::string temporary = NewTemporaryName(AsideExtension);
    return target + "." + temporary;
}

std::string AsideTargetName(const std::string& name) {
    const size_t markedSize = std::string(AbTemporaryPrefix).size() + NameDigits + std::string(AsideExtension).size();
    if (name.size() <= markedSize + 1 || name[name.size() - markedSize - 1] != '.') return std::string();
    if (!IsAsideMark(name.substr(name.size() - markedSize))) return std::string();
    return name.substr(0, name.size() - markedSize - 1);
}

namespace {

// A file a save of ours renamed aside and did not finish with: it goes back
// under its name when that is free (the save was killed before its new
// archive took the name; the clean-up then takes that as any killed save's
// temporary), and goes when its replacement stands there.  A save still
// between its two renames holds the file's replace lock, and is left alone.
void FinishStaleAside(const std::string& aside) {
    const std::string name = AsideTargetName(ExtractFileName(aside));
    if (name.empty() || FileKindOf(aside) != TFileKind::fkFile) return;
    const std::string target = ExtractFilePath(aside) + name;
    TReplaceLock lock(aside, nullptr);
    if (!lock.TryTake()) return;
    if (FileKindOf(target) == TFileKind::fkNone)
        RenameFile(aside, target);
    else
        RemoveFile(aside);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A volume's line in a set's record: "<volume> <index> <size> <time> <name>".
std::string VolumeLine(const TAbPlacedVolume& volume) {
    return std::to_string(volume.identity.volume) + " " + std::to_string(volume.identity.index) + " " +
           std::to_string(volume.identity.size) + " " + std::to_string(volume.identity.writeTime) + " " +
           ExtractFileName(volume.name);
}

// The volume a record's line names, in folder; false for a line that is
// not of that form (a record of an older kind names no identity).
bool ParseVolumeLine(const std::string& line, const std::string& folder, TAbPlacedVolume& volume) {
    size_t at = 0;
    uint64_t numbers[4] = {};
    for (uint64_t& n : numbers) {
        const size_t end = line.find(' ', at);
        if (end == std::string::npos || end == at) return false;
        for (size_t i = at; i < end; ++i) {
            if (line[i] < '0' || line[i] > '9') return false;
            n = n * 10 + static_cast<uint64_t>(line[i] - '0');
        }
        at = end + 1;
    }
    const std::string name = line.substr(at);
    if (name.empty() || !IsSafeRelativePath(name) || ExtractFileName(folder + name) != name) return false;
    volume.name = folder + name;
    volume.identity.known = true;
    volume.identity.volume = numbers[0];
    volume.identity.index = numbers[1];
    volume.identity.size = static_cast<int64_t>(numbers[2]);
    volume.identity.writeTime = static_cast<int64_t>(numbers[3]);
    return true;
}

// The name of the file an outside program writes for the record: the
// record's own name with the infix, and the target's extension.
std::string OutsideOutputName(const std::string& recordName, const std::string& extension) {
    return recordName.substr(0, recordName.size() - std::string(SetRecordExtension).size()) + OutsideOutputInfix +
           extension;
}

// The record of a run killed while another program wrote for it: the file
// it names goes, when it has a name only that record can have made.
void FinishStaleOutsideOutput(const std::string& record, const std::string& output) {
    const std::string recordName = ExtractFileName(record);
    const std::string prefix = OutsideOutputName(recordName, "");
    if (output.compare(0, prefix.size(), prefix) != 0 || ExtractFileName(output) != output) return;
    const std::string path = ExtractFilePath(record) + output;
    if (FileKindOf(path) == TFileKind::fkFile) RemoveFileUnlessHeld(path);
}

// A set's record that no save holds any more: when the temporary file that
// was to become the archive file is still there, the archive file is the old
// one, and the volumes this save had placed beside it go.  A volume goes
// only while it is the very file the save placed there, unchanged (same
// file, size and last-write time): one that another program made under
// that name before or since stays, even where the system gave it the
// number of a file removed meanwhile.  Only volumes in the record's own folder are taken, and only plain
// files.
bool FinishStaleSetRecord(const std::string& record) {
    return RemoveOwnFileUnlessHeld(record, [&record](TFileStream& file) {
        std::string text(static_cast<size_t>(std::min<int64_t>(file.Size(), 1 << 16)), '\0');
        text.resize(static_cast<size_t>(std::max(0, file.Read(&text[0], static_cast<int32_t>(text.size())))));
        const std::vector<std::string> lines = Lines(text);
        if (lines.size() == 2 && lines[0] == OutsideOutputHeading) {
            FinishStaleOutsideOutput(record, lines[1]);
            return true;
        }
        if (lines.size() < 2 || lines[0] != SetRecordHeading) return true;
        const std::string folder = ExtractFilePath(record);
        const std::string first = folder + lines[1];
        if (!IsEngineTemporaryName(lines[1]) || FileKindOf(first) != TFileKind::fkFile) return true;
        for (size_t i = 2; i < lines.size(); ++i) {
            TAbPlacedVolume volume;
            if (!ParseVolumeLine(lines[i], folder, volume) || FileKindOf(volume.name) != TFileKind::fkFile) continue;
            if (FileIdentityOf(volume.name).SameContent(volume.identity)) RemoveFile(volume.name);
        }
        return true;
    });
}

}  // namespace

namespace {

// A name of ours followed by HeldFileMakingSuffix: a file some process is
// making, not yet held, or one a process killed meanwhile left.
bool IsMakingName(const std::string& name) {
    const std::string suffix = HeldFileMakingSuffix;
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           IsEngineTemporaryName(name.substr(0, name.size() - suffix.size()));
}

// Only a file made a minute ago or longer: the process that makes one holds
// it a moment after its creation.
bool MadeOverAMinuteAgo(TFileStream& file) {
    int32_t attr = 0, age = 0;
    if (!file.AttrAndAge(attr, age)) return false;
    const TDateTime made = DosDateTimeToDateTime(static_cast<uint16_t>(static_cast<uint32_t>(age) >> 16),
                                                 static_cast<uint16_t>(age & 0xFFFF));
    return Now() - made > 1.0 / (24 * 60);
}

}  // namespace

void RemoveStaleTemporaries(const std::string& folder) {
    const std::string where = folder.empty() ? folder : IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> found, records, making, asides;
    TSearchRec rec;
    for (int rc = FindFirst(where + AbTemporaryPrefix + "*", faReadOnly | faHidden | faSysFile | faArchive, rec);
         rc == 0; rc = FindNext(rec)) {
        if (rec.Attr & faDirectory) continue;
        if (IsMakingName(rec.Name))
            making.push_back(where + rec.Name);
        else if (IsEngineTemporaryName(rec.Name))
            (SameText(ExtractFileExt(rec.Name), SetRecordExtension) ? records : found).push_back(where + rec.Name);
    }
    FindClose(rec);
    for (int rc = FindFirst(where + "*" + AsideExtension, faReadOnly | faHidden | faSysFile | faArchive, rec); rc == 0;
         rc = FindNext(rec))
        if (!(rec.Attr & faDirectory) && !AsideTargetName(rec.Name).empty()) asides.push_back(where + rec.Name);
    FindClose(rec);
    // An archive missing under its name first.
    for (const std::string& path : asides) FinishStaleAside(path);
    // The records next: they read the temporary files that follow.
    for (const std::string& path : records) FinishStaleSetRecord(path);
    // A file some process still writes is refused; it stays for a later run.
    for (const std::string& path : found) RemoveFileUnlessHeld(path);
    for (const std::string& path : making) RemoveOwnFileUnlessHeld(path, MadeOverAMinuteAgo);
}

void RemoveStaleTemporariesOnce(const std::string& folder) {
    // An extraction asks for every file it writes, mostly in the folder it
    // asked for last.
    thread_local std::string lastAsked;
    if (!lastAsked.empty() && lastAsked == folder) return;
    lastAsked = folder;
    static std::mutex lock;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done.insert(folder).second) return;
    }
    RemoveStaleTemporaries(folder);
}

std::string TemporaryFolderFor(const std::string& folder) {
    return IsExistingDirectory(folder) ? folder : GetTempDir();
}

std::unique_ptr<TFileStream> CreateUnnamedTemporary(const std::string& folder) {
    const std::string where = TemporaryFolderFor(folder);
    try {
        return TFileStream::CreateUnnamed(where, "VMS");
    } catch (const Exception&) {
        RemoveStaleTemporariesOnce(where);
        return TAbTemporaryFile(where).TakeUnnamed();
    }
}

std::string CurrentFailureCause() {
    try {
        throw;
    } catch (const std::exception& e) {
        const std::string text = e.what();
        return text.empty() ? "the failure" : text;
    } catch (...) {
        return "the failure";
    }
}

std::string WriteFailureText(const TFileStream& file) {
    const int code = file.LastWriteError();
    return "Cannot write \"" + file.FileName() + "\". " + (code != 0 ? SysErrorMessage(code) : "Stream write error");
}

void CopyBytesWithProgress(TStream& source, int64_t count, TFileStream& target, const TAbCopyProgress& progress) {
    constexpr int32_t Chunk = 1 << 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(Chunk, std::max<int64_t>(count, 1))));
    for (int64_t done = 0; done < count;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), count - done));
        source.ReadBuffer(buffer.data(), n);
        if (target.Write(buffer.data(), n) != n) throw EInOutError(WriteFailureText(target), target.LastWriteError());
        done += n;
        if (!progress) continue;
        bool abort = false;
        progress(done, abort);
        if (abort) throw EAbUserAbort();
    }
}

// ---------------------------------------------------------------------------
// TAbTemporaryFile

TAbTemporaryFile::TAbTemporaryFile(const std::string& folder, const std::string& extension) {
    // A name taken meanwhile by someone else is simply another try (it may
    // be gone again by the time one looks); a folder that takes no file
    // fails every try.
    for (int attempt = 0;; ++attempt) {
        path_ = InFolder(folder, NewTemporaryName(extension));
        try {
            file_ = TFileStream::CreateNew(path_, true);
            return;
        } catch (const EFCreateError&) {
            if (attempt >= 7) throw;
        }
    }
}

TAbTemporaryFile::~TAbTemporaryFile() {
    // Removed while still held: no other process may take the name between.
    if (!placed_ && file_) RemoveFile(path_);
    file_.reset();
}

void TAbTemporaryFile::PutInPlace(const std::string& target) {
    if (!abplatform::ReplaceKeepingIdentity(path_, target, NewAsideName(target))) {
        const int code = GetLastOSError();
        throw EFCreateError("Cannot create file \"" + target + "\". " + SysErrorMessage(code));
    }
    placed_ = true;
    file_.reset();
    FlushFolderOf(target);
}

std::unique_ptr<TFileStream> TAbTemporaryFile::TakeUnnamed() {
    RemoveFile(path_);
    placed_ = true;
    return std::move(file_);
}

TAbVolumeSetRecord::TAbVolumeSetRecord(const std::string& folder, const std::string& firstTemporary,
                                       const std::vector<TAbPlacedVolume>& furtherVolumes)
    : file_(folder, SetRecordExtension) {
    std::string text = std::string(SetRecordHeading) + "\n" + ExtractFileName(firstTemporary) + "\n";
    for (const TAbPlacedVolume& volume : furtherVolumes)
        if (volume.identity.known && SameText(ExtractFilePath(volume.name), ExtractFilePath(file_.Path())))
            text += VolumeLine(volume) + "\n";
    TFileStream& file = file_.File();
    if (file.Write(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size()))
        throw EInOutError(WriteFailureText(file), file.LastWriteError());
    file.Flush();
}

TAbOutsideOutput::TAbOutsideOutput(const std::string& target)
    : target_(target), record_(ExtractFilePath(ExpandFileName(target)), SetRecordExtension) {
    const std::string name = OutsideOutputName(ExtractFileName(record_.Path()), ExtractFileExt(ExtractFileName(target)));
    path_ = ExtractFilePath(record_.Path()) + name;
    const std::string text = std::string(OutsideOutputHeading) + "\n" + name + "\n";
    TFileStream& file = record_.File();
    if (file.Write(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size()))
        throw EInOutError(WriteFailureText(file), file.LastWriteError());
    file.Flush();
}

TAbOutsideOutput::~TAbOutsideOutput() {
    if (!placed_ && FileKindOf(path_) == TFileKind::fkFile) RemoveFile(path_);
}

void TAbOutsideOutput::PutInPlace() {
    if (!abplatform::ReplaceKeepingIdentity(path_, target_, NewAsideName(target_))) {
        const int code = GetLastOSError();
        throw EFCreateError("Cannot create file \"" + target_ + "\". " + SysErrorMessage(code));
    }
    placed_ = true;
}

}  // namespace kq
