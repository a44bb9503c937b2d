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

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A set's record that no save holds any more: when the temporary file that
// was to become the archive file is still there, the archive file is the old
// one, and the volumes already placed beside it go.  Only volumes in the
// record's own folder are taken, and only plain files.
bool FinishStaleSetRecord(const std::string& record) {
    return RemoveOwnFileUnlessHeld(record, [&record](TFileStream& file) {
        std::string text(static_cast<size_t>(std::min<int64_t>(file.Size(), 1 << 16)), '\0');
        text.resize(static_cast<size_t>(std::max(0, file.Read(&text[0], static_cast<int32_t>(text.size())))));
        const std::vector<std::string> lines = Lines(text);
        if (lines.size() < 2 || lines[0] != SetRecordHeading) return true;
        const std::string folder = ExtractFilePath(record);
        const std::string first = folder + lines[1];
        if (!IsEngineTemporaryName(lines[1]) || FileKindOf(first) != TFileKind::fkFile) return true;
        for (size_t i = 2; i < lines.size(); ++i) {
            const std::string volume = folder + lines[i];
            if (IsSafeRelativePath(lines[i]) && ExtractFileName(volume) == lines[i] &&
                FileKindOf(volume) == TFileKind::fkFile)
                RemoveFile(volume);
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
    std::vector<std::string> found, records, making;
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
    // The records first: they read the temporary files that follow.
    for (const std::string& path : records) FinishStaleSetRecord(path);
    // A file some process still writes is refused; it stays for a later run.
    for (const std::string& path : found) RemoveFileUnlessHeld(path);
    for (const std::string& path : making) RemoveOwnFileUnlessHeld(path, MadeOverAMinuteAgo);
}

void RemoveStaleTemporariesOnce(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done.insert(folder).second) return;
    }
    RemoveStaleTemporaries(folder);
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
    if (!abplatform::ReplaceKeepingIdentity(path_, target)) {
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
                                       const std::vector<std::string>& furtherVolumes)
    : file_(folder, SetRecordExtension) {
    std::string text = std::string(SetRecordHeading) + "\n" + ExtractFileName(firstTemporary) + "\n";
    for (const std::string& volume : furtherVolumes)
        if (SameText(ExtractFilePath(volume), ExtractFilePath(file_.Path()))) text += ExtractFileName(volume) + "\n";
    TFileStream& file = file_.File();
    if (file.Write(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size()))
        throw EInOutError(WriteFailureText(file), file.LastWriteError());
    file.Flush();
}

}  // namespace kq
