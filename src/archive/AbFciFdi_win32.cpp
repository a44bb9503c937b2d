// The cabinet library of Windows, cabinet.dll, bound at run time.
#include "archive/AbFciFdi.h"

#include <windows.h>
#include <fdi.h>

#include <cstddef>

#include "archive/AbExcept.h"

namespace kq {

// The mirrored types must be the library's own, field for field.
static_assert(sizeof(TAbErf) == sizeof(ERF), "ERF");
static_assert(sizeof(TAbFdiCabinetInfo) == sizeof(FDICABINETINFO), "FDICABINETINFO");
static_assert(sizeof(TAbFdiNotification) == sizeof(FDINOTIFICATION), "FDINOTIFICATION");
// Field offsets behind the pointer and short fields are checked as well as sizes, so a difference
// in padding or packing shows at compile time.
static_assert(offsetof(TAbFdiNotification, hf) == offsetof(FDINOTIFICATION, hf), "FDINOTIFICATION.hf");
static_assert(offsetof(TAbFdiNotification, fdie) == offsetof(FDINOTIFICATION, fdie), "FDINOTIFICATION.fdie");
static_assert(offsetof(TAbFdiCabinetInfo, hasnext) == offsetof(FDICABINETINFO, hasnext), "FDICABINETINFO.hasnext");

namespace {

using TFdiCreate = void*(__cdecl*)(TAbFnAlloc, TAbFnFree, TAbFnOpen, TAbFnRead, TAbFnWrite, TAbFnClose, TAbFnSeek,
                                    int, TAbErf*);
using TFdiIsCabinet = BOOL(__cdecl*)(void*, INT_PTR, TAbFdiCabinetInfo*);
using TFdiCopy = BOOL(__cdecl*)(void*, char*, char*, int, TAbFnFdiNotify, void*, void*);
using TFdiDestroy = BOOL(__cdecl*)(void*);

// Shared by every wrapper: the module, whether binding finished, and how many times the library
// was loaded.
struct TCabinetLibrary {
    HMODULE module = nullptr;
    bool bound = false;
    int loads = 0;
    // The nine entry points; the FCI ones serve only the writing of
    // cabinets, which nothing here does, and stay unused.
    FARPROC entries[9] = {};
};

// Order matters: the first four indices are the ones the enum below names.
const char* const EntryNames[9] = {"FDICreate",       "FDIIsCabinet",   "FDICopy",
                                   "FDIDestroy",      "FCICreate",      "FCIAddFile",
                                   "FCIFlushCabinet", "FCIFlushFolder", "FCIDestroy"};
enum { eFDICreate, eFDIIsCabinet, eFDICopy, eFDIDestroy };

// A function-local static, made on first use, so no wrapper depends on the order in which globals
// are built.
TCabinetLibrary& Library() {
    static TCabinetLibrary library;
    return library;
}

template <class T>
T Entry(int index) {
    AbBindCabinetLibrary();
    return reinterpret_cast<T>(reinterpret_cast<void*>(Library().entries[index]));
}

}  // namespace

void AbBindCabinetLibrary() {
    TCabinetLibrary& library = Library();
    // bound is set only after a successful load, so a load that raised is tried again on the next
    // call.
    if (library.bound) return;
    // Stays loaded until the program ends.
    library.module = LoadLibraryA("cabinet.dll");
    if (!library.module) throw EAbNoCabinetDll();
    ++library.loads;
    // A missing entry point stays null rather than failing the bind; its wrapper then gives 0.
    for (int i = 0; i < 9; ++i) library.entries[i] = GetProcAddress(library.module, EntryNames[i]);
    library.bound = true;
}

int AbCabinetLibraryLoads() { return Library().loads; }

TAbHfdi AbFDICreate(TAbFnAlloc alloc, TAbFnFree free, TAbFnOpen open, TAbFnRead read, TAbFnWrite write,
                    TAbFnClose close, TAbFnSeek seek, int cpuType, TAbErf* erf) {
    const auto create = Entry<TFdiCreate>(eFDICreate);
    // The handle comes from the library itself and must go back to AbFDIDestroy.
    return create ? create(alloc, free, open, read, write, close, seek, cpuType, erf) : nullptr;
}

bool AbFDIIsCabinet(TAbHfdi hfdi, intptr_t hf, TAbFdiCabinetInfo* info) {
    const auto isCabinet = Entry<TFdiIsCabinet>(eFDIIsCabinet);
    return isCabinet && isCabinet(hfdi, hf, info);
}

bool AbFDICopy(TAbHfdi hfdi, char* cabinetName, char* cabinetPath, int flags, TAbFnFdiNotify notify, void* decrypt,
               void* user) {
    const auto copy = Entry<TFdiCopy>(eFDICopy);
    return copy && copy(hfdi, cabinetName, cabinetPath, flags, notify, decrypt, user);
}

bool AbFDIDestroy(TAbHfdi hfdi) {
    const auto destroy = Entry<TFdiDestroy>(eFDIDestroy);
    return destroy && destroy(hfdi);
}

// HFILE_ERROR becomes -1, the failure value the header promises.
intptr_t AbCabOpenFile(const char* name, int mode) {
    const HFILE handle = _lopen(name, mode);
    return handle == HFILE_ERROR ? -1 : static_cast<intptr_t>(handle);
}

// The old file calls take the handle as an HFILE; the intptr_t carries it unchanged.
unsigned int AbCabReadFile(intptr_t handle, void* buffer, unsigned int count) {
    return _lread(static_cast<HFILE>(handle), buffer, count);
}

unsigned int AbCabWriteFile(intptr_t handle, const void* buffer, unsigned int count) {
    return _lwrite(static_cast<HFILE>(handle), static_cast<LPCCH>(buffer), count);
}

int AbCabCloseFile(intptr_t handle) { return _lclose(static_cast<HFILE>(handle)); }

long AbCabSeekFile(intptr_t handle, long offset, int origin) {
    return _llseek(static_cast<HFILE>(handle), offset, origin);
}

}  // namespace kq
