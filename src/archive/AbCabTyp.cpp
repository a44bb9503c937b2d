/*
 * Lists a cabinet's files through the FDI library without extracting any. The constructor splits
 * the expanded file name into fixed folder and name buffers. ReadArchive then makes an FDI context
 * with the C callbacks below, checks that the file is a cabinet, and lets AbFDICopy enumerate it.
 * Each notification reaches Notify through CabNotify, which records the cabinet's facts and adds
 * one TAbCabItem per file. The context stays in fdiContext_ until a failure in ReadArchive or the
 * destructor frees it; DestroyContext makes a second free harmless.
 */
#include "archive/AbCabTyp.h"

#include <cstdlib>
#include <cstring>

#include "archive/AbExcept.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

// The callbacks the library reads the cabinet through.
extern "C" {
// A request for zero bytes returns null without calling malloc.
void* CabAlloc(unsigned long size) { return size > 0 ? std::malloc(size) : nullptr; }
void CabFree(void* block) { std::free(block); }
// The permission mode serves as the access mode of the old-style open; the
// library asks only to read.
intptr_t CabOpen(char* name, int, int mode) { return AbCabOpenFile(name, mode); }
unsigned int CabRead(intptr_t handle, void* buffer, unsigned int count) { return AbCabReadFile(handle, buffer, count); }
unsigned int CabWrite(intptr_t handle, void* buffer, unsigned int count) {
    return AbCabWriteFile(handle, buffer, count);
}
int CabClose(intptr_t handle) { return AbCabCloseFile(handle); }
long CabSeek(intptr_t handle, long offset, int origin) { return AbCabSeekFile(handle, offset, origin); }

// pv carries the archive that ReadArchive passed to AbFDICopy as its last argument, so each
// notification reaches that archive's Notify.
intptr_t CabNotify(TAbFdiNotificationType type, TAbFdiNotification* note) {
    return static_cast<TAbCabArchive*>(note->pv)->Notify(type, *note);
}
}

constexpr int OpenReadShared = 0x0000 | 0x0040;  // read access, others may read and write

// A text of up to 255 characters fits with its terminator: 255 characters fill indices 0 to 254
// and the NUL goes at 255. One character more raises EAbReadError.
void CopyLimited(char (&target)[256], const std::string& text) {
    if (text.size() > 255) throw EAbReadError();
    std::memcpy(target, text.data(), text.size());
    target[text.size()] = '\0';
}

}  // namespace

TAbCabArchive::TAbCabArchive(const std::string& fileName, uint16_t mode) : TAbArchive(nullptr, fileName, mode) {
    std::string full = ExpandFileName(fileName);
    std::string folder = ExtractFilePath(full);
    // The library joins folder and name as they are: the folder must end
    // with its separator.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += PathSeparator();
    CopyLimited(cabName_, ExtractFileName(full));
    CopyLimited(cabPath_, folder);
    SetSpanningThreshold(0);
}

TAbCabArchive::~TAbCabArchive() {
    DestroyContext();
    bool ignored = false;
    DoArchiveProgress(0, ignored);
}

void TAbCabArchive::DestroyContext() {
    if (!fdiContext_) return;
    AbFDIDestroy(fdiContext_);
    fdiContext_ = nullptr;
}

void TAbCabArchive::SetSpanningThreshold(int32_t value) { spanningThreshold_ = value > 0 ? value : 0; }

std::unique_ptr<TAbArchiveItem> TAbCabArchive::NewItem(const std::string&) { throw EAbUnhandledType(); }
void TAbCabArchive::ExtractItemToFile(int, const std::string&) { throw EAbUnhandledType(); }
void TAbCabArchive::ExtractItemToStream(int, TStream&) { throw EAbUnhandledType(); }
void TAbCabArchive::WriteArchive() {}
void TAbCabArchive::TestItem(int) { throw EAbUnhandledType(); }
void TAbCabArchive::AddItem(std::unique_ptr<TAbArchiveItem>) { throw EAbUnhandledType(); }

intptr_t TAbCabArchive::Notify(TAbFdiNotificationType type, const TAbFdiNotification& note) {
    switch (type) {
        case fdintCABINET_INFO:
            SetID = note.setID;
            CabinetNumber = note.iCabinet;
            // An empty text stands for a null name from the library.
            NextCabinet = note.psz1 ? note.psz1 : "";
            NextDisk = note.psz2 ? note.psz2 : "";
            return 0;
        case fdintPARTIAL_FILE:
        // Files that start in an earlier cabinet are listed too, with PartialFile set, so every
        // file the cabinet names gets an item.
        case fdintCOPY_FILE: {
            auto item = std::make_unique<TAbCabItem>();
            item->SetStoredName(note.psz1 ? note.psz1 : "");
            item->SetUncompressedSize(note.cb);
            item->SetLastModFileDate(note.date);
            item->SetLastModFileTime(note.time);
            item->SetExternalFileAttributes(note.attribs);
            item->SetEncrypted(false);
            item->PartialFile = type == fdintPARTIAL_FILE;
            ItemTable->Add(std::move(item));
            return 0;  // copy nothing
        }
        default:
            return 1;
    }
}

void TAbCabArchive::ReadArchive() {
    fdiContext_ = AbFDICreate(CabAlloc, CabFree, CabOpen, CabRead, CabWrite, CabClose, CabSeek, AbCpuUnknown,
                              &fdiError_);
    if (!fdiContext_) throw EAbFDICreateError();
    const std::string path = std::string(cabPath_) + cabName_;
    const intptr_t handle = AbCabOpenFile(path.c_str(), OpenReadShared);
    if (handle <= 0) throw EAbReadError();
    // The probe handle is closed before enumerating because AbFDICopy opens the cabinet itself, by
    // name and folder, through CabOpen.
    const bool isCabinet = AbFDIIsCabinet(fdiContext_, handle, &CabinetInfo);
    AbCabCloseFile(handle);
    // The context is freed before raising, so a failed load holds no FDI context.
    if (!isCabinet) {
        DestroyContext();
        throw EAbInvalidCabFile();
    }
    if (!AbFDICopy(fdiContext_, cabName_, cabPath_, 0, CabNotify, nullptr, this)) {
        DestroyContext();
        throw EAbFDICopyError();
    }
    bool ignored = false;
    // Progress goes straight to 100 once enumeration ends; no values in between are reported.
    DoArchiveProgress(100, ignored);
}

int IsCabinetFile(const std::string& fileName) {
    TAbCabArchive archive(fileName, fmOpenRead | fmShareDenyNone);
    try {
        archive.Load();
    } catch (const EAbFDICreateError&) {
        return 0;
    }
    // 7 is akCabinet, the value the type probe expects for a cabinet.
    return 7;
}

}  // namespace kq
