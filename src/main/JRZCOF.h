// The ZIP options dialog "ZIP Compression options".
//
// It shows and changes the settings of the ZIP Compress page's kit (method,
// deflation level, volume size, update mode, password) and the main window's
// two flags CreateSfxArchive and FreshenOnly.  Nothing of it is stored in the
// settings file: every run starts from the kit's defaults.  OK is enabled
// only while the password and its repetition agree, so a password already
// set must be typed again before OK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/AbZipKit.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace kq {

// The volume sizes the dialog offers, by entry: 0 is one file.
const std::vector<int32_t>& ZipVolumeSizes();
// The entry of a volume size; 0 (no volumes) for one not offered.
int ZipVolumeEntry(int32_t spanningThreshold);

// The update modes, by entry: the kit's store options and FreshenOnly.
struct TZipUpdateMode {
    const char* Text;
    TAbStoreOptions StoreOptions;
    bool FreshenOnly;
};
const std::vector<TZipUpdateMode>& ZipUpdateModes();
// The entry that shows the kit's store options and the flag.
int ZipUpdateEntry(TAbStoreOptions storeOptions, bool freshenOnly);

// The masking character of the password edits: '\x95', the bullet of the
// Windows ANSI code page.
constexpr char kPasswordMask = '\x95';

class TZCOptForm : public TForm {
public:
    // Shows and sets the main window's ZIP Compress kit and flags.
    explicit TZCOptForm(TComponent* owner);
    TZCOptForm(TComponent* owner, TAbCustomZipKit& kit, bool& createSfxArchive, bool& freshenOnly);

    TLabel* ZCOMethLabel = nullptr;
    TComboBox* ZCOMethComboBox = nullptr;
    TLabel* ZCOLevLabel = nullptr;
    TComboBox* ZCOLevComboBox = nullptr;
    TLabel* ZCOVolLabel = nullptr;
    TComboBox* ZCOVolComboBox = nullptr;
    TLabel* ZCOUpdLabel = nullptr;
    TComboBox* ZCOUpdComboBox = nullptr;
    TGroupBox* ZCOOptGroupBox = nullptr;
    TCheckBox* ZCOSFXCheckBox = nullptr;
    TLabel* ZCOPwdLabel = nullptr;
    TEdit* ZCOPwdEdit = nullptr;
    TLabel* ZCOVrfLabel = nullptr;
    TEdit* ZCOVrfEdit = nullptr;
    TCheckBox* ZCOShowCheckBox = nullptr;
    TButton* ZCOOKButton = nullptr;
    TButton* ZCOCancelButton = nullptr;

    void FormCreate(TObject* sender);
    void ZCOOKButtonClick(TObject* sender);
    void ZCOShowCheckBoxClick(TObject* sender);
    void ZCOPwdEditChange(TObject* sender);
    void ZCOVrfEditChange(TObject* sender);

private:
    void BuildControls();

    TAbCustomZipKit& kit_;
    bool& createSfxArchive_;
    bool& freshenOnly_;
};

}  // namespace kq
