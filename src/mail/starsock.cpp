// TRuriSocket: what both sides share: the state machine of the hidden window
// and the operations over the platform calls.
#include "mail/starsock.h"

#include <cstring>

namespace kq {

// The all-ones handle value, the same bit pattern as Winsock's INVALID_SOCKET. No BSD descriptor,
// which is a small non-negative int, can take it.
const uintptr_t TRuriSocket::kNoSocket = ~static_cast<uintptr_t>(0);

// The hidden window is made at once and lives as long as the component, so timers and posted
// messages work before any library is loaded.
TRuriSocket::TRuriSocket() : socket_(kNoSocket) { CreateWindowHandle(); }

// Teardown runs in reverse order of setup: the pending lookup, the timer and the socket go first,
// then the window, then startup and the library. Lookup cancelling and socket closing call into
// the library, so they are skipped when it is not bound.
TRuriSocket::~TRuriSocket() {
    if (pendingLookup_ != 0 && libraryLoaded_) CallCancelLookup(pendingLookup_);
    StopTimer();
    if (socket_ != kNoSocket && libraryLoaded_) CallCloseSocket();
    DestroyWindowHandle();
    if (winsockStarted_) StopWinsock();
    if (library_) UnloadWinsock();
}

bool TRuriSocket::LoadWinsock(const std::string& libraryName) {
    // Cleared first, so a failed reload leaves the component marked unloaded even if an earlier
    // load had worked.
    libraryLoaded_ = false;
    const std::string name = libraryName.empty() ? std::string("WSOCK32.DLL") : libraryName.substr(0, 255);
    libraryLoaded_ = LoadLibraryByOrdinals(name);
    return libraryLoaded_;
}

// Loads the default library on demand. A second call after a successful start returns true without
// running startup again.
bool TRuriSocket::StartWinsock() {
    if (!winsockStarted_) {
        if (!libraryLoaded_) LoadWinsock();
        if (libraryLoaded_) winsockStarted_ = CallStartup();
    }
    return winsockStarted_;
}

void TRuriSocket::StopWinsock() {
    if (!winsockStarted_) return;
    // Cleared before the cleanup call, so a repeated StopWinsock does nothing.
    winsockStarted_ = false;
    CallCleanup();
}

void TRuriSocket::UnloadWinsock() {
    if (winsockStarted_) StopWinsock();
    if (library_) FreeLibraryHandle();
    libraryLoaded_ = false;
}

void TRuriSocket::CreateSocket() {
    // An existing socket is kept, and LastError is left untouched in that case.
    if (socket_ != kNoSocket) return;
    LastError = CallSocket() ? 0 : CallLastError();
}

void TRuriSocket::SetSMTP_Server(const std::string& server) {
    smtpServer_ = server;
    if (server.empty()) return;
    // The choice is made on the first character alone. "1abc" goes to DottedAddress, and "abc1"
    // goes to HostName. The other field is cleared so only one source stays set.
    if (server[0] >= '0' && server[0] <= '9') {
        DottedAddress = server;
        HostName.clear();
    } else {
        HostName = server;
        DottedAddress.clear();
    }
}

void TRuriSocket::SetAddressText(const std::string& dotted) { sinAddress_ = CallInetAddr(dotted.substr(0, 31)); }

void TRuriSocket::SetPortNumber(uint16_t port) { sinPort_ = CallHtons(port); }

void TRuriSocket::ResolveHost(const std::string& name) {
    // Only one lookup runs at a time. A call while one is pending is ignored and does not touch
    // LastError.
    if (pendingLookup_ != 0) return;
    std::memset(lookupName_, 0, sizeof lookupName_);
    // Names longer than 64 characters are cut to fit lookupName_ with its terminator. On Windows
    // the buffer must outlive the call, because the asynchronous lookup reads it later.
    std::strncpy(lookupName_, name.c_str(), sizeof lookupName_ - 1);
    pendingLookup_ = CallAsyncLookup(lookupName_);
    LastError = pendingLookup_ == 0 ? CallLastError() : 0;
    // The time-out starts only when the request was accepted. With TimeoutArp 0, StartTimeout sets
    // no timer at all.
    if (LastError == 0) StartTimeout(TimeoutArp);
}

// Valid only after a kSockMsgLookupDone that carried error 0; otherwise the address left from an
// earlier lookup is copied.
void TRuriSocket::UseResolvedAddress() { sinAddress_ = resolvedAddress_; }

std::string TRuriSocket::GetAddressText() const { return CallInetNtoa(sinAddress_); }

void TRuriSocket::ConnectSocket() {
    LastError = 0;
    // The socket is registered for window events before connecting, so the FD_CONNECT of a connect
    // that would block is not missed.
    if (CallAsyncSelect() != 0) {
        LastError = CallLastError();
        return;
    }
    if (CallConnect() != 0) {
        const uint16_t error = CallLastError();
        // For a connect that would block, the call only starts the connection; the outcome arrives
        // later as FD_CONNECT on the hidden window.
        LastError = error == kWsaEWouldBlock ? 0 : error;
    }
    if (LastError == 0) StartTimeout(TimeoutConnect);
}

int TRuriSocket::SendData(const void* buffer, int length) {
    // A return of 0 stands for both would-block (LastError 0) and a zero-byte send. In the
    // zero-byte case LastError keeps its earlier value.
    const int sent = CallSend(buffer, length);
    if (sent > 0) {
        LastError = 0;
        return sent;
    }
    if (sent < 0) {
        const uint16_t error = CallLastError();
        LastError = error == kWsaEWouldBlock ? 0 : error;
    }
    return 0;
}

int TRuriSocket::ReceiveData(void* buffer, int length) {
    // Here 0 also covers a peer that closed in order (recv returns 0), with LastError left as it
    // was; the close itself arrives as FD_CLOSE.
    const int got = CallRecv(buffer, length);
    if (got > 0) {
        LastError = 0;
        return got;
    }
    if (got < 0) {
        const uint16_t error = CallLastError();
        LastError = error == kWsaEWouldBlock ? 0 : error;
    }
    return 0;
}

void TRuriSocket::CloseSocketNow() {
    // The pending marker is cleared even without a library, so a later ResolveHost is not blocked.
    // OnClosed is not fired for a close made here.
    if (pendingLookup_ != 0) {
        if (libraryLoaded_) CallCancelLookup(pendingLookup_);
        pendingLookup_ = 0;
    }
    StopTimer();
    if (socket_ != kNoSocket) {
        CallCloseSocket();
        socket_ = kNoSocket;
        connected_ = false;
    }
}

std::string TRuriSocket::GetLocalHostName() {
    char buffer[256] = {};
    // One byte is kept back and set to 0 below, so the result is terminated even when the name
    // fills the buffer.
    if (!libraryLoaded_ || CallGetHostName(buffer, 255) != 0) return std::string();
    buffer[255] = 0;
    return buffer;
}

void TRuriSocket::StopTimer() {
    if (timerId_ != 0) {
        CallKillTimer();
        timerId_ = 0;
    }
}

void TRuriSocket::StartTimeout(int seconds) {
    StopTimer();
    // StopTimer runs first, so StartTimeout(0) also cancels a running countdown. With 30, the
    // countdown starts at 30 and OnTimedOut fires on about the 30th one-second tick.
    if (seconds == 0) return;
    countdown_ = seconds;
    // timerId_ is only a flag here: the platform timer always uses id 1.
    if (CallSetTimer()) timerId_ = 1;
}

void TRuriSocket::DoHostResolved() {
    if (OnHostResolved) OnHostResolved(*this);
}

namespace {
void Fire(const TSocketEvent& event, TRuriSocket& sender) {
    if (event) event(sender);
}
}  // namespace

void TRuriSocket::SocketWndProc(TSocketMessage& m) {
    m.Result = 0;
    switch (m.Msg) {
    case kSockMsgLookupDone: {
        // A late answer to a lookup that was cancelled or replaced is not ours.
        if (pendingLookup_ == 0 || m.WParam != pendingLookup_) return;
        StopTimer();
        // The high word of LParam carries the error. For example, 0x274D0000 gives 0x274D, which
        // is 10061.
        LastError = static_cast<uint16_t>((static_cast<uintptr_t>(m.LParam) >> 16) & 0xFFFF);
        if (LastError == 0) resolvedAddress_ = FirstLookupAddress();
        pendingLookup_ = 0;
        DoHostResolved();
        return;
    }
    case kSockMsgEvent: {
        // Events still queued for a socket closed since are dropped.
        if (socket_ == kNoSocket || m.WParam != socket_) return;
        // Any event for the live socket cancels the running time-out, so a handler that waits
        // again must call StartTimeout itself.
        StopTimer();
        LastError = static_cast<uint16_t>((static_cast<uintptr_t>(m.LParam) >> 16) & 0xFFFF);
        // The low word is the event. With LParam 0x274D0010 it is 16, kFdConnect, with LastError
        // 10061.
        switch (static_cast<uint16_t>(m.LParam & 0xFFFF)) {
        case kFdRead: Fire(OnReadable, *this); break;
        case kFdWrite: Fire(OnWritable, *this); break;
        case kFdAccept: Fire(OnAccepted, *this); break;
        case kFdConnect:
            // The connect's error is already in LastError when OnConnected runs; handlers tell
            // success from failure by it.
            connected_ = true;
            Fire(OnConnected, *this);
            break;
        case kFdClose:
            Fire(OnClosed, *this);
            // A handler that closed the socket already leaves nothing to close.
            if (socket_ != kNoSocket) CallCloseSocket();
            connected_ = false;
            socket_ = kNoSocket;
            break;
        default: break;
        }
        return;
    }
    case kSockMsgTimer:
        if (timerId_ == 0) return;
        // Decremented once per tick. The socket is closed before OnTimedOut runs, so the handler
        // finds no open connection and no timer.
        if (--countdown_ <= 0) {
            CloseSocketNow();
            Fire(OnTimedOut, *this);
        }
        return;
    case kSockMsgQueryEndSession:
        // A nonzero result lets the session end without the component objecting.
        m.Result = 1;
        return;
    default:
        // Owner messages such as kSockMsgOwnerDone reach OwnerHook. Anything else not listed keeps
        // Result 0.
        if (m.Msg > kSockMsgEvent && OwnerHook) OwnerHook(m);
        return;
    }
}

}  // namespace kq
