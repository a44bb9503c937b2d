/*
 * Carries out archive replacement: it writes the new image to a temporary file, takes a lock on
 * the target, checks that the old file is unchanged and swaps the new one in.
 * ReplaceArchiveFileWith does the writing and hands the finished file to PutArchiveInPlace. That
 * function takes the lock through TakeReplaceLock, which polls until it succeeds, the caller
 * stops, or the wait set by SetReplaceLockWait runs out.
 */
#include "archive/AbReplace.h"

#include <atomic>
#include <chrono>

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

// Atomic so that a wait set through SetReplaceLockWait on one thread is seen by a save on another.
std::atomic<unsigned> replaceLockWaitMs{30000};
constexpr unsigned LockPollMs = 20;

// Takes the lock of the archive file, waiting while another program of ours
// holds it.
void TakeReplaceLock(TReplaceLock& lock, const TAbArchiveFile& archive) {
    if (lock.TryTake()) return;
    const std::string status = "Waiting for another program to finish saving " + archive.path + "...";
    // The deadline starts only after the first try fails. With the default 30000 ms and 20 ms
    // polls, that allows about 1500 further tries.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(replaceLockWaitMs.load());
    const auto report = [&archive](const std::string& text) {
        bool abort = false;
        if (archive.waiting) archive.waiting(text, abort);
        return abort;
    };
    for (;;) {
        if (report(status)) {
            report("");
            throw EAbUserAbort();
        }
        SleepMs(LockPollMs);
        if (lock.TryTake()) break;
        if (std::chrono::steady_clock::now() >= until) {
            report("");
            throw EAbException("Another program is saving " + archive.path + " and did not finish in time; the "
                               "archive was not saved and nothing was replaced. Try again once it has finished.", 0);
        }
    }
    // Each exit, whether abort, timeout or success, sends an empty status so the caller stops
    // showing the wait.
    report("");
}

}  // namespace

void SetReplaceLockWait(unsigned milliseconds) { replaceLockWaitMs = milliseconds; }

void RaiseArchiveNotWritten(const std::string& path, const std::string& cause) {
    throw EAbBadStream("the new archive for " + path + " could not be written (" + cause + ")");
}

void RaiseArchiveChangedMeanwhile(const std::string& path) {
    throw EAbException(path + " was changed by another program after it was opened here; the archive was not saved, "
                              "so that nothing of that change is lost. Open it again and repeat the change.",
                       0);
}

void RaiseSaveTooLarge(const std::string& path, const std::string& entry) {
    throw EAbException(path + " would pass 2 GiB" + (entry.empty() ? std::string() : " at " + entry) +
                       ", which this program cannot save; nothing was changed.");
}

void PutArchiveInPlace(TAbTemporaryFile& file, const TAbArchiveFile& archive) {
    const std::string target = ResolveLinks(archive.path);
    // Held until the new file is in place, so that a second save of this
    // archive in another process checks only after that.
    TReplaceLock lock(target, archive.loaded);
    TakeReplaceLock(lock, archive);
    // The check runs under the lock, so a save by another process that finished first is seen. An
    // identity that is not known skips the check.
    if (archive.loaded) {
        const TFileIdentity loaded = archive.loaded->Identity();
        const TFileIdentity now = FileIdentityOf(target);
        if (loaded.known && !loaded.SameContent(now)) RaiseArchiveChangedMeanwhile(archive.path);
    }
    // Runs only after the check, so on a refusal the archive keeps its stream on the old file.
    if (archive.releaseOld) archive.releaseOld();
    try {
        file.PutInPlace(target);
    } catch (const EFCreateError&) {
        const std::string cause = CurrentFailureCause();
        throw EAbBadStream(archive.path + " could not be replaced (" + cause + ")");
    }
}

void ReplaceArchiveFileWith(const TAbArchiveFile& archive, const std::function<void(TFileStream&)>& write) {
    std::unique_ptr<TAbTemporaryFile> file;
    try {
        file = std::make_unique<TAbTemporaryFile>(ExtractFilePath(ResolveLinks(archive.path)));
        write(file->File());
        file->File().Flush();
    } catch (const EAbUserAbort&) {
        // Stop, answered while the new file was written: said as such.
        file.reset();
        throw;
    } catch (...) {
        // The cause is taken before reset, while this failure is still the one being handled.
        const std::string cause = CurrentFailureCause();
        file.reset();
        RaiseArchiveNotWritten(archive.path, cause);
    }
    // Outside the try, so a refusal from the lock or the change check reaches the caller as raised
    // instead of being reworded as a failed write.
    PutArchiveInPlace(*file, archive);
}

}  // namespace kq
