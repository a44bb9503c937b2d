// The binding to the system's cabinet library: its FDI (decompression) and
// FCI (compression) entry points, looked up by name once per run, and the
// old-style file calls the FDI callbacks are built on.  The types mirror the
// library's C declarations, so the portable code needs no system header.
//
// On Windows the library is cabinet.dll, loaded at run time.  Elsewhere there
// is no such library; a small reader of cabinet directories stands in for the
// four FDI calls, so that the portable code and its tests run the same way.
// Only listing is needed: nothing ever extracts from or writes a cabinet.
#pragma once

#include <cstdint>

namespace kq {

#if defined(_WIN32) && !defined(_WIN64)
#pragma pack(push, 4)
#endif

// The library's error record.
struct TAbErf {
    int erfOper;
    int erfType;
    int fError;
};

struct TAbFdiCabinetInfo {
    int32_t cbCabinet;
    uint16_t cFolders;
    uint16_t cFiles;
    uint16_t setID;
    uint16_t iCabinet;
    int fReserve;
    int hasprev;
    int hasnext;
};

struct TAbFdiNotification {
    int32_t cb;
    char* psz1;
    char* psz2;
    char* psz3;
    void* pv;
    intptr_t hf;
    uint16_t date;
    uint16_t time;
    uint16_t attribs;
    uint16_t setID;
    uint16_t iCabinet;
    uint16_t iFolder;
    int fdie;
};

#if defined(_WIN32) && !defined(_WIN64)
#pragma pack(pop)
#endif

enum TAbFdiNotificationType : int {
    fdintCABINET_INFO = 0,
    fdintPARTIAL_FILE = 1,
    fdintCOPY_FILE = 2,
    fdintCLOSE_FILE_INFO = 3,
    fdintNEXT_CABINET = 4,
    fdintENUMERATE = 5,
};

constexpr int AbCpuUnknown = -1;

// Callbacks, in the library's cdecl convention (the default of every
// toolchain this builds with).
extern "C" {
using TAbFnAlloc = void* (*)(unsigned long cb);
using TAbFnFree = void (*)(void* pv);
using TAbFnOpen = intptr_t (*)(char* pszFile, int oflag, int pmode);
using TAbFnRead = unsigned int (*)(intptr_t hf, void* pv, unsigned int cb);
using TAbFnWrite = unsigned int (*)(intptr_t hf, void* pv, unsigned int cb);
using TAbFnClose = int (*)(intptr_t hf);
using TAbFnSeek = long (*)(intptr_t hf, long dist, int seektype);
using TAbFnFdiNotify = intptr_t (*)(TAbFdiNotificationType fdint, TAbFdiNotification* pfdin);
}

using TAbHfdi = void*;

// Loads the library and looks up its nine entry points, the first time only;
// EAbNoCabinetDll when it cannot be loaded.  Every wrapper below binds first.
void AbBindCabinetLibrary();
// How often the library was loaded in this run (once at most).
int AbCabinetLibraryLoads();

// The FDI calls.  An entry point the library lacks gives 0 (no context,
// false) without calling anything.
TAbHfdi AbFDICreate(TAbFnAlloc alloc, TAbFnFree free, TAbFnOpen open, TAbFnRead read, TAbFnWrite write,
                    TAbFnClose close, TAbFnSeek seek, int cpuType, TAbErf* erf);
bool AbFDIIsCabinet(TAbHfdi hfdi, intptr_t hf, TAbFdiCabinetInfo* info);
bool AbFDICopy(TAbHfdi hfdi, char* cabinetName, char* cabinetPath, int flags, TAbFnFdiNotify notify, void* decrypt,
               void* user);
bool AbFDIDestroy(TAbHfdi hfdi);

// Old-style file calls with the system's open modes (0 read, 1 write,
// 2 read-write, or'ed with the share bits 0x10 to 0x40); an open that fails
// gives -1.
intptr_t AbCabOpenFile(const char* name, int mode);
unsigned int AbCabReadFile(intptr_t handle, void* buffer, unsigned int count);
unsigned int AbCabWriteFile(intptr_t handle, const void* buffer, unsigned int count);
int AbCabCloseFile(intptr_t handle);
long AbCabSeekFile(intptr_t handle, long offset, int origin);

}  // namespace kq
