// The ZIP options dialog (see JRZCOF.h).
#include "main/JRZCOF.h"

#include <stdexcept>

#include "main/Jrmf.h"

namespace kq {

// Entry i of the volume list stands for sizes[i] bytes, and entry 0 (size 0) means no splitting.
// This order must match the texts of the volume combo.
const std::vector<int32_t>& ZipVolumeSizes() {
    static const std::vector<int32_t> sizes = {0, 1457664, 98078000, 650000000, 700000000};
    return sizes;
}

// The search needs an exact match, so a threshold that is not offered, such as 1000000, shows as
// entry 0.
int ZipVolumeEntry(int32_t spanningThreshold) {
    const std::vector<int32_t>& sizes = ZipVolumeSizes();
    for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] == spanningThreshold) return static_cast<int>(i);
    return 0;
}

const std::vector<TZipUpdateMode>& ZipUpdateModes() {
    // Every mode strips drive letters and dots and recurses. The last two modes share their store
    // options and differ only in the FreshenOnly flag.
    constexpr TAbStoreOptions common = soStripDrive | soRemoveDots | soRecurse;
    static const std::vector<TZipUpdateMode> modes = {
        {"Add and replace files", common | soReplace, false},
        {"Update and add files", common | soFreshen, false},
        {"Freshen existing files", common | soFreshen, true},
    };
    return modes;
}

// FreshenOnly takes precedence. Otherwise soReplace picks entry 0 and anything else picks entry 1,
// so freshen options with the flag off show "Update and add files".
int ZipUpdateEntry(TAbStoreOptions storeOptions, bool freshenOnly) {
    if (freshenOnly) return 2;
    return (storeOptions & soReplace) ? 0 : 1;
}

namespace {

TForm1& MainWindow() {
    // The one-argument constructor has no other kit to edit, so it throws instead of building a
    // dialog without one.
    if (!Form1) throw std::logic_error("TZCOptForm needs the main window");
    return *Form1;
}

}  // namespace

// The references bind to the main window's kit and flags, so OK changes them in place.
TZCOptForm::TZCOptForm(TComponent* owner)
    : TZCOptForm(owner, *MainWindow().ZCAbZipKit, MainWindow().CreateSfxArchive, MainWindow().FreshenOnly) {}

TZCOptForm::TZCOptForm(TComponent* owner, TAbCustomZipKit& kit, bool& createSfxArchive, bool& freshenOnly)
    : TForm(owner, 380, 300), kit_(kit), createSfxArchive_(createSfxArchive), freshenOnly_(freshenOnly) {
    Name = "ZCOptForm";
    SetCaption("ZIP Compression options");
    BorderResizable = false;
    // FormCreate reads the controls, so it must run after BuildControls.
    BuildControls();
    FormCreate(this);
}

void TZCOptForm::BuildControls() {
    const int left = 12, field = 150, width = 210;
    // Each label sits four pixels lower so its text lines up with the box, and its accelerator
    // moves focus to the box.
    auto row = [&](int top, const char* caption, TLabel*& label, TComboBox*& box) {
        label = Make<TLabel>(this, caption, left, top + 4);
        box = Make<TComboBox>(this, field, top, width, TComboBoxStyle::csDropDownList);
        label->FocusControl = box;
    };
    row(12, "Compression &method", ZCOMethLabel, ZCOMethComboBox);
    ZCOMethComboBox->SetItems({"Stored", "Deflated", "Best"});
    row(44, "Deflation &level", ZCOLevLabel, ZCOLevComboBox);
    ZCOLevComboBox->SetItems({"Normal", "Maximum", "Fast", "SuperFast"});
    row(76, "Split to &volumes, bytes", ZCOVolLabel, ZCOVolComboBox);
    ZCOVolComboBox->SetItems({"", "1 457 664 - 3.5\"", "98 078k - ZIP-100", "650m - CD-650M", "700m - CD-700M"});
    row(108, "&Update mode", ZCOUpdLabel, ZCOUpdComboBox);
    // The update texts come from the same table that OK indexes, so entries and modes stay
    // matched.
    std::vector<std::string> modes;
    for (const TZipUpdateMode& mode : ZipUpdateModes()) modes.push_back(mode.Text);
    ZCOUpdComboBox->SetItems(modes);

    ZCOOptGroupBox = Make<TGroupBox>(this, "Options", left - 4, 140, 364, 112);
    ZCOSFXCheckBox = Make<TCheckBox>(ZCOOptGroupBox, "Create SF&X archive", 8, 20, 200);
    ZCOPwdLabel = Make<TLabel>(ZCOOptGroupBox, "Password:", 8, 48);
    ZCOPwdEdit = Make<TEdit>(ZCOOptGroupBox, 80, 44, 150);
    ZCOPwdLabel->FocusControl = ZCOPwdEdit;
    ZCOVrfLabel = Make<TLabel>(ZCOOptGroupBox, "Verify:", 8, 80);
    ZCOVrfEdit = Make<TEdit>(ZCOOptGroupBox, 80, 76, 150);
    ZCOVrfLabel->FocusControl = ZCOVrfEdit;
    ZCOShowCheckBox = Make<TCheckBox>(ZCOOptGroupBox, "Show Password", 240, 46, 116);
    for (TEdit* edit : {ZCOPwdEdit, ZCOVrfEdit}) edit->SetPasswordChar(kPasswordMask);

    ZCOOKButton = Make<TButton>(this, "OK", 208, 264);
    ZCOOKButton->SetDefault(true);
    DefaultButton = ZCOOKButton;
    ZCOCancelButton = Make<TButton>(this, "Cancel", 292, 264);
    // Cancel closes through its ModalResult alone, while OK sets mrOk only in its handler after
    // the kit is written.
    ZCOCancelButton->ModalResult = mrCancel;
    CancelButton = ZCOCancelButton;
}

void TZCOptForm::FormCreate(TObject*) {
    ZCOMethComboBox->SetItemIndex(static_cast<int>(kit_.CompressionMethodToUse()));
    // The level entries begin at the kit's option value 1, hence the minus one here and the plus
    // one on OK.
    ZCOLevComboBox->SetItemIndex(static_cast<int>(kit_.DeflationOption()) - 1);
    ZCOVolComboBox->SetItemIndex(ZipVolumeEntry(kit_.SpanningThreshold()));
    ZCOUpdComboBox->SetItemIndex(ZipUpdateEntry(kit_.StoreOptions(), freshenOnly_));
    ZCOSFXCheckBox->SetChecked(createSfxArchive_);
    ZCOPwdEdit->SetText(kit_.Password());
    // Verify starts empty, so at first OK is enabled only when the kit has no password.
    ZCOVrfEdit->SetText("");
    ZCOOKButton->SetEnabled(ZCOPwdEdit->Text() == ZCOVrfEdit->Text());
    // The handlers go on after the edits are filled, so filling them does
    // not count as typing.
    ZCOOKButton->OnClick = Bind(this, &TZCOptForm::ZCOOKButtonClick);
    ZCOShowCheckBox->OnClick = Bind(this, &TZCOptForm::ZCOShowCheckBoxClick);
    ZCOPwdEdit->OnChange = Bind(this, &TZCOptForm::ZCOPwdEditChange);
    ZCOVrfEdit->OnChange = Bind(this, &TZCOptForm::ZCOVrfEditChange);
}

void TZCOptForm::ZCOPwdEditChange(TObject*) {
    // Editing the password clears Verify, so OK stays enabled only while the password is empty,
    // and otherwise waits for Verify to match.
    ZCOVrfEdit->SetText("");
    ZCOOKButton->SetEnabled(ZCOPwdEdit->Text().empty());
}

void TZCOptForm::ZCOVrfEditChange(TObject*) { ZCOOKButton->SetEnabled(ZCOPwdEdit->Text() == ZCOVrfEdit->Text()); }

void TZCOptForm::ZCOShowCheckBoxClick(TObject*) {
    // The null character turns masking off, so both edits show their text as typed.
    const char mask = ZCOShowCheckBox->Checked() ? '\0' : kPasswordMask;
    for (TEdit* edit : {ZCOPwdEdit, ZCOVrfEdit}) edit->SetPasswordChar(mask);
}

void TZCOptForm::ZCOOKButtonClick(TObject*) {
    // An entry index outside a list (none chosen) keeps the kit's value.
    const int method = ZCOMethComboBox->ItemIndex();
    if (method >= 0) kit_.SetCompressionMethodToUse(static_cast<TAbZipSupportedMethod>(method));
    const int level = ZCOLevComboBox->ItemIndex();
    if (level >= 0) kit_.SetDeflationOption(static_cast<TAbZipDeflationOption>(level + 1));
    const int volume = ZCOVolComboBox->ItemIndex();
    // Unlike method and level, an unselected volume falls back to entry 0 (one file), and an
    // unselected update mode falls back to entry 0 (add and replace).
    kit_.SetSpanningThreshold(ZipVolumeSizes()[static_cast<size_t>(volume < 0 ? 0 : volume)]);
    const int update = ZCOUpdComboBox->ItemIndex();
    const TZipUpdateMode& mode = ZipUpdateModes()[static_cast<size_t>(update < 0 ? 0 : update)];
    kit_.SetStoreOptions(mode.StoreOptions);
    freshenOnly_ = mode.FreshenOnly;
    createSfxArchive_ = ZCOSFXCheckBox->Checked();
    // OK can be pressed only while both edits agree, so writing the password edit alone is enough.
    kit_.SetPassword(ZCOPwdEdit->Text());
    ModalResult = mrOk;
}

}  // namespace kq
