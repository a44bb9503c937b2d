// Away from Windows there is no cabinet library: a small reader of cabinet
// directories (the CFHEADER and the CFFILE records; folders and data are
// never needed for listing) stands in for the four FDI calls.  It reads only
// through the callbacks it was created with, as the library does.
#include "archive/AbFciFdi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace kq {

namespace {

// The state behind an FDI handle: the caller's callbacks, kept so that every open, read, seek and
// close goes through them, and the error record to fill; no write callback is kept, since listing
// writes nothing.
struct TFdiContext {
    TAbFnAlloc alloc;
    TAbFnFree free;
    TAbFnOpen open;
    TAbFnRead read;
    TAbFnClose close;
    TAbFnSeek seek;
    TAbErf* erf;
};

// Bits of the header's flags word: the first two say a previous or next cabinet's name and disk
// follow the fixed header, the third that a four-byte reserve block and a reserved area come
// first.
constexpr uint16_t FlagPrevCabinet = 0x0001;
constexpr uint16_t FlagNextCabinet = 0x0002;
constexpr uint16_t FlagReservePresent = 0x0004;
// iFolder values of files continued from the previous cabinet.
constexpr uint16_t ContinuedFromPrev = 0xFFFD;
constexpr uint16_t ContinuedPrevAndNext = 0xFFFF;
// Longest name ReadText takes: 256 bytes and then the zero pass, while a 257th byte before the
// zero fails the read.
constexpr size_t MaxName = 256;

// Cabinet fields are little-endian; these build them byte by byte, whatever the host's order.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool ReadExact(TFdiContext& fdi, intptr_t hf, void* buffer, unsigned count) {
    return fdi.read(hf, buffer, count) == count;
}

bool ReadText(TFdiContext& fdi, intptr_t hf, std::string& text) {
    text.clear();
    for (;;) {
        char c = 0;
        if (!ReadExact(fdi, hf, &c, 1)) return false;
        if (c == 0) return true;
        if (text.size() >= MaxName) return false;
        text += c;
    }
}

// The CFHEADER as read: what FDIIsCabinet returns, the offset of the first CFFILE record, the raw
// flags and, only where the flags announce them, the neighbouring cabinets' names.
struct THeader {
    TAbFdiCabinetInfo info{};
    uint32_t firstFile = 0;
    uint16_t flags = 0;
    std::string prevCabinet, prevDisk, nextCabinet, nextDisk;
};

// The fixed header and the optional parts behind it, from the file's start.
bool ReadHeader(TFdiContext& fdi, intptr_t hf, THeader& header) {
    uint8_t fixed[36];
    if (fdi.seek(hf, 0, SEEK_SET) != 0 || !ReadExact(fdi, hf, fixed, sizeof fixed)) return false;
    // Rejects a file lacking the MSCF signature, or whose bytes 24 and 25 are not 3 and 1.
    if (std::memcmp(fixed, "MSCF", 4) != 0 || fixed[25] != 1 || fixed[24] != 3) return false;
    header.info.cbCabinet = static_cast<int32_t>(Le32(fixed + 8));
    header.firstFile = Le32(fixed + 16);
    header.info.cFolders = Le16(fixed + 26);
    header.info.cFiles = Le16(fixed + 28);
    header.flags = Le16(fixed + 30);
    header.info.setID = Le16(fixed + 32);
    header.info.iCabinet = Le16(fixed + 34);
    header.info.hasprev = (header.flags & FlagPrevCabinet) != 0;
    header.info.hasnext = (header.flags & FlagNextCabinet) != 0;
    header.info.fReserve = (header.flags & FlagReservePresent) != 0;
    // The reserve block's first two bytes give how many header-reserve bytes to skip; its other
    // two are not needed.
    if (header.info.fReserve) {
        uint8_t reserve[4];
        if (!ReadExact(fdi, hf, reserve, 4)) return false;
        if (fdi.seek(hf, Le16(reserve), SEEK_CUR) < 0) return false;
    }
    if (header.info.hasprev && !(ReadText(fdi, hf, header.prevCabinet) && ReadText(fdi, hf, header.prevDisk)))
        return false;
    if (header.info.hasnext && !(ReadText(fdi, hf, header.nextCabinet) && ReadText(fdi, hf, header.nextDisk)))
        return false;
    return true;
}

void SetError(TFdiContext& fdi, int oper) {
    if (!fdi.erf) return;
    fdi.erf->erfOper = oper;
    fdi.erf->erfType = 0;
    fdi.erf->fError = 1;
}

}  // namespace

// Nothing to load: the reader in this file is built in.
void AbBindCabinetLibrary() {}

// Reports the single load a bound library would show.
int AbCabinetLibraryLoads() { return 1; }

TAbHfdi AbFDICreate(TAbFnAlloc alloc, TAbFnFree free, TAbFnOpen open, TAbFnRead read, TAbFnWrite, TAbFnClose close,
                    TAbFnSeek seek, int, TAbErf* erf) {
    // The context lives in memory from the caller's alloc and goes back through its free in
    // AbFDIDestroy; the write callback and the CPU type are dropped.
    void* block = alloc(sizeof(TFdiContext));
    if (!block) return nullptr;
    auto* fdi = static_cast<TFdiContext*>(block);
    *fdi = TFdiContext{alloc, free, open, read, close, seek, erf};
    return fdi;
}

bool AbFDIIsCabinet(TAbHfdi hfdi, intptr_t hf, TAbFdiCabinetInfo* info) {
    auto& fdi = *static_cast<TFdiContext*>(hfdi);
    THeader header;
    // Any failure to read, a cut-off header included, is recorded as not a cabinet.
    if (!ReadHeader(fdi, hf, header)) {
        SetError(fdi, 2);  // not a cabinet
        return false;
    }
    *info = header.info;
    return true;
}

bool AbFDICopy(TAbHfdi hfdi, char* cabinetName, char* cabinetPath, int, TAbFnFdiNotify notify, void*, void* user) {
    auto& fdi = *static_cast<TFdiContext*>(hfdi);
    // No separator is added: cabinetPath must end with its own delimiter, or be empty for a bare
    // name.
    std::string path = std::string(cabinetPath) + cabinetName;
    const intptr_t hf = fdi.open(&path[0], O_RDONLY, 0);
    // A handle of 0 counts as a failure too; AbCabOpenFile never gives 0 for a file it opened.
    if (hf <= 0) {
        SetError(fdi, 1);
        return false;
    }
    THeader header;
    bool ok = ReadHeader(fdi, hf, header);
    if (ok) {
        TAbFdiNotification note{};
        note.psz1 = &header.nextCabinet[0];
        note.psz2 = &header.nextDisk[0];
        note.psz3 = cabinetPath;
        note.pv = user;
        note.setID = header.info.setID;
        note.iCabinet = header.info.iCabinet;
        ok = notify(fdintCABINET_INFO, &note) != -1;
    }
    // The seek returns the new position, so it must equal the CFFILE offset; an earlier failure
    // skips it.
    ok = ok && fdi.seek(hf, static_cast<long>(header.firstFile), SEEK_SET) == static_cast<long>(header.firstFile);
    for (unsigned i = 0; ok && i < header.info.cFiles; ++i) {
        uint8_t record[16];
        std::string name;
        ok = ReadExact(fdi, hf, record, sizeof record) && ReadText(fdi, hf, name);
        if (!ok) break;
        const uint16_t folder = Le16(record + 8);
        TAbFdiNotification note{};
        note.cb = static_cast<int32_t>(Le32(record));
        note.psz1 = &name[0];
        note.pv = user;
        note.iFolder = folder;
        note.date = Le16(record + 10);
        note.time = Le16(record + 12);
        note.attribs = Le16(record + 14);
        note.setID = header.info.setID;
        note.iCabinet = header.info.iCabinet;
        // Only files continued from an earlier cabinet come as fdintPARTIAL_FILE; all others,
        // those continued into the next included, come as fdintCOPY_FILE, and no
        // fdintCLOSE_FILE_INFO follows.
        const bool partial = folder == ContinuedFromPrev || folder == ContinuedPrevAndNext;
        // An answer of 0 copies nothing; -1 aborts.
        ok = notify(partial ? fdintPARTIAL_FILE : fdintCOPY_FILE, &note) != -1;
    }
    fdi.close(hf);
    // A read failure and an abort by notify are both recorded as a corrupt cabinet; the file
    // opened above is closed either way.
    if (!ok) SetError(fdi, 4);  // corrupt cabinet
    return ok;
}

bool AbFDIDestroy(TAbHfdi hfdi) {
    auto* fdi = static_cast<TFdiContext*>(hfdi);
    // The free callback is read out of the block before that block is released.
    const TAbFnFree release = fdi->free;
    release(fdi);
    return true;
}

// Only the low two mode bits count; the share bits have no counterpart here, and a mode of 3 opens
// for reading.
intptr_t AbCabOpenFile(const char* name, int mode) {
    const int access = (mode & 3) == 1 ? O_WRONLY : (mode & 3) == 2 ? O_RDWR : O_RDONLY;
    const int fd = ::open(name, access);
    // Handles of 0 count as failures to the callers, as on Windows.
    return fd < 0 ? -1 : static_cast<intptr_t>(fd) + 1;
}

unsigned int AbCabReadFile(intptr_t handle, void* buffer, unsigned int count) {
    // A failed read gives the all-ones value, which ReadExact takes as a short read.
    const ssize_t n = ::read(static_cast<int>(handle - 1), buffer, count);
    return n < 0 ? static_cast<unsigned int>(-1) : static_cast<unsigned int>(n);
}

unsigned int AbCabWriteFile(intptr_t handle, const void* buffer, unsigned int count) {
    const ssize_t n = ::write(static_cast<int>(handle - 1), buffer, count);
    return n < 0 ? static_cast<unsigned int>(-1) : static_cast<unsigned int>(n);
}

int AbCabCloseFile(intptr_t handle) { return ::close(static_cast<int>(handle - 1)); }

long AbCabSeekFile(intptr_t handle, long offset, int origin) {
    return static_cast<long>(::lseek(static_cast<int>(handle - 1), offset, origin));
}

}  // namespace kq
