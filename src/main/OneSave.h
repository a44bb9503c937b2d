// Holding a kit's automatic saving for a batch of changes.
//
// With automatic saving on, every added, deleted or moved entry rewrites
// the whole archive: a job of a thousand files would write it a thousand
// times.  A TOneSave turns automatic saving off while the batch runs and
// Commit writes the archive once at the end, when automatic saving was on
// (with it off, as for volume sets, the caller saves as it always does).
#pragma once

#include "archive/AbZipKit.h"

namespace kq {

class TOneSave {
public:
    explicit TOneSave(TAbZipKit& kit) : kit_(kit), autoSave_(kit.AutoSave()) { kit_.SetAutoSave(false); }
    // A batch that failed leaves its changes pending: the kit writes them
    // when it closes the archive, as automatic saving would have done.
    ~TOneSave() { kit_.SetAutoSave(autoSave_); }
    TOneSave(const TOneSave&) = delete;
    TOneSave& operator=(const TOneSave&) = delete;
    // Only a batch that changed something writes: an empty new archive
    // stays as automatic saving would have left it.
    void Commit() {
        kit_.SetAutoSave(autoSave_);
        TAbArchive* archive = kit_.CurrentArchive();
        if (autoSave_ && archive && archive->Modified) kit_.Save();
    }

private:
    TAbZipKit& kit_;
    bool autoSave_;
};

}  // namespace kq
