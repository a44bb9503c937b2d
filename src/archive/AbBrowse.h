// The browser component: owns at most one open archive, copies its settings
// into it, relays the archive's events to its own (with itself as Sender)
// and to its progress-meter links.  The archive kind of a file is decided by
// ProbeArchiveKind, from the extension in upper case and then the content.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/AbArcTyp.h"
#include "archive/AbBase.h"
#include "rtl/Classes.h"

namespace kq {

enum TAbArchiveKind : uint8_t {
    akUnknown = 0,
    akZip = 1,
    akSpannedZip = 2,
    akSelfExtractingZip = 3,
    akTar = 4,
    akGzip = 5,
    akGzippedTar = 6,
    akCabinet = 7,
};

// The kind of the file: an existing non-empty file by its extension and its
// content (".EXE" self-extracting ZIP, ".ZIP", ".TAR", ".GZ"/".TGZ", ".CAB";
// a file of any other name is a gzip file or gzipped tar when its content is),
// a missing or empty one by its extension alone (".EXE" then is akUnknown).
// A ".CAB" file that is no cabinet raises EAbInvalidCabFile.
TAbArchiveKind ProbeArchiveKind(const std::string& fileName);

// The failure of opening an existing file whose kind is not opened here:
// EAbUnhandledType, but EAbZipInvalid for a ".ZIP" file that begins as a
// ZIP archive (a local header) and still probed as none, which is a damaged
// archive rather than a file of another kind.
[[noreturn]] void RaiseUnopenableKind(const std::string& fileName);

// ---------------------------------------------------------------------------
// Progress meters

// The main program sets this to a routine that handles the window messages
// waiting in the queue, so that the window repaints while an archive
// operation runs on the user-interface thread.  Empty: nothing is pumped.
using TAbMessagePump = std::function<void()>;
void SetAbMessagePump(TAbMessagePump pump);
void AbProcessMessages();

// What a component reports progress to.  Components hold links without
// owning them and forget a link that is destroyed.
class TAbMeterLink : public TAbBaseComponent {
public:
    virtual void ShowProgress(uint8_t progress) = 0;
    virtual void ResetMeter() = 0;
};

// A link that hands the percentage and the reset to a meter through two
// callbacks and lets queued window messages run whenever the percentage
// shown changes.
class TAbCallbackMeterLink : public TAbMeterLink {
public:
    void ShowProgress(uint8_t progress) override;
    void ResetMeter() override;

    std::function<void(uint8_t progress)> OnShowProgress;
    std::function<void()> OnResetMeter;

private:
    int shown_ = -1;
};

// ---------------------------------------------------------------------------
// Events of the components, which pass themselves as Sender.

class TAbBaseBrowser;
using TAbBrowserProgressEvent = std::function<void(TAbBaseBrowser* Sender, uint8_t Progress, bool& Abort)>;
using TAbBrowserItemProgressEvent =
    std::function<void(TAbBaseBrowser* Sender, TAbArchiveItem* Item, uint8_t Progress, bool& Abort)>;
using TAbBrowserItemConfirmEvent = std::function<void(TAbBaseBrowser* Sender, TAbArchiveItem* Item,
                                                      TAbProcessType ProcessType, bool& Confirm)>;
using TAbBrowserConfirmEvent = std::function<void(TAbBaseBrowser* Sender, bool& Confirm)>;
using TAbBrowserEvent = std::function<void(TAbBaseBrowser* Sender)>;
using TAbBrowserItemFailureEvent =
    std::function<void(TAbBaseBrowser* Sender, TAbArchiveItem* Item, TAbProcessType ProcessType,
                       TAbErrorClass ErrorClass, int32_t ErrorCode)>;

// ---------------------------------------------------------------------------

class TAbBaseBrowser : public TAbBaseComponent {
public:
    TAbBaseBrowser() = default;
    // Frees the archive without saving it.
    ~TAbBaseBrowser() override;

    // The open archive, or none.
    TAbArchive* CurrentArchive() const { return archive_.get(); }
    TAbArchiveKind ArchiveKind() const { return archiveKind_; }

    // EAbNoArchive without an open archive.
    void ClearItemMarks();

    // Setting the name saves and closes the open archive and opens the file
    // (see the derived components).
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& name) { SetFileNameImpl(name); }

    // The setters below set the component's value and then that of the open
    // archive, if any.
    const std::string& BaseDirectory() const { return baseDirectory_; }
    // With an archive open a missing folder raises EAbNoSuchDirectory (the
    // component keeps the new text); the component takes the archive's
    // normalised value.
    void SetBaseDirectory(const std::string& folder);
    int32_t SpanningThreshold() const { return spanningThreshold_; }
    void SetSpanningThreshold(int32_t value);
    const std::string& TempDirectory() const { return tempDirectory_; }
    void SetTempDirectory(const std::string& folder);
    const std::string& LogFile() const { return logFile_; }
    // Also switches logging on for a non-empty name, off for an empty one.
    void SetLogFile(const std::string& path);
    bool Logging() const { return logging_; }
    void SetLogging(bool on);
    const TAbRequestImageEvent& OnRequestImage() const { return onRequestImage_; }
    void SetOnRequestImage(TAbRequestImageEvent handler) { SetOnRequestImageImpl(std::move(handler)); }

    TAbMeterLink* ItemProgressMeter() const { return itemMeter_; }
    void SetItemProgressMeter(TAbMeterLink* link) { LinkMeter(itemMeter_, link); }
    TAbMeterLink* ArchiveProgressMeter() const { return archiveMeter_; }
    void SetArchiveProgressMeter(TAbMeterLink* link) { LinkMeter(archiveMeter_, link); }

    TAbBrowserProgressEvent OnArchiveProgress;
    TAbBrowserItemProgressEvent OnArchiveItemProgress;
    TNotifyEvent OnChange;
    TAbBrowserItemConfirmEvent OnConfirmProcessItem;
    TAbBrowserEvent OnLoad;
    TAbBrowserItemFailureEvent OnProcessItemFailure;

    // After the window framework has read the component: OnChange.
    void Loaded() override;

protected:
    virtual void ResetProgressMeters();
    virtual void DoArchiveItemProgress(TAbArchiveItem* item, uint8_t progress, bool& abort);
    virtual void DoArchiveProgress(uint8_t progress, bool& abort);
    virtual void DoChange();
    virtual void DoConfirmProcessItem(TAbArchiveItem* item, TAbProcessType processType, bool& confirm);
    virtual void DoLoad();
    virtual void DoProcessItemFailure(TAbArchiveItem* item, TAbProcessType processType,
                                      TAbErrorClass errorClass, int32_t errorCode);
    virtual void SetOnRequestImageImpl(TAbRequestImageEvent handler);
    // Copies the settings into a newly made archive and binds its events.
    // Each derived component adds its own, for a ZIP archive only.
    virtual void ConfigureArchive();
    virtual void SetFileNameImpl(const std::string& name) = 0;
    void Notification(TAbBaseComponent* component, TAbOperation operation) override;

    // The open archive; EAbNoArchive when there is none.
    TAbArchive& RequireArchive() const;
    // Saves and frees the open archive.  A failing save leaves it open and
    // raises, unless ignoreSaveFailure: then the archive is freed anyway.
    void SaveAndCloseArchive(bool ignoreSaveFailure);

    std::unique_ptr<TAbArchive> archive_;
    TAbArchiveKind archiveKind_ = akUnknown;
    std::string fileName_;

private:
    void LinkMeter(TAbMeterLink*& slot, TAbMeterLink* link);

    int32_t spanningThreshold_ = 0;
    TAbMeterLink* itemMeter_ = nullptr;
    TAbMeterLink* archiveMeter_ = nullptr;
    std::string baseDirectory_;
    std::string logFile_;
    std::string tempDirectory_;
    bool logging_ = false;
    TAbRequestImageEvent onRequestImage_;
};

// Entries of a component's open archive extracted one call after another,
// as a job extracts them: its end is the run's (TAbArchive::FinishExtractions,
// which gives a tar's folders their times once their files are in them).
// An archive opened anew during the run finished the old one's as it went.
class TAbExtractionRun {
public:
    explicit TAbExtractionRun(TAbBaseBrowser& browser);
    // Finish, with any exception of a failure handler left unraised.
    ~TAbExtractionRun();
    void Finish();

    TAbExtractionRun(const TAbExtractionRun&) = delete;
    TAbExtractionRun& operator=(const TAbExtractionRun&) = delete;

private:
    TAbBaseBrowser& browser_;
    TAbArchive* archive_;
};

}  // namespace kq
