/*
 * Routes the kit's extract and test calls to the open archive and hands each newly opened archive
 * the kit's settings and event handlers. Settings are stored in the kit first, so an archive
 * opened later picks them up in ConfigureArchive. Tar and gzip archives get extract options and
 * overwrite questions; ZIP archives also get password retries, password questions and the
 * extraction and test procedures.
 */
#include "archive/AbZipKit.h"

#include "archive/AbExtPath.h"
#include "archive/AbUnzPrc.h"

namespace kq {

void TAbCustomZipKit::ExtractByIndex(int index, const std::string& newName) {
    RequireArchive().ExtractItemAt(index, newName);
}

void TAbCustomZipKit::TestMarkedItems() { RequireArchive().TestMarkedItems(); }

void TAbCustomZipKit::SetExtractOptions(TAbExtractOptions options) {
    extractOptions_ = options;
    // An archive that is already open is updated now; a later one gets the stored value when it is
    // configured.
    if (archive_) archive_->ExtractOptions = options;
}

void TAbCustomZipKit::SetPasswordRetries(uint8_t retries) {
    passwordRetries_ = retries;
    // OpenZipArchive gives null when nothing is open.
    if (TAbZipArchive* zip = OpenZipArchive()) zip->PasswordRetries = retries;
}

void TAbCustomZipKit::DoConfirmOverwrite(std::string& name, bool& confirm) {
    // Overwriting is the answer when no handler is set; a handler may change both the name and the
    // answer.
    confirm = true;
    if (OnConfirmOverwrite) OnConfirmOverwrite(name, confirm);
}

void TAbCustomZipKit::DoNeedPassword(std::string& newPassword) {
    // Without a handler the kit's password is left as it was.
    if (!OnNeedPassword) return;
    OnNeedPassword(this, newPassword);
    // The archive takes the answer itself; the kit keeps it for later ones.
    password_ = newPassword;
}

void TAbCustomZipKit::ConfigureArchive() {
    // The zipper's configuration runs first, so the kit's settings are applied last.
    TAbCustomZipper::ConfigureArchive();
    auto* zip = dynamic_cast<TAbZipArchive*>(archive_.get());
    if (!zip) {
        // Tar and gzip extraction asks before overwriting and follows the
        // kit's options as ZIP extraction does.
        if (archive_) {
            archive_->ExtractOptions = extractOptions_;
            archive_->OnConfirmOverwrite = [this](std::string& name, bool& confirm) { DoConfirmOverwrite(name, confirm); };
        }
        return;
    }
    zip->ExtractOptions = extractOptions_;
    zip->PasswordRetries = passwordRetries_;
    zip->OnConfirmOverwrite = [this](std::string& name, bool& confirm) { DoConfirmOverwrite(name, confirm); };
    zip->OnNeedPassword = [this](TAbArchive*, std::string& newPassword) { DoNeedPassword(newPassword); };
    // ZIP extraction and testing reach the procedures only through these hooks.
    zip->ExtractHook = ExtractZipItemToFile;
    zip->ExtractToStreamHook = ExtractZipItemToStream;
    zip->TestHook = TestZipItem;
}

}  // namespace kq
