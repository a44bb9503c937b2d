// The ZIP browser: opens an existing archive of any handled kind for reading
// when its file name is set, and holds the ZIP settings that reading needs
// (password, volume prompts).  The zipper and the kit build on it.
#pragma once

#include <string>

#include "archive/AbBrowse.h"
#include "archive/AbZipTyp.h"

namespace kq {

class TAbCustomZipBrowser : public TAbBaseBrowser {
public:
    // The open archive's entry at index; EAbNoArchive without one.
    TAbArchiveItem* ItemByIndex(int index) const;
    // Nothing in a browser; the zipper sets the open ZIP archive's comment.
    virtual void SetArchiveComment(const std::string& text);

    // ZIP-only settings: with an archive of another kind open they raise
    // EInvalidCast after the component's value has been set.
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& password);
    const TAbRequestDiskEvent& OnRequestLastDisk() const { return onRequestLastDisk_; }
    void SetOnRequestLastDisk(TAbRequestDiskEvent handler);
    const TAbRequestNthDiskEvent& OnRequestNthDisk() const { return onRequestNthDisk_; }
    void SetOnRequestNthDisk(TAbRequestNthDiskEvent handler);

    // Whether a gzipped tar is shown as the tar inside it.  Reads false while
    // no gzip archive is open, whatever was written.
    bool TarAutoHandle() const;
    void SetTarAutoHandle(bool on);

protected:
    void ConfigureArchive() override;
    // Opens an existing file read-only for other programs to share; a save
    // failure of the archive being closed is ignored.
    void SetFileNameImpl(const std::string& name) override;

    // The open ZIP archive, or none when no archive is open; EInvalidCast for
    // an open archive of another kind.
    TAbZipArchive* OpenZipArchive() const;
    // Makes the archive object for kind over fileName, opened with zipMode
    // (ZIP kinds) or otherMode (tar and gzip), keeps it as the current
    // archive and configures it.  EAbUnhandledType for any other kind.
    void OpenArchiveOfKind(TAbArchiveKind kind, const std::string& fileName, uint16_t zipMode,
                           uint16_t otherMode);

    // For the kit's password answer, which does not go to the archive.
    std::string password_;

private:
    TAbRequestDiskEvent onRequestLastDisk_;
    TAbRequestNthDiskEvent onRequestNthDisk_;
    bool tarAutoHandle_ = false;
};

class TAbZipBrowser : public TAbCustomZipBrowser {};

}  // namespace kq
