/*
 * Decides what kind of archive a file holds, and wraps an open archive in a component that
 * forwards settings and events. ProbeArchiveKind checks the content of an existing non-empty file
 * and otherwise goes by the extension. RaiseUnopenableKind picks the error for a file no handler
 * takes. TAbBaseBrowser keeps each setting itself and passes it on to the current archive when one
 * is open. ConfigureArchive pushes every setting and routes the archive's events into the
 * browser's Do methods, which feed the linked progress meters and the user's handlers. A
 * process-wide message pump lets the meters keep the window responsive.
 */
#include "archive/AbBrowse.h"

#include <memory>

#include "archive/AbCabTyp.h"
#include "archive/AbExcept.h"
#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"
#include "archive/AbZipTyp.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

TAbArchiveKind KindByExtension(const std::string& ext) {
    // Extensions are compared in upper case; ProbeArchiveKind upper-cases them first.
    if (ext == ".ZIP") return akZip;
    if (ext == ".TAR") return akTar;
    if (ext == ".GZ") return akGzip;
    if (ext == ".TGZ") return akGzippedTar;
    if (ext == ".CAB") return akCabinet;
    return akUnknown;
}

// gzip names what it writes in more ways than an extension tells (x-gz,
// x.z, x_z, x.taz, or a name of the user's): a file of another name that
// begins as a gzip member opens as one.  A file that cannot be read stays
// what it was before, no archive.
TAbArchiveKind GzipKindOfOtherName(const std::string& fileName) {
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyNone);
    } catch (const EFOpenError&) {
        return akUnknown;
    }
    uint8_t magic[3] = {};
    // Bytes 1F 8B followed by compression method 8 (deflate) begin a gzip member. Any other start,
    // or a file shorter than three bytes, counts as no archive.
    if (file->Read(magic, 3) != 3 || magic[0] != 0x1F || magic[1] != 0x8B || magic[2] != 8) return akUnknown;
    file->SetPosition(0);
    // Rewound so that IsGzipStream reads from the first byte; its result is taken as an archive
    // kind.
    return static_cast<TAbArchiveKind>(IsGzipStream(*file));
}

TAbArchiveKind KindByContent(const std::string& fileName, const std::string& ext) {
    if (ext == ".CAB") return static_cast<TAbArchiveKind>(IsCabinetFile(fileName));
    const bool known = ext == ".EXE" || ext == ".ZIP" || ext == ".TAR" || ext == ".GZ" || ext == ".TGZ";
    // An extension outside the known list is decided by the gzip check alone.
    if (!known) return GzipKindOfOtherName(fileName);
    // Unlike the gzip probe above, a failure to open here propagates to the caller.
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    if (ext == ".EXE") return static_cast<TAbArchiveKind>(IsSelfExtractingZipStream(file));
    if (ext == ".ZIP") return static_cast<TAbArchiveKind>(IsZipStream(file));
    // An empty tar has no header to check: GNU tar and Python write zero blocks only.
    if (ext == ".TAR") return IsTarStream(file) != 0 || IsEmptyTarStream(file) ? akTar : akUnknown;
    return static_cast<TAbArchiveKind>(IsGzipStream(file));
}

TAbMessagePump& MessagePump() {
    static TAbMessagePump pump;
    return pump;
}

}  // namespace

TAbArchiveKind ProbeArchiveKind(const std::string& fileName) {
    const std::string ext = UpperCase(ExtractFileExt(fileName));
    // An absent or empty file has no content to check, so the extension alone decides.
    if (FileExists(fileName) && FileSizeOf(fileName) > 0) return KindByContent(fileName, ext);
    return KindByExtension(ext);
}

void RaiseUnopenableKind(const std::string& fileName) {
    // A .zip that begins like a zip yet was refused is reported as an invalid zip, not an unknown
    // type. A file that cannot be opened falls through to EAbUnhandledType.
    if (UpperCase(ExtractFileExt(fileName)) == ".ZIP" && FileExists(fileName)) {
        bool beginsAsZip = false;
        try {
            TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
            beginsAsZip = BeginsAsZipArchive(file);
        } catch (const EFOpenError&) {
        }
        if (beginsAsZip) throw EAbZipInvalid();
    }
    throw EAbUnhandledType();
}

// ---------------------------------------------------------------------------
// Progress meters

void SetAbMessagePump(TAbMessagePump pump) { MessagePump() = std::move(pump); }

void AbProcessMessages() {
    if (MessagePump()) MessagePump()();
}

void TAbCallbackMeterLink::ShowProgress(uint8_t progress) {
    if (OnShowProgress) OnShowProgress(progress);
    // The user's handler sees every call, but messages are pumped only when the shown value
    // changes.
    if (progress == shown_) return;
    shown_ = progress;
    AbProcessMessages();
}

void TAbCallbackMeterLink::ResetMeter() {
    if (OnResetMeter) OnResetMeter();
    // Back to 0, so that any later nonzero value differs again and pumps messages.
    shown_ = 0;
}

// ---------------------------------------------------------------------------
// TAbBaseBrowser

TAbBaseBrowser::~TAbBaseBrowser() {
    // The archive's events point into this component: free it while the
    // component is still whole.
    archive_.reset();
}

TAbArchive& TAbBaseBrowser::RequireArchive() const {
    if (!archive_) throw EAbNoArchive();
    return *archive_;
}

void TAbBaseBrowser::ClearItemMarks() { RequireArchive().ClearItemMarks(); }

// With ignoreSaveFailure, a failed save is swallowed and the archive is still closed. Otherwise
// the exception leaves the archive open.
void TAbBaseBrowser::SaveAndCloseArchive(bool ignoreSaveFailure) {
    if (!archive_) return;
    if (ignoreSaveFailure) {
        try {
            archive_->Save();
        } catch (...) {
        }
    } else {
        archive_->Save();
    }
    archive_.reset();
    archiveKind_ = akUnknown;
}

// ---------------------------------------------------------------------------
// TAbExtractionRun

TAbExtractionRun::TAbExtractionRun(TAbBaseBrowser& browser) : browser_(browser), archive_(browser.CurrentArchive()) {}

TAbExtractionRun::~TAbExtractionRun() {
    try {
        Finish();
    } catch (...) {
    }
}

void TAbExtractionRun::Finish() {
    // An archive closed meanwhile finished its run when it went.
    TAbArchive* archive = browser_.CurrentArchive();
    // Runs at most once, because archive_ is cleared before FinishExtractions; the destructor's
    // call after an explicit Finish does nothing. An archive other than the one the run began with
    // is never finished.
    if (!archive_ || archive != archive_) return;
    archive_ = nullptr;
    archive->FinishExtractions();
}

void TAbBaseBrowser::SetBaseDirectory(const std::string& folder) {
    baseDirectory_ = folder;
    if (!archive_) return;
    archive_->SetBaseDirectory(folder);
    // The archive may adjust the folder it is given, so the browser keeps the archive's value.
    baseDirectory_ = archive_->BaseDirectory();
}

void TAbBaseBrowser::SetSpanningThreshold(int32_t value) {
    spanningThreshold_ = value;
    if (archive_) archive_->SetSpanningThreshold(value);
}

void TAbBaseBrowser::SetTempDirectory(const std::string& folder) {
    tempDirectory_ = folder;
    if (archive_) archive_->TempDirectory = folder;
}

void TAbBaseBrowser::SetLogFile(const std::string& path) {
    logFile_ = path;
    logging_ = !path.empty();
    // While designing, only the browser's fields change; ConfigureArchive hands them to the
    // archive later.
    if (Designing() || !archive_) return;
    archive_->SetLogFile(path);
    archive_->SetLogging(logging_);
}

void TAbBaseBrowser::SetLogging(bool on) {
    logging_ = on;
    if (Designing() || !archive_) return;
    archive_->SetLogging(on);
}

void TAbBaseBrowser::SetOnRequestImageImpl(TAbRequestImageEvent handler) {
    onRequestImage_ = std::move(handler);
    if (archive_) archive_->OnRequestImage = onRequestImage_;
}

void TAbBaseBrowser::LinkMeter(TAbMeterLink*& slot, TAbMeterLink* link) {
    slot = link;
    // The removal notice lets Notification clear the slot if the meter is destroyed first.
    if (link) FreeNotification(link);
}

void TAbBaseBrowser::Notification(TAbBaseComponent* component, TAbOperation operation) {
    TAbBaseComponent::Notification(component, operation);
    if (operation != opRemove) return;
    if (component == itemMeter_) itemMeter_ = nullptr;
    if (component == archiveMeter_) archiveMeter_ = nullptr;
}

void TAbBaseBrowser::Loaded() {
    TAbBaseComponent::Loaded();
    DoChange();
}

void TAbBaseBrowser::ResetProgressMeters() {
    if (archiveMeter_) archiveMeter_->ResetMeter();
    if (itemMeter_) itemMeter_->ResetMeter();
}

void TAbBaseBrowser::DoArchiveItemProgress(TAbArchiveItem* item, uint8_t progress, bool& abort) {
    // abort starts false on every call, so a handler must set it to stop the run.
    abort = false;
    if (itemMeter_) itemMeter_->ShowProgress(progress);
    if (OnArchiveItemProgress) OnArchiveItemProgress(this, item, progress, abort);
}

void TAbBaseBrowser::DoArchiveProgress(uint8_t progress, bool& abort) {
    abort = false;
    if (archiveMeter_) archiveMeter_->ShowProgress(progress);
    if (OnArchiveProgress) OnArchiveProgress(this, progress, abort);
}

void TAbBaseBrowser::DoChange() {
    if (OnChange) OnChange();
}

void TAbBaseBrowser::DoConfirmProcessItem(TAbArchiveItem* item, TAbProcessType processType, bool& confirm) {
    // confirm starts true, so an item is processed unless a handler refuses it.
    confirm = true;
    // Every entry's progress starts from 0.
    if (itemMeter_) itemMeter_->ResetMeter();
    if (OnConfirmProcessItem) OnConfirmProcessItem(this, item, processType, confirm);
}

void TAbBaseBrowser::DoLoad() {
    if (OnLoad) OnLoad(this);
}

void TAbBaseBrowser::DoProcessItemFailure(TAbArchiveItem* item, TAbProcessType processType,
                                          TAbErrorClass errorClass, int32_t errorCode) {
    if (OnProcessItemFailure) OnProcessItemFailure(this, item, processType, errorClass, errorCode);
}

void TAbBaseBrowser::ConfigureArchive() {
    ResetProgressMeters();
    if (!archive_) return;
    TAbArchive& archive = *archive_;
    archive.SetSpanningThreshold(spanningThreshold_);
    archive.SetLogFile(logFile_);
    archive.SetLogging(logging_);
    archive.TempDirectory = tempDirectory_;
    // Goes through the setter, so baseDirectory_ takes the archive's adjusted value.
    SetBaseDirectory(baseDirectory_);
    // Each handler routes into a Do method, which resets abort or confirm before the meters and
    // user events see it.
    archive.OnArchiveProgress = [this](TAbArchive*, uint8_t progress, bool& abort) {
        DoArchiveProgress(progress, abort);
    };
    archive.OnArchiveItemProgress = [this](TAbArchive*, TAbArchiveItem* item, uint8_t progress, bool& abort) {
        DoArchiveItemProgress(item, progress, abort);
    };
    archive.OnConfirmProcessItem = [this](TAbArchive*, TAbArchiveItem* item, TAbProcessType type, bool& confirm) {
        DoConfirmProcessItem(item, type, confirm);
    };
    archive.OnLoad = [this](TAbArchive*) { DoLoad(); };
    archive.OnProcessItemFailure = [this](TAbArchive*, TAbArchiveItem* item, TAbProcessType type,
                                          TAbErrorClass errorClass, int32_t errorCode) {
        DoProcessItemFailure(item, type, errorClass, errorCode);
    };
    archive.OnRequestImage = onRequestImage_;
}

}  // namespace kq
