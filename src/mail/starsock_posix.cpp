// TRuriSocket on the build host: BSD sockets behind a small poll loop that
// delivers the same messages as the Windows side (lookup done, FD_CONNECT,
// FD_READ, FD_WRITE, FD_CLOSE, timer ticks, posted messages) with Winsock's
// error codes, so the mail dialogue runs here unchanged.  Only the library
// name "WSOCK32.DLL" "loads", so the failure path can be tested too.
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "mail/starsock.h"
#include "rtl/SysUtils.h"

namespace kq {

namespace {

using Clock = std::chrono::steady_clock;

// The connection as the poll loop sees it. Connecting is polled for writability, Open for reading.
// None and CloseReported are not polled, so each close is reported once.
enum class SocketState { None, Connecting, Open, CloseReported };

// What stands for the hidden window of one component.
struct HiddenWindow {
    // The component whose SocketWndProc receives this window's messages.
    TRuriSocket* owner = nullptr;
    bool timer = false;
    // The due time of the next one-second tick. It advances by whole seconds, not from the moment
    // a tick is delivered.
    Clock::time_point nextTick;
    SocketState state = SocketState::None;
    // Set after a successful connect and after a send that would block. While set, an Open socket
    // is polled for writability, and one FD_WRITE clears it again.
    bool wantWrite = false;
};

struct Posted {
    HiddenWindow* window;
    TSocketMessage message;
};

// Every live window, in creation order. Alive looks up pointers here, so a window destroyed inside
// a handler is never touched again.
std::vector<HiddenWindow*>& Windows() {
    static std::vector<HiddenWindow*> windows;
    return windows;
}
// Posted messages not yet delivered, across all components, in posting order.
std::deque<Posted>& Queue() {
    static std::deque<Posted> queue;
    return queue;
}
// Shared by all components on this side: the Winsock code of the last failed call, read back
// through CallLastError.
uint16_t lastError = 0;
// The counter behind lookup handles. Starting from 0 with pre-increment, the first handle is 1, so
// 0 can keep its meaning of "no lookup".
uintptr_t lastLookup = 0;

// Maps an errno value to the Winsock code that the shared code and its owner test. Values not
// listed become 10000 plus errno modulo 1000; errno 95, for example, gives 10095.
uint16_t WinsockCode(int error) {
    switch (error) {
    case 0: return 0;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    // An in-progress connect is reported as would-block, which ConnectSocket treats as a started
    // connect.
    case EINPROGRESS: return kWsaEWouldBlock;
    case EINTR: return 10004;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EBADF:
    case ENOTSOCK: return 10038;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNABORTED:
    case EPIPE: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case ENOTCONN: return 10057;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    default: return 10000 + static_cast<uint16_t>(error % 1000);
    }
}

bool Alive(HiddenWindow* w) {
    const auto& all = Windows();
    return std::find(all.begin(), all.end(), w) != all.end();
}

// Messages are built with Handled true, as the Windows side does, and go straight to the owner's
// SocketWndProc.
void Deliver(HiddenWindow* w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    TSocketMessage m{msg, wParam, lParam, 0, true};
    w->owner->SocketWndProc(m);
}

intptr_t EventParam(uint16_t event, uint16_t error) {
    // Packs the error into the high word and the event into the low word. kFdClose (32) with 10054
    // gives 0x27460020.
    return static_cast<intptr_t>(static_cast<uint32_t>(error) << 16 | event);
}

}  // namespace

// The window is listed at creation so Alive and the pump can find it.
void TRuriSocket::CreateWindowHandle() {
    auto* w = new HiddenWindow();
    w->owner = this;
    Windows().push_back(w);
    window_ = w;
}

void TRuriSocket::DestroyWindowHandle() {
    auto* w = static_cast<HiddenWindow*>(window_);
    auto& all = Windows();
    all.erase(std::remove(all.begin(), all.end(), w), all.end());
    auto& queue = Queue();
    // Messages still queued for this window are dropped, so none reach a destroyed component.
    queue.erase(std::remove_if(queue.begin(), queue.end(), [w](const Posted& p) { return p.window == w; }),
                queue.end());
    delete w;
    window_ = nullptr;
}

bool TRuriSocket::LoadLibraryByOrdinals(const std::string& name) {
    // Any non-null value marks the library as mapped, so UnloadWinsock and the destructor release
    // it as on Windows. Only the name test below decides whether loading counts as a success.
    library_ = this;  // "mapped"; a wrong name maps but binds nothing
    return SameText(name, "WSOCK32.DLL");
}

void TRuriSocket::FreeLibraryHandle() { library_ = nullptr; }
bool TRuriSocket::CallStartup() { return true; }
void TRuriSocket::CallCleanup() {}

bool TRuriSocket::CallSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        lastError = WinsockCode(errno);
        return false;
    }
    socket_ = static_cast<uintptr_t>(fd);
    // A new descriptor starts unpolled until CallConnect marks it as connecting.
    static_cast<HiddenWindow*>(window_)->state = SocketState::None;
    return true;
}

void TRuriSocket::CallCloseSocket() {
    ::close(static_cast<int>(socket_));
    auto* w = static_cast<HiddenWindow*>(window_);
    // Clearing the state stops the pump from polling the closed descriptor number, which the
    // system may hand out again.
    w->state = SocketState::None;
    w->wantWrite = false;
}

uint32_t TRuriSocket::CallInetAddr(const std::string& dotted) const {
    in_addr a{};
    // Text that inet_aton rejects yields INADDR_NONE.
    return ::inet_aton(dotted.c_str(), &a) ? a.s_addr : INADDR_NONE;
}

uint16_t TRuriSocket::CallHtons(uint16_t port) const { return htons(port); }

std::string TRuriSocket::CallInetNtoa(uint32_t address) const {
    in_addr a{};
    a.s_addr = address;
    return ::inet_ntoa(a);
}

int TRuriSocket::CallAsyncSelect() {
    const int fd = static_cast<int>(socket_);
    // Only makes the descriptor non-blocking. The events themselves come from the poll in
    // PumpMessages.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        lastError = WinsockCode(errno);
        return -1;
    }
    return 0;
}

int TRuriSocket::CallConnect() {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = sinPort_;
    sin.sin_addr.s_addr = sinAddress_;
    const int r = ::connect(static_cast<int>(socket_), reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    const int error = r == 0 ? 0 : errno;
    // An immediate success is also marked as connecting, so FD_CONNECT still arrives through the
    // pump, as it does on Windows.
    if (r == 0 || error == EINPROGRESS) static_cast<HiddenWindow*>(window_)->state = SocketState::Connecting;
    lastError = WinsockCode(error);
    return r == 0 ? 0 : -1;
}

uintptr_t TRuriSocket::CallAsyncLookup(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    uint16_t error = 0;
    // The lookup runs at once and blocks. Only its completion is deferred, through the queue, so
    // it arrives on a later pump like the asynchronous Windows lookup.
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
        error = kWsaHostNotFound;
    } else {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        // Only the first IPv4 address is kept, in the first four bytes of hostEntry_, where
        // FirstLookupAddress reads it.
        std::memcpy(hostEntry_, &sin->sin_addr.s_addr, 4);
    }
    if (found) ::freeaddrinfo(found);
    const uintptr_t handle = ++lastLookup;
    Queue().push_back({static_cast<HiddenWindow*>(window_),
                       {kSockMsgLookupDone, handle, static_cast<intptr_t>(static_cast<uint32_t>(error) << 16), 0, true}});
    return handle;
}

void TRuriSocket::CallCancelLookup(uintptr_t lookup) {
    auto& queue = Queue();
    auto* w = static_cast<HiddenWindow*>(window_);
    // Removes only this window's completion for this handle. A completion already delivered cannot
    // be recalled.
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [&](const Posted& p) {
                                   return p.window == w && p.message.Msg == kSockMsgLookupDone &&
                                          p.message.WParam == lookup;
                               }),
                queue.end());
}

int TRuriSocket::CallSend(const void* buffer, int length) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE, mapped to 10053, instead of
    // raising SIGPIPE.
    const ssize_t r = ::send(static_cast<int>(socket_), buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (r < 0) {
        lastError = WinsockCode(errno);
        // Arms wantWrite so the pump reports FD_WRITE once the socket can take data again.
        if (lastError == kWsaEWouldBlock) static_cast<HiddenWindow*>(window_)->wantWrite = true;
        return -1;
    }
    return static_cast<int>(r);
}

int TRuriSocket::CallRecv(void* buffer, int length) {
    const ssize_t r = ::recv(static_cast<int>(socket_), buffer, static_cast<size_t>(length), 0);
    if (r < 0) {
        lastError = WinsockCode(errno);
        return -1;
    }
    return static_cast<int>(r);
}

int TRuriSocket::CallGetHostName(char* buffer, int length) {
    if (::gethostname(buffer, static_cast<size_t>(length)) != 0) {
        lastError = WinsockCode(errno);
        return -1;
    }
    return 0;
}

uint16_t TRuriSocket::CallLastError() const { return lastError; }

bool TRuriSocket::CallSetTimer() {
    auto* w = static_cast<HiddenWindow*>(window_);
    w->timer = true;
    // The first tick is due one second from now. The pump then delivers a timer message each
    // second while the flag stays set.
    w->nextTick = Clock::now() + std::chrono::seconds(1);
    return true;
}

void TRuriSocket::CallKillTimer() { static_cast<HiddenWindow*>(window_)->timer = false; }

uint32_t TRuriSocket::FirstLookupAddress() const {
    uint32_t address = 0;
    std::memcpy(&address, hostEntry_, 4);
    return address;
}

void TRuriSocket::PostToWindow(uint32_t message) {
    // Queued, not delivered at once, so the owner's message arrives on the next pump after the
    // current handler returns.
    Queue().push_back({static_cast<HiddenWindow*>(window_), {message, 0, 0, 0, true}});
}

void TRuriSocket::PumpMessages(int waitMs) {
    // Posted messages first, those that were queued when the pump began.
    std::deque<Posted> posted;
    // Swapped out first, so messages posted by these handlers wait for the next pump rather than
    // running in this loop.
    posted.swap(Queue());
    for (const Posted& p : posted)
        if (Alive(p.window)) Deliver(p.window, p.message.Msg, p.message.WParam, p.message.LParam);

    const Clock::time_point now = Clock::now();
    // If handlers posted new messages, the poll must not wait. A running timer shortens the wait
    // to the time left until its tick.
    int timeout = Queue().empty() ? std::max(waitMs, 0) : 0;
    std::vector<pollfd> fds;
    std::vector<HiddenWindow*> owners;
    for (HiddenWindow* w : Windows()) {
        if (w->timer) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w->nextTick - now).count();
            timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(left, 0)));
        }
        const uintptr_t s = w->owner->SocketHandle();
        if (s == kNoSocket) continue;
        short events = 0;
        // Connecting waits for writability, the sign that the connect has finished. Open always
        // waits for readability, and for writability only while a write is owed.
        if (w->state == SocketState::Connecting) events = POLLOUT;
        else if (w->state == SocketState::Open) events = static_cast<short>(POLLIN | (w->wantWrite ? POLLOUT : 0));
        if (events == 0) continue;
        fds.push_back({static_cast<int>(s), events, 0});
        owners.push_back(w);
    }
    ::poll(fds.data(), fds.size(), timeout);

    for (size_t i = 0; i < fds.size(); ++i) {
        HiddenWindow* w = owners[i];
        // Skipped when the handle changed after the poll, because an earlier handler closed or
        // replaced the socket.
        if (fds[i].revents == 0 || !Alive(w) || w->owner->SocketHandle() != static_cast<uintptr_t>(fds[i].fd))
            continue;
        const uintptr_t s = static_cast<uintptr_t>(fds[i].fd);
        if (w->state == SocketState::Connecting) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &error, &size);
            // SO_ERROR gives the connect's outcome. A failure leaves the socket unpolled, and the
            // FD_CONNECT carries the mapped code.
            w->state = error == 0 ? SocketState::Open : SocketState::None;
            w->wantWrite = error == 0;
            Deliver(w, kSockMsgEvent, s, EventParam(kFdConnect, WinsockCode(error)));
            continue;
        }
        if (w->state != SocketState::Open) continue;
        if (fds[i].revents & POLLOUT && w->wantWrite) {
            w->wantWrite = false;
            Deliver(w, kSockMsgEvent, s, EventParam(kFdWrite, 0));
            // The FD_WRITE handler may have closed or replaced the socket; the read check would
            // then use a stale descriptor.
            if (!Alive(w) || w->owner->SocketHandle() != s) continue;
        }
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
            char probe;
            // A one-byte peek tells data from a close without consuming anything. FD_READ repeats
            // on each pump while unread data remains.
            const ssize_t r = ::recv(fds[i].fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (r > 0) {
                Deliver(w, kSockMsgEvent, s, EventParam(kFdRead, 0));
            } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                const uint16_t error = r == 0 ? 0 : WinsockCode(errno);
                // Set before delivery, so the socket is not polled again even if the handler
                // leaves it open.
                w->state = SocketState::CloseReported;
                Deliver(w, kSockMsgEvent, s, EventParam(kFdClose, error));
            }
        }
    }

    const Clock::time_point later = Clock::now();
    std::vector<HiddenWindow*> ticking;
    for (HiddenWindow* w : Windows())
        if (w->timer && later >= w->nextTick) ticking.push_back(w);
    for (HiddenWindow* w : ticking) {
        if (!Alive(w) || !w->timer) continue;
        // The due time advances by one second from the old time. A pump that runs late by three
        // seconds delivers one tick now, and the missed ones come on the next pumps.
        w->nextTick += std::chrono::seconds(1);
        Deliver(w, kSockMsgTimer, 1, 0);
    }
}

}  // namespace kq
