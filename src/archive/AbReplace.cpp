#include "archive/AbReplace.h"

#include "archive/AbExcept.h"
#include "archive/AbUtils.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

const unsigned ReplaceLockWaitMs = 30000;

}  // namespace

void RaiseArchiveNotWritten(const std::string& path, const std::string& cause) {
    throw EAbBadStream("the new archive for " + path + " could not be written (" + cause + ")");
}

void PutArchiveInPlace(TAbTemporaryFile& file, const TAbArchiveFile& archive) {
    const std::string target = ResolveLinks(archive.path);
    // Held until the new file is in place, so that a second save of this
    // archive in another process checks only after that.
    const TReplaceLock lock(target, archive.loaded, ReplaceLockWaitMs);
    if (archive.loaded) {
        const TFileIdentity loaded = archive.loaded->Identity();
        const TFileIdentity now = FileIdentityOf(target);
        if (loaded.known && !loaded.SameContent(now))
            throw EAbException(archive.path + " was changed by another program after it was opened here; the archive "
                               "was not saved, so that nothing of that change is lost. Open it again and repeat "
                               "the change.", 0);
    }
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
    } catch (...) {
        const std::string cause = CurrentFailureCause();
        file.reset();
        RaiseArchiveNotWritten(archive.path, cause);
    }
    PutArchiveInPlace(*file, archive);
}

}  // namespace kq
