// TRuriSocket on Windows: the Windows Sockets 1.1 library loaded at run time
// and bound by export ordinal (so the program has no static dependency on
// it), with a hidden window that receives the library's lookup and socket
// messages and the one-second timer.
#include <windows.h>
#include <winsock.h>

#include <cstring>

#include "mail/starsock.h"
#include "ui/Forms.h"

namespace kq {

namespace {

// The Windows Sockets 1.1 functions by ordinal: 1 to 23, 51 to 57, 101 to 116.
struct WinsockFunctions {
    // Filled by LoadLibraryByOrdinals, which leaves these slots unset when any ordinal fails to
    // bind. Every later call goes through them.
    int(PASCAL* closesocket)(SOCKET);
    int(PASCAL* connect)(SOCKET, const sockaddr*, int);
    u_short(PASCAL* htons)(u_short);
    unsigned long(PASCAL* inet_addr)(const char*);
    char*(PASCAL* inet_ntoa)(in_addr);
    int(PASCAL* recv)(SOCKET, char*, int, int);
    int(PASCAL* send)(SOCKET, const char*, int, int);
    SOCKET(PASCAL* socket)(int, int, int);
    int(PASCAL* gethostname)(char*, int);
    int(PASCAL* WSAAsyncSelect)(SOCKET, HWND, u_int, long);
    HANDLE(PASCAL* WSAAsyncGetHostByName)(HWND, u_int, const char*, char*, int);
    int(PASCAL* WSACancelAsyncRequest)(HANDLE);
    int(PASCAL* WSAGetLastError)();
    int(PASCAL* WSAStartup)(WORD, LPWSADATA);
    int(PASCAL* WSACleanup)();
};

// One component at a time holds the library here; all bind the same DLL.
WinsockFunctions ws{};
// Filled in by WSAStartup and not read after that.
WSADATA startupData;

template <class F>
void Take(FARPROC address, F& slot) {
    // Casting through void* converts the untyped export address to the slot's own function-pointer
    // type.
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(address));
}

const char kWindowClass[] = "TRuriSocketWindow";

LRESULT CALLBACK HiddenWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The component pointer is stored only after CreateWindowExA returns. Messages during creation
    // find it null and go to DefWindowProcA.
    auto* self = reinterpret_cast<TRuriSocket*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Messages reach SocketWndProc when they are the component's own, the timer or the
    // end-of-session query. Messages from kSockMsgEvent+1 up to 0x7FFF pass only while OwnerHook
    // is set.
    if (self && (msg == kSockMsgLookupDone || msg == kSockMsgEvent || msg == WM_TIMER || msg == WM_QUERYENDSESSION ||
                 (msg > kSockMsgEvent && msg < 0x8000 && self->OwnerHook))) {
        TSocketMessage m{msg, static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam), 0, true};
        self->SocketWndProc(m);
        // SocketWndProc never clears Handled, so every routed message returns its Result and skips
        // DefWindowProcA.
        if (m.Handled) return m.Result;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

void TRuriSocket::CreateWindowHandle() {
    // The class is registered once per process and shared by all components.
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = HiddenWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kWindowClass;
        RegisterClassA(&wc);
        registered = true;
    }
    // A zero-size popup with no parent is never shown. It exists only to receive posted messages
    // and timer messages.
    HWND hwnd = CreateWindowExA(0, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = hwnd;
}

void TRuriSocket::DestroyWindowHandle() {
    if (window_) DestroyWindow(static_cast<HWND>(window_));
    window_ = nullptr;
}

bool TRuriSocket::LoadLibraryByOrdinals(const std::string& name) {
    // A missing library must not bring up the system's error box.
    const UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(name.c_str());
    SetErrorMode(oldMode);
    // A null handle, or any value below 32, is taken as a failed load.
    if (reinterpret_cast<uintptr_t>(module) < 32) return false;
    library_ = module;
    static const int ordinals[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,
                                   17,  18,  19,  20,  21,  22,  23,  51,  52,  53,  54,  55,  56,  57,  101, 102,
                                   103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116};
    // Indexed by ordinal, so 117 slots cover ordinals 0 to 116.
    FARPROC bound[117] = {};
    // Each listed ordinal must resolve, or loading fails, even for those not used below.
    for (int ordinal : ordinals) {
        bound[ordinal] = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
        if (!bound[ordinal]) return false;  // the library stays mapped, unusable
    }
    Take(bound[3], ws.closesocket);
    Take(bound[4], ws.connect);
    Take(bound[9], ws.htons);
    Take(bound[10], ws.inet_addr);
    Take(bound[11], ws.inet_ntoa);
    Take(bound[16], ws.recv);
    Take(bound[19], ws.send);
    Take(bound[23], ws.socket);
    Take(bound[57], ws.gethostname);
    Take(bound[101], ws.WSAAsyncSelect);
    Take(bound[103], ws.WSAAsyncGetHostByName);
    Take(bound[108], ws.WSACancelAsyncRequest);
    Take(bound[111], ws.WSAGetLastError);
    Take(bound[115], ws.WSAStartup);
    Take(bound[116], ws.WSACleanup);
    return true;
}

void TRuriSocket::FreeLibraryHandle() {
    FreeLibrary(static_cast<HMODULE>(library_));
    library_ = nullptr;
}

// The requested version is 0x0101: major 1 in the low byte and minor 1 in the high byte, so 1.1.
bool TRuriSocket::CallStartup() { return ws.WSAStartup(0x0101, &startupData) == 0; }

void TRuriSocket::CallCleanup() { ws.WSACleanup(); }

bool TRuriSocket::CallSocket() {
    const SOCKET s = ws.socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return false;
    socket_ = static_cast<uintptr_t>(s);
    return true;
}

void TRuriSocket::CallCloseSocket() { ws.closesocket(static_cast<SOCKET>(socket_)); }

uint32_t TRuriSocket::CallInetAddr(const std::string& dotted) const {
    // Without the library, every text gives INADDR_NONE.
    return libraryLoaded_ ? static_cast<uint32_t>(ws.inet_addr(dotted.c_str())) : INADDR_NONE;
}

uint16_t TRuriSocket::CallHtons(uint16_t port) const {
    // Without the library, the port is swapped by hand: 25 (0x0019) becomes 6400 (0x1900), the
    // network-order value on this little-endian host.
    return libraryLoaded_ ? ws.htons(port) : static_cast<uint16_t>(port >> 8 | port << 8);
}

std::string TRuriSocket::CallInetNtoa(uint32_t address) const {
    if (!libraryLoaded_) return std::string();
    in_addr a{};
    a.s_addr = address;
    const char* text = ws.inet_ntoa(a);
    return text ? text : "";
}

int TRuriSocket::CallConnect() {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = sinPort_;
    sin.sin_addr.s_addr = sinAddress_;
    return ws.connect(static_cast<SOCKET>(socket_), reinterpret_cast<const sockaddr*>(&sin), sizeof sin) ==
                   SOCKET_ERROR
               ? -1
               : 0;
}

int TRuriSocket::CallAsyncSelect() {
    // Winsock makes the socket non-blocking here. It then posts read, write, connect and close
    // events to the hidden window as kSockMsgEvent.
    return ws.WSAAsyncSelect(static_cast<SOCKET>(socket_), static_cast<HWND>(window_), kSockMsgEvent,
                             FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) == SOCKET_ERROR
               ? -1
               : 0;
}

uintptr_t TRuriSocket::CallAsyncLookup(const char* name) {
    if (!libraryLoaded_) return 0;
    // The library writes its host entry into hostEntry_ and posts kSockMsgLookupDone with the
    // handle in WParam. A zero handle means the request failed.
    HANDLE h = ws.WSAAsyncGetHostByName(static_cast<HWND>(window_), kSockMsgLookupDone, name,
                                        reinterpret_cast<char*>(hostEntry_), sizeof hostEntry_);
    return reinterpret_cast<uintptr_t>(h);
}

void TRuriSocket::CallCancelLookup(uintptr_t lookup) { ws.WSACancelAsyncRequest(reinterpret_cast<HANDLE>(lookup)); }

int TRuriSocket::CallSend(const void* buffer, int length) {
    const int r = ws.send(static_cast<SOCKET>(socket_), static_cast<const char*>(buffer), length, 0);
    return r == SOCKET_ERROR ? -1 : r;
}

int TRuriSocket::CallRecv(void* buffer, int length) {
    const int r = ws.recv(static_cast<SOCKET>(socket_), static_cast<char*>(buffer), length, 0);
    return r == SOCKET_ERROR ? -1 : r;
}

int TRuriSocket::CallGetHostName(char* buffer, int length) {
    return ws.gethostname(buffer, length) == SOCKET_ERROR ? -1 : 0;
}

uint16_t TRuriSocket::CallLastError() const {
    // Without the library, a fixed Winsock code is returned, since WSAGetLastError is not bound.
    return libraryLoaded_ ? static_cast<uint16_t>(ws.WSAGetLastError()) : 10093;
}

// Timer id 1 and 1000 ms. Each WM_TIMER is one step of the countdown in SocketWndProc.
bool TRuriSocket::CallSetTimer() { return SetTimer(static_cast<HWND>(window_), 1, 1000, nullptr) != 0; }

void TRuriSocket::CallKillTimer() { KillTimer(static_cast<HWND>(window_), 1); }

uint32_t TRuriSocket::FirstLookupAddress() const {
    const auto* entry = reinterpret_cast<const hostent*>(hostEntry_);
    uint32_t address = 0;
    // The host entry's address list is read in place. Only its first address is used, and a
    // missing list gives 0.
    if (entry->h_addr_list && entry->h_addr_list[0]) std::memcpy(&address, entry->h_addr_list[0], 4);
    return address;
}

void TRuriSocket::PostToWindow(uint32_t message) { PostMessageA(static_cast<HWND>(window_), message, 0, 0); }

void TRuriSocket::PumpMessages(int waitMs) {
    // Waits up to waitMs for any input to arrive. ProcessMessages then handles whatever the queue
    // holds, including this component's messages.
    if (waitMs > 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(waitMs), QS_ALLINPUT);
    App().ProcessMessages();
}

}  // namespace kq
