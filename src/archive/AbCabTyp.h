// The cabinet check: a cabinet file is listed through the FDI functions of the
// system's cabinet library (AbFciFdi) by TAbCabArchive, and IsCabinetFile
// tells the type probe whether the listing worked.  Cabinets are only
// recognised: nothing extracts from or writes one, so the operations that
// would raise EAbUnhandledType.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/AbArcTyp.h"
#include "archive/AbFciFdi.h"

namespace kq {

// One file of the cabinet; partial when it begins in an earlier cabinet.
class TAbCabItem : public TAbArchiveItem {
public:
    bool PartialFile = false;
};

class TAbCabArchive : public TAbArchive {
public:
    // The archive opens no stream: the library reads the file itself.  Both
    // the file's name and its folder must fit 255 characters.
    TAbCabArchive(const std::string& fileName, uint16_t mode);
    // Destroys the FDI context (once) and reports 0 as archive progress.
    ~TAbCabArchive() override;

    std::unique_ptr<TAbArchiveItem> NewItem(const std::string& fileName) override;
    void ExtractItemToFile(int index, const std::string& newName) override;
    void ExtractItemToStream(int index, TStream& stream) override;
    // Lists the cabinet.  EAbFDICreateError without an FDI context,
    // EAbReadError when the file does not open, EAbInvalidCabFile when it is
    // no cabinet, EAbFDICopyError when the library cannot list it.
    void ReadArchive() override;
    void WriteArchive() override;
    void TestItem(int index) override;
    void AddItem(std::unique_ptr<TAbArchiveItem> item) override;
    // Values of 0 and below are kept as 0.
    void SetSpanningThreshold(int32_t value) override;

    // What the library told about the cabinet.
    TAbFdiCabinetInfo CabinetInfo{};
    uint16_t SetID = 0;
    uint16_t CabinetNumber = 0;
    std::string NextCabinet;
    std::string NextDisk;

    // Called by the enumeration callback for each notification.
    intptr_t Notify(TAbFdiNotificationType type, const TAbFdiNotification& note);

private:
    void DestroyContext();

    char cabName_[256] = {};
    char cabPath_[256] = {};
    TAbHfdi fdiContext_ = nullptr;
    TAbErf fdiError_{};
};

// akCabinet (7) when the file lists as a cabinet, akUnknown (0) when the
// library has no FDI context to offer; other failures are raised.
int IsCabinetFile(const std::string& fileName);

}  // namespace kq
