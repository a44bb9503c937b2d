// The ZIP side of the main window in this process: the two kits with their
// settings and meters, and the opening and closing of each page's archive
// from its path box.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "main/Jrmf.h"
#include "rtl/FileSys.h"

using namespace kq;

namespace {

std::unique_ptr<TForm1> MakeMainWindow() {
    auto form = std::make_unique<TForm1>(nullptr);
    form->SetCaption("Kestrum under test");
    form->IniFileName = kqtest::TempPath("ZipJobs.ini");
    return form;
}

}  // namespace

TEST(ZipKits, HaveThePagesSettingsAndMeters) {
    auto form = MakeMainWindow();
    for (TAbZipKit* kit : {form->ZCAbZipKit, form->ZEAbZipKit}) {
        ASSERT_NE(kit, nullptr);
        EXPECT_TRUE(kit->AutoSave());
        EXPECT_FALSE(kit->DOSMode());
        EXPECT_EQ(kit->StoreOptions(), soStripDrive | soRemoveDots | soRecurse | soReplace);
        EXPECT_EQ(kit->CurrentArchive(), nullptr);
    }
    EXPECT_EQ(form->ZCAbZipKit->ExtractOptions(), 0);
    EXPECT_EQ(form->ZEAbZipKit->ExtractOptions(), eoCreateDirs | eoRestorePath);
    ASSERT_NE(form->ZCAbZipKit->ItemProgressMeter(), nullptr);
    ASSERT_NE(form->ZEAbZipKit->ArchiveProgressMeter(), nullptr);
    form->ZCAbZipKit->ItemProgressMeter()->ShowProgress(40);
    EXPECT_EQ(form->ZCItemAbMeter->Progress(), 40);
    form->ZCAbZipKit->ItemProgressMeter()->ResetMeter();
    EXPECT_EQ(form->ZCItemAbMeter->Progress(), 0);
    form->ZEAbZipKit->ArchiveProgressMeter()->ShowProgress(250);
    EXPECT_EQ(form->ZEArchiveAbMeter->Progress(), 100);
    EXPECT_FALSE(form->CreateSfxArchive);
    EXPECT_FALSE(form->FreshenOnly);
}

TEST(ZipKits, OpenAndCloseFollowThePathBoxes) {
    auto form = MakeMainWindow();
    const std::string archive = kqtest::TempPath("kits-open-close.zip");
    RemoveFile(archive);
    form->ZCWhereComboBox->SetText(archive);
    form->OpenZipCompressArchive();  // a missing .zip starts a new archive
    ASSERT_NE(form->ZCAbZipKit->CurrentArchive(), nullptr);
    form->ZCWhereComboBox->SetText("something else");
    form->CloseZipCompressArchive();
    EXPECT_EQ(form->ZCAbZipKit->CurrentArchive(), nullptr);
    EXPECT_EQ(form->ZCWhereComboBox->Text(), archive);  // the box names the archive again

    form->ZEWhatComboBox->SetText(archive);
    form->OpenZipExpandArchive();
    EXPECT_NE(form->ZEAbZipKit->CurrentArchive(), nullptr);
    form->CloseZipExpandArchive();
    EXPECT_EQ(form->ZEAbZipKit->CurrentArchive(), nullptr);
    EXPECT_EQ(form->ZEWhatComboBox->Text(), archive);
    form->ZEWhatComboBox->SetText("");
    form->OpenZipExpandArchive();  // an empty box opens nothing
    EXPECT_EQ(form->ZEAbZipKit->CurrentArchive(), nullptr);
}
