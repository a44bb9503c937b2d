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
// A record of an older kind names no CRC-32 of its volumes: it takes none.
const char* const SetRecordHeading = "Kestrum volume set, summed";
const char* const AsideExtension = ".kqold";
const char* const AsideRecordHeading = "Kestrum aside copy";
const char* const OutsideOutputHeading = "Kestrum outside output";
const char* const OutsideOutputInfix = ".kqout";
constexpr size_t NonceDigits = 8;
constexpr size_t NameDigits = 2 * NonceDigits;

// The check digits of a name: a person who types a name of this form by
// chance hits them once in four thousand million.
uint32_t CheckOf(uint32_t nonce) { return MixBits32(nonce ^ 0x4B657374u); }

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

std::string AsideTargetName(const std::string& name) {
    const size_t markedSize = std::string(AbTemporaryPrefix).size() + NameDigits + std::string(AsideExtension).size();
    if (name.size() <= markedSize + 1 || name[name.size() - markedSize - 1] != '.') return std::string();
    if (!IsAsideMark(name.substr(name.size() - markedSize))) return std::string();
    return name.substr(0, name.size() - markedSize - 1);
}

namespace {

// The record's name that goes with an aside name of ours: the same digits.
std::string AsideRecordNameOf(const std::string& asideName) {
    const size_t markedSize = std::string(AbTemporaryPrefix).size() + NameDigits + std::string(AsideExtension).size();
    return asideName.substr(asideName.size() - markedSize, markedSize - std::string(AsideExtension).size()) +
           SetRecordExtension;
}

// An aside copy whose record is gone (settled with the copy kept, or never
// made by an older build): it goes back under its name when that is free,
// and otherwise stays, for no record shows that the file under the name is
// its replacement.  A replacement still between its two renames holds the
// file's replace lock, and is left alone.
void FinishStaleAside(const std::string& aside) {
    const std::string name = AsideTargetName(ExtractFileName(aside));
    if (name.empty() || FileKindOf(aside) != TFileKind::fkFile) return;
    const std::string target = ExtractFilePath(aside) + name;
    TReplaceLock lock(aside, nullptr);
    if (!lock.TryTake()) return;
    if (FileKindOf(target) == TFileKind::fkNone) RenameFile(aside, target);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Writes a record's text and brings it to the disk.
void WriteRecord(TAbTemporaryFile& record, const std::string& text) {
    TFileStream& file = record.File();
    if (file.Write(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size()))
        throw EInOutError(WriteFailureText(file), file.LastWriteError());
    file.Flush();
}

// An identity in a record: "<volume> <index> <size> <time>".
std::string IdentityText(const TFileIdentity& identity) {
    return std::to_string(identity.volume) + " " + std::to_string(identity.index) + " " +
           std::to_string(identity.size) + " " + std::to_string(identity.writeTime);
}

// The next number of line from at, up to a blank or the end, in base 10 or
// 16 (lower-case digits); at moves past the blank.  False when there is no
// such number or it does not fit.
bool NextNumber(const std::string& line, size_t& at, unsigned base, uint64_t& value) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    const size_t start = at;
    at = end == line.size() ? end : end + 1;
    if (end == start) return false;
    value = 0;
    for (size_t i = start; i < end; ++i) {
        const char c = line[i];
        const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                               : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                      : base;
        if (digit >= base || value > (UINT64_MAX - digit) / base) return false;
        value = value * base + digit;
    }
    return true;
}

bool ParseIdentity(const std::string& line, size_t& at, TFileIdentity& identity) {
    uint64_t fields[4];
    for (uint64_t& field : fields)
        if (!NextNumber(line, at, 10, field)) return false;
    identity.known = true;
    identity.volume = fields[0];
    identity.index = fields[1];
    identity.size = static_cast<int64_t>(fields[2]);
    identity.writeTime = static_cast<int64_t>(fields[3]);
    return true;
}

// A volume's line in a set's record: "<identity> <crc> <name>", the CRC-32
// of its bytes in eight hex digits.
std::string VolumeLine(const TAbPlacedVolume& volume) {
    return IdentityText(volume.identity) + " " + Hex8(volume.crc) + " " + ExtractFileName(volume.name);
}

// The volume a record's line names, in folder; false for a line that is
// not of that form.
bool ParseVolumeLine(const std::string& line, const std::string& folder, TAbPlacedVolume& volume) {
    size_t at = 0;
    uint64_t crc = 0;
    if (!ParseIdentity(line, at, volume.identity) || !NextNumber(line, at, 16, crc) || crc > UINT32_MAX) return false;
    const std::string name = line.substr(at);
    if (name.empty() || !IsSafeRelativePath(name) || ExtractFileName(folder + name) != name) return false;
    volume.name = folder + name;
    volume.crc = static_cast<uint32_t>(crc);
    return true;
}

// The CRC-32 of what the open file holds, read from its start.
uint32_t Crc32OfFile(TFileStream& file) {
    std::vector<uint8_t> buffer(1 << 16);
    uint32_t crc = 0xFFFFFFFFu;
    file.SetPosition(0);
    for (int32_t n; (n = file.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;)
        crc = Crc32Update(crc, buffer.data(), static_cast<size_t>(n));
    return ~crc;
}

// The name of the file an outside program writes for the record: the
// record's own name with the infix, and the target's extension.
std::string OutsideOutputName(const std::string& recordName, const std::string& extension) {
    return recordName.substr(0, recordName.size() - std::string(SetRecordExtension).size()) + OutsideOutputInfix +
           extension;
}

// The record of a run killed while another program wrote for it: the file
// it names goes, when it has a name only that record can have made.  True
// once nothing of it is left; while the other program (which lives on
// after the run that started it) still holds the file, the record stays
// for a later clean-up.
bool FinishStaleOutsideOutput(const std::string& record, const std::string& output) {
    const std::string recordName = ExtractFileName(record);
    const std::string prefix = OutsideOutputName(recordName, "");
    if (output.compare(0, prefix.size(), prefix) != 0 || ExtractFileName(output) != output) return true;
    const std::string path = ExtractFilePath(record) + output;
    return FileKindOf(path) != TFileKind::fkFile || RemoveFileUnlessHeld(path);
}

// A set's record that no save holds any more: when the temporary file that
// was to become the archive file is still there, the archive file is the old
// one, and the volumes this save had placed beside it go.  A volume goes
// only while it is the very file the save placed there, unchanged (same
// file, size and last-write time, and the bytes the save wrote, by their
// CRC-32): one that another program made under that name before or since
// stays, even where the system gave it the number of a file removed
// meanwhile, and so does one edited since.  Only volumes in the record's
// own folder are taken, and only plain files.
void FinishStaleSet(const std::string& folder, const std::vector<std::string>& lines) {
    const std::string first = folder + lines[1];
    if (!IsEngineTemporaryName(lines[1]) || FileKindOf(first) != TFileKind::fkFile) return;
    for (size_t i = 2; i < lines.size(); ++i) {
        TAbPlacedVolume volume;
        if (!ParseVolumeLine(lines[i], folder, volume) || FileKindOf(volume.name) != TFileKind::fkFile) continue;
        if (!FileIdentityOf(volume.name).SameContent(volume.identity)) continue;
        RemoveOwnFileUnlessHeld(volume.name, [&volume](TFileStream& file) { return Crc32OfFile(file) == volume.crc; });
    }
}

// The record of a replacement killed after it renamed its target aside
// (lines: heading, aside name, replacement name, the replacement's
// identity).  The aside copy goes only once the replacement stands under
// the name: killed after the second rename, or between the two with the
// replacement complete beside it, which then takes the name it was made
// for.  With another file under the name the copy stays aside; with none
// and no replacement it takes its name back.
void SettleStaleAside(const std::string& folder, const std::string& recordName,
                      const std::vector<std::string>& lines) {
    if (lines.size() != 4) return;
    const std::string& asideName = lines[1];
    const std::string name = AsideTargetName(asideName);
    TFileIdentity replacementIdentity;
    size_t at = 0;
    if (name.empty() || AsideRecordNameOf(asideName) != recordName || !IsEngineTemporaryName(lines[2]) ||
        !ParseIdentity(lines[3], at, replacementIdentity) || at != lines[3].size())
        return;
    const std::string aside = folder + asideName, target = folder + name, replacement = folder + lines[2];
    if (FileKindOf(aside) != TFileKind::fkFile) return;
    const TFileKind standing = FileKindOf(target);
    if (standing == TFileKind::fkFile && FileIdentityOf(target).SameContent(replacementIdentity)) {
        RemoveFile(aside);
        return;
    }
    if (standing != TFileKind::fkNone) return;
    if (FileKindOf(replacement) == TFileKind::fkFile &&
        FileIdentityOf(replacement).SameContent(replacementIdentity) && RenameFile(replacement, target)) {
        const int32_t attributes = FileGetAttr(aside);
        if (attributes >= 0) FileSetAttr(target, static_cast<uint32_t>(attributes));
        FlushFolderOf(target);
        RemoveFile(aside);
        return;
    }
    RenameFile(aside, target);
}

// A record of ours that no process holds any more, settled by its kind and
// then removed; it stays while what it names cannot be settled yet.
bool FinishStaleRecord(const std::string& record) {
    return RemoveOwnFileUnlessHeld(record, [&record](TFileStream& file) {
        std::string text(static_cast<size_t>(std::min<int64_t>(file.Size(), 1 << 16)), '\0');
        text.resize(static_cast<size_t>(std::max(0, file.Read(&text[0], static_cast<int32_t>(text.size())))));
        const std::vector<std::string> lines = Lines(text);
        const std::string folder = ExtractFilePath(record);
        if (lines.size() == 2 && lines[0] == OutsideOutputHeading) return FinishStaleOutsideOutput(record, lines[1]);
        if (!lines.empty() && lines[0] == AsideRecordHeading) SettleStaleAside(folder, ExtractFileName(record), lines);
        if (lines.size() >= 2 && lines[0] == SetRecordHeading) FinishStaleSet(folder, lines);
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
    // A file missing under its name first, by its record where it has one
    // (held while its replacement is still at work): the replacement it
    // names may be a temporary file that the sweep below would take.
    for (const std::string& path : asides) {
        const std::string record = where + AsideRecordNameOf(ExtractFileName(path));
        if (FileKindOf(record) == TFileKind::fkNone)
            FinishStaleAside(path);
        else
            FinishStaleRecord(record);
    }
    // The other records next: they read the temporary files that follow.
    for (const std::string& path : records) FinishStaleRecord(path);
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

void CopyBytesWithProgress(TStream& source, int64_t count, TFileStream& target, const TAbCopyProgress& progress,
                           uint32_t* crc) {
    constexpr int32_t Chunk = 1 << 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(Chunk, std::max<int64_t>(count, 1))));
    uint32_t running = 0xFFFFFFFFu;
    if (crc) *crc = 0;
    for (int64_t done = 0; done < count;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), count - done));
        source.ReadBuffer(buffer.data(), n);
        if (target.Write(buffer.data(), n) != n) throw EInOutError(WriteFailureText(target), target.LastWriteError());
        if (crc) *crc = ~(running = Crc32Update(running, buffer.data(), static_cast<size_t>(n)));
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

void PutFileInPlace(const std::string& path, const std::string& target) {
    std::unique_ptr<TAbAsideRecord> record;
    bool placed = false;
    try {
        placed = abplatform::ReplaceKeepingIdentity(path, target, [&] {
            record = std::make_unique<TAbAsideRecord>(target, path);
            return record->AsidePath();
        });
    } catch (const Exception&) {
        // No record, no aside copy: the old file was not touched.
        throw EFCreateError("Cannot create file \"" + target + "\". " + CurrentFailureCause());
    }
    if (!placed) {
        const int code = GetLastOSError();
        throw EFCreateError("Cannot create file \"" + target + "\". " + SysErrorMessage(code));
    }
    FlushFolderOf(target);
}

void TAbTemporaryFile::PutInPlace(const std::string& target) {
    PutFileInPlace(path_, target);
    placed_ = true;
    file_.reset();
}

std::unique_ptr<TFileStream> TAbTemporaryFile::TakeUnnamed() {
    RemoveFile(path_);
    placed_ = true;
    return std::move(file_);
}

TAbAsideRecord::TAbAsideRecord(const std::string& target, const std::string& replacement)
    : file_(ExtractFilePath(target), SetRecordExtension) {
    const std::string recordName = ExtractFileName(file_.Path());
    const std::string mark = recordName.substr(0, recordName.size() - std::string(SetRecordExtension).size());
    aside_ = target + "." + mark + AsideExtension;
    WriteRecord(file_, std::string(AsideRecordHeading) + "\n" + ExtractFileName(aside_) + "\n" +
                           ExtractFileName(replacement) + "\n" + IdentityText(FileIdentityOf(replacement)) + "\n");
}

TAbVolumeSetRecord::TAbVolumeSetRecord(const std::string& folder, const std::string& firstTemporary,
                                       const std::vector<TAbPlacedVolume>& furtherVolumes)
    : file_(folder, SetRecordExtension) {
    std::string text = std::string(SetRecordHeading) + "\n" + ExtractFileName(firstTemporary) + "\n";
    for (const TAbPlacedVolume& volume : furtherVolumes)
        if (volume.identity.known && SameText(ExtractFilePath(volume.name), ExtractFilePath(file_.Path())))
            text += VolumeLine(volume) + "\n";
    WriteRecord(file_, text);
}

TAbOutsideOutput::TAbOutsideOutput(const std::string& target, const std::string& formatExtension)
    : target_(target), record_(MakeRecordBeside(target)) {
    const std::string extension = formatExtension.empty() ? ExtractFileExt(ExtractFileName(target)) : formatExtension;
    const std::string name = OutsideOutputName(ExtractFileName(record_->Path()), extension);
    path_ = ExtractFilePath(record_->Path()) + name;
    WriteRecord(*record_, std::string(OutsideOutputHeading) + "\n" + name + "\n");
}

std::unique_ptr<TAbTemporaryFile> TAbOutsideOutput::MakeRecordBeside(const std::string& target) {
    const std::string folder = ExtractFilePath(ExpandFileName(target));
    try {
        return std::make_unique<TAbTemporaryFile>(folder, SetRecordExtension);
    } catch (const EFCreateError&) {
        // The user knows the target, not our record's name.
        const int code = GetLastOSError();
        const std::string where = OsPath(ExcludeTrailingPathDelimiter(folder));
        if (IsAccessRefusal(code))
            throw EFCreateError("Cannot write \"" + OsPath(target) + "\". The folder \"" + where +
                                "\" is read-only: no new file can be made in it.");
        throw EFCreateError("Cannot write \"" + OsPath(target) + "\". No new file can be made in the folder \"" +
                            where + "\". " +
                            (code != 0 ? SysErrorMessage(code) : std::string("The folder takes no new file.")));
    }
}

TAbOutsideOutput::~TAbOutsideOutput() {
    if (!placed_ && FileKindOf(path_) == TFileKind::fkFile) RemoveFile(path_);
}

void TAbOutsideOutput::PutInPlace() {
    {
        // The other program may have left its bytes in the system's cache.
        TFileStream written(path_, fmOpenReadWrite | fmShareExclusive);
        written.Flush();
    }
    PutFileInPlace(path_, target_);
    placed_ = true;
}

}  // namespace kq
