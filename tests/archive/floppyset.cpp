// Test helper: spanned ZIP sets on a removable drive under Wine.
//
//     floppyset write ARCHIVE SIZE FOLDER NAME... --disks=D1;D2;... [--no-events]
//     floppyset read ARCHIVE OUTFOLDER --disks=D1;D2;... [--no-events] [--once]
//     floppyset answer --disks=D1;D2;... PROGRAM ARGUMENT...
//     floppyset remove LETTER
//
// A "disk" is a host folder (a Unix path); putting it in the drive points the
// archive's drive letter at it through Wine's mount manager, which keeps the
// drive's type (removable) as the test declared it.  The first disk is put in
// before anything else.
//
// write adds the named files of FOLDER to a new archive with SIZE as its
// volume size and saves it; each blank disk asked for is the next one of the
// list.  read loads the set and extracts every entry into OUTFOLDER (back to
// front, then front to back, so the disks are asked for in both directions)
// and tests it, or with --once extracts front to back only; the disks of the
// list are the set's disks in order, the last one the last disk.  Each event
// prints "EVENT ...".  With --no-events no event is assigned, so the engine
// shows its default boxes instead.
//
// answer starts PROGRAM (with its output on ours) and answers its "Insert
// floppy" boxes as the events would: it prints "BOX: text", puts the asked-for
// disk in and presses OK (Cancel when the list has no such disk).  Under Wine
// without a window manager a box takes two seconds to go away, so the tests
// keep the boxes few.  Its exit
// code is the program's, 3 when the program does not end within a minute.
// remove takes the drive letter away again.
#include <windows.h>
#include <winioctl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../WindowDriving.h"
#include "archive/AbExcept.h"
#include "archive/AbUnzPrc.h"
#include "archive/AbZipPrc.h"
#include "archive/AbZipTyp.h"
#include "rtl/FileSys.h"

using namespace kq;

namespace {

// Wine's mount manager: the control that points a drive letter at a Unix
// folder with a drive type, as its configuration tool does.
struct TUnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};
constexpr DWORD DefineUnixDrive = CTL_CODE(0x6d, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

bool SendToMountManager(TUnixDrive& drive, DWORD size) {
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) return false;
    drive.size = size;
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(manager, DefineUnixDrive, &drive, size, nullptr, 0, &returned, nullptr);
    CloseHandle(manager);
    return done != 0;
}

bool PutDiskIn(char letter, const std::string& unixFolder) {
    std::vector<char> request(sizeof(TUnixDrive) + unixFolder.size() + 1, '\0');
    auto* drive = reinterpret_cast<TUnixDrive*>(request.data());
    drive->type = DRIVE_REMOVABLE;
    drive->letter = static_cast<WCHAR>(letter | 0x20);
    drive->mountPointOffset = sizeof(TUnixDrive);
    std::memcpy(request.data() + sizeof(TUnixDrive), unixFolder.c_str(), unixFolder.size());
    return SendToMountManager(*drive, static_cast<DWORD>(request.size()));
}

bool RemoveDrive(char letter) {
    TUnixDrive drive{};
    drive.type = DRIVE_NO_ROOT_DIR;
    drive.letter = static_cast<WCHAR>(letter | 0x20);
    return SendToMountManager(drive, sizeof drive);
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(';', start), list.size());
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The disks of a test and the one in the drive.
class TDiskChanger {
public:
    TDiskChanger(char letter, std::vector<std::string> disks) : letter_(letter), disks_(std::move(disks)) {}
    bool First() { return Put(0); }
    bool NextBlank() { return Put(++blank_); }
    bool Nth(int number) { return number >= 1 && Put(static_cast<size_t>(number - 1)); }
    bool Last() { return !disks_.empty() && Put(disks_.size() - 1); }

private:
    bool Put(size_t index) { return index < disks_.size() && PutDiskIn(letter_, disks_[index]); }
    char letter_;
    std::vector<std::string> disks_;
    size_t blank_ = 0;
};

struct TArgs {
    std::vector<std::string> positional;
    std::vector<std::string> disks;
    bool events = true;
    bool once = false;
};

// The options and arguments; with onlyLeading (answer), the options end at
// the first argument, and everything from there on is the program's.
TArgs ParseArgs(int argc, char** argv, int from, bool onlyLeading) {
    TArgs args;
    for (int i = from; i < argc; ++i) {
        const std::string a = argv[i];
        const bool optionsOver = onlyLeading && !args.positional.empty();
        if (!optionsOver && a.rfind("--disks=", 0) == 0) args.disks = Split(a.substr(8));
        else if (!optionsOver && a == "--no-events") args.events = false;
        else if (!optionsOver && a == "--once") args.once = true;
        else args.positional.push_back(a);
    }
    return args;
}

void Say(const char* format, ...) {
    va_list list;
    va_start(list, format);
    std::vfprintf(stdout, format, list);
    va_end(list);
    std::fflush(stdout);
}

void FillHooks(TAbZipArchive& archive) {
    archive.ExtractHook = ExtractZipItemToFile;
    archive.ExtractToStreamHook = ExtractZipItemToStream;
    archive.TestHook = TestZipItem;
    archive.InsertHook = ZipItemFromFile;
    archive.InsertFromStreamHook = ZipItemFromStream;
}

void AssignEvents(TAbZipArchive& archive, TDiskChanger& changer) {
    archive.OnRequestBlankDisk = [&changer](TAbArchive*, bool& abort) {
        Say("EVENT blank\n");
        abort = !changer.NextBlank();
    };
    archive.OnRequestNthDisk = [&changer](TAbArchive*, uint8_t number, bool& abort) {
        Say("EVENT nth %d\n", number);
        abort = !changer.Nth(number);
    };
    archive.OnRequestLastDisk = [&changer](TAbArchive*, bool& abort) {
        Say("EVENT last\n");
        abort = !changer.Last();
    };
}

int Write(const TArgs& args, TDiskChanger& changer) {
    if (args.positional.size() < 4) return 2;
    TAbZipArchive archive(args.positional[0], fmCreate);
    FillHooks(archive);
    if (args.events) AssignEvents(archive, changer);
    archive.Load();
    archive.SetBaseDirectory(args.positional[2]);
    archive.SetSpanningThreshold(std::atoi(args.positional[1].c_str()));
    std::string names;
    for (size_t i = 3; i < args.positional.size(); ++i) names += (names.empty() ? "" : ";") + args.positional[i];
    archive.AddFilesMatching(names, "", "", faAnyFile);
    archive.Save();
    Say("SAVED spanned=%d\n", archive.Spanned ? 1 : 0);
    return 0;
}

int Read(const TArgs& args, TDiskChanger& changer) {
    if (args.positional.size() < 2) return 2;
    TAbZipArchive archive(args.positional[0], fmOpenRead | fmShareDenyWrite);
    FillHooks(archive);
    if (args.events) AssignEvents(archive, changer);
    archive.Load();
    Say("LOADED entries=%d spanned=%d\n", archive.Count(), archive.Spanned ? 1 : 0);
    std::vector<int> order;
    if (!args.once)
        for (int i = archive.Count(); i-- > 0;) order.push_back(i);
    for (int i = 0; i < archive.Count(); ++i) order.push_back(i);
    for (int i : order) {
        TMemoryStream data;
        archive.ExtractItemToStream(i, data);
        std::ofstream out(args.positional[1] + "\\" + archive.ItemTable->ItemAt(i)->StoredName(),
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.Memory()), static_cast<std::streamsize>(data.Size()));
    }
    if (!args.once) {
        for (int i = 0; i < archive.Count(); ++i) archive.ItemTable->ItemAt(i)->Marked = true;
        archive.TestMarkedItems();
    }
    Say("EXTRACTED\n");
    return 0;
}

// --- the box driver ----------------------------------------------------------

HWND ButtonOf(HWND box, const char* caption) {
    for (HWND w : kqtest::Children(box))
        if (_stricmp(kqtest::ClassOf(w).c_str(), "Button") == 0 && kqtest::TextOf(w) == caption) return w;
    return nullptr;
}

// Puts in the disk the box asks for; false when there is none.
bool ServeBox(const std::string& text, TDiskChanger& changer) {
    if (text == "Insert a blank floppy disk") return changer.NextBlank();
    if (text == "Insert the last disk in the spanned disk set") return changer.Last();
    int number = 0;
    if (std::sscanf(text.c_str(), "Insert disk number %d of the spanned disk set", &number) == 1)
        return changer.Nth(number);
    return false;
}

int Answer(const TArgs& args, TDiskChanger& changer) {
    if (args.positional.empty()) return 2;
    std::string commandLine;
    for (const std::string& a : args.positional) commandLine += (commandLine.empty() ? "\"" : " \"") + a + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        Say("CANNOT START %s\n", commandLine.c_str());
        return 2;
    }
    std::map<HWND, bool> answered;
    const DWORD deadline = GetTickCount() + 60000;
    while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        if (static_cast<LONG>(deadline - GetTickCount()) <= 0) {
            Say("TIMED OUT\n");
            TerminateProcess(process.hProcess, 3);
            return 3;
        }
        for (HWND w : kqtest::TopWindowsOf(process.dwProcessId)) {
            if (answered[w] || kqtest::ClassOf(w) != "#32770" || kqtest::TextOf(w) != "Insert floppy") continue;
            const std::string text = kqtest::BoxText(w);
            HWND ok = ButtonOf(w, "OK");
            HWND cancel = ButtonOf(w, "Cancel");
            if (text.empty() || !ok || !cancel) continue;  // still being built
            Say("BOX: %s\n", text.c_str());
            HWND button = ServeBox(text, changer) ? ok : cancel;
            kqtest::Press(button);
            answered[w] = true;
        }
        // A handle may be reused by a later box once this one is gone.
        for (auto it = answered.begin(); it != answered.end();) it = IsWindow(it->first) ? std::next(it) : answered.erase(it);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    const TArgs args = ParseArgs(argc, argv, 2, command == "answer");
    if (command == "remove") return args.positional.empty() || !RemoveDrive(args.positional[0][0]) ? 1 : 0;
    // The archive's path names the drive: the first argument, or the
    // program's third one for answer (PROGRAM write|read ARCHIVE ...).
    const size_t archiveArg = command == "answer" ? 2 : 0;
    const char letter = args.positional.size() > archiveArg ? args.positional[archiveArg][0] : 'R';
    TDiskChanger changer(letter, args.disks);
    if (command != "answer" && !changer.First()) {
        Say("CANNOT PUT THE FIRST DISK IN\n");
        return 2;
    }
    try {
        if (command == "write") return Write(args, changer);
        if (command == "read") return Read(args, changer);
        if (command == "answer") return Answer(args, changer);
    } catch (const EAbException& e) {
        Say("ERROR %d %s\n", static_cast<int>(e.ErrorCode), e.what());
        return 1;
    } catch (const std::exception& e) {
        Say("ERROR - %s\n", e.what());
        return 1;
    }
    return 2;
}
