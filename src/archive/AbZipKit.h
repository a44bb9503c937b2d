// The kit: a zipper that also extracts and tests, pointing every ZIP archive
// it opens at the extraction and test procedures and answering its
// overwrite and password questions through its own events.
#pragma once

#include <string>

#include "archive/AbExtPath.h"
#include "archive/AbZipper.h"

namespace kq {

// Asked for a password on extraction; the answer also becomes the kit's
// Password (for the archives it opens later).
using TAbKitNeedPasswordEvent = std::function<void(TAbBaseBrowser* Sender, std::string& NewPassword)>;

class TAbCustomZipKit : public TAbCustomZipper {
public:
    // Extracts the entry under newName (its stored name when empty); a
    // failure goes to OnProcessItemFailure.  EAbNoArchive without an archive.
    void ExtractByIndex(int index, const std::string& newName);
    // Failures of a test propagate.  EAbNoArchive without an archive.
    void TestMarkedItems();

    // Reaches an open archive of any kind.
    TAbExtractOptions ExtractOptions() const { return extractOptions_; }
    void SetExtractOptions(TAbExtractOptions options);
    // ZIP only (EInvalidCast for another open kind, after the kit's value has
    // been set).  Further prompts after a wrong password, per entry.
    uint8_t PasswordRetries() const { return passwordRetries_; }
    void SetPasswordRetries(uint8_t retries);

    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbKitNeedPasswordEvent OnNeedPassword;

protected:
    void ConfigureArchive() override;
    virtual void DoConfirmOverwrite(std::string& name, bool& confirm);
    virtual void DoNeedPassword(std::string& newPassword);

private:
    TAbExtractOptions extractOptions_ = 0;
    uint8_t passwordRetries_ = 3;
};

class TAbZipKit : public TAbCustomZipKit {};

}  // namespace kq
