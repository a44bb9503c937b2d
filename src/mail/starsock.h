// TRuriSocket: one TCP client connection that never blocks.
//
// The host lookup, the connect, arriving data and the close of the
// connection come back as messages to a hidden window of the component, and
// a one-second timer on the same window counts the time-outs down; all of it
// runs on the user-interface thread, driven by the program's message loop.
//
// The component has two sides behind this one header.  On Windows
// (starsock_win32.cpp) it loads the Windows Sockets 1.1 library at run time,
// binds its functions by export ordinal and lets the library post its events
// to a real hidden window.  Elsewhere (starsock_posix.cpp) the same messages
// come from a small poll loop over BSD sockets, with the Winsock error codes,
// so the mail dialogue above it runs and is tested on the build host.  The
// message handling itself (SocketWndProc) is shared (starsock.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kq {

// Messages of the hidden window, with the Windows values.
constexpr uint32_t kSockMsgTimer = 0x0113;            // WM_TIMER
constexpr uint32_t kSockMsgQueryEndSession = 0x0011;  // WM_QUERYENDSESSION
constexpr uint32_t kSockMsgLookupDone = 0x0400;       // WM_USER: the asynchronous lookup ended
constexpr uint32_t kSockMsgEvent = 0x0401;            // WM_USER+1: a socket event
constexpr uint32_t kSockMsgOwnerDone = 0x0402;        // WM_USER+2: the owner's "transfer ended"

// Socket events (low word of LParam of kSockMsgEvent).
constexpr uint16_t kFdRead = 1;
constexpr uint16_t kFdWrite = 2;
constexpr uint16_t kFdAccept = 8;
constexpr uint16_t kFdConnect = 16;
constexpr uint16_t kFdClose = 32;

// Winsock error codes that the component and its owner act on.
constexpr uint16_t kWsaEWouldBlock = 10035;
constexpr uint16_t kWsaHostNotFound = 11001;

struct TSocketMessage {
    uint32_t Msg;
    uintptr_t WParam;
    intptr_t LParam;
    intptr_t Result;
    bool Handled;  // false: the window's default handling follows
};

class TRuriSocket;
using TSocketEvent = std::function<void(TRuriSocket& sender)>;

class TRuriSocket {
public:
    TRuriSocket();
    virtual ~TRuriSocket();
    TRuriSocket(const TRuriSocket&) = delete;
    TRuriSocket& operator=(const TRuriSocket&) = delete;

    // --- The socket library.  An empty name loads "WSOCK32.DLL".
    bool LoadWinsock(const std::string& libraryName = "");
    bool StartWinsock();
    void StopWinsock();
    void UnloadWinsock();
    bool LibraryLoaded() const { return libraryLoaded_; }
    bool WinsockStarted() const { return winsockStarted_; }

    // --- The connection.
    void CreateSocket();
    // A text beginning with a digit is dotted IPv4 text, anything else a host
    // name to look up; an empty text keeps both as they were.
    void SetSMTP_Server(const std::string& server);
    const std::string& SMTP_Server() const { return smtpServer_; }
    void SetAddressText(const std::string& dotted);
    void SetPortNumber(uint16_t port);
    void ResolveHost(const std::string& name);
    void UseResolvedAddress();
    std::string GetAddressText() const;
    void ConnectSocket();
    // One send or receive; would-block gives 0 with LastError 0.
    int SendData(const void* buffer, int length);
    int ReceiveData(void* buffer, int length);
    void CloseSocketNow();
    std::string GetLocalHostName();
    // Starts the one-second countdown (0: no timer).
    void StartTimeout(int seconds);
    bool Connected() const { return connected_; }

    // --- The hidden window.
    void SocketWndProc(TSocketMessage& message);
    // Posts a message to the hidden window (the owner's kSockMsgOwnerDone).
    void PostToWindow(uint32_t message);
    // Handles what the program's message queue holds, waiting up to
    // waitMs for something to arrive when it is empty.
    void PumpMessages(int waitMs);

    virtual void DoHostResolved();

    // Events; an empty slot is skipped.
    TSocketEvent OnHostResolved, OnConnected, OnClosed, OnTimedOut, OnReadable, OnWritable, OnAccepted;
    // Receives every message above kSockMsgEvent.
    std::function<void(TSocketMessage&)> OwnerHook;

    int TimeoutConnect = 0;  // seconds, 0 = no limit
    int TimeoutArp = 0;      // seconds, 0 = no limit
    std::string DottedAddress;
    std::string HostName;
    uint16_t SMTP_Port = 0;
    uint16_t LastError = 0;

protected:
    int countdown_ = 0;  // seconds left of the running time-out
    bool TimerRunning() const { return timerId_ != 0; }
    void StopTimer();

private:
    // Platform side (starsock_win32.cpp, starsock_posix.cpp).
    void CreateWindowHandle();
    void DestroyWindowHandle();
    bool LoadLibraryByOrdinals(const std::string& name);
    void FreeLibraryHandle();
    bool CallStartup();
    void CallCleanup();
    bool CallSocket();
    void CallCloseSocket();
    uint32_t CallInetAddr(const std::string& dotted) const;
    uint16_t CallHtons(uint16_t port) const;
    std::string CallInetNtoa(uint32_t address) const;
    int CallConnect();
    int CallAsyncSelect();
    uintptr_t CallAsyncLookup(const char* name);
    void CallCancelLookup(uintptr_t lookup);
    int CallSend(const void* buffer, int length);
    int CallRecv(void* buffer, int length);
    int CallGetHostName(char* buffer, int length);
    uint16_t CallLastError() const;
    bool CallSetTimer();
    void CallKillTimer();
    // The first IPv4 address of the host entry buffer.
    uint32_t FirstLookupAddress() const;

    void* window_ = nullptr;
    uintptr_t socket_;
    uint16_t sinPort_ = 0;      // network order
    uint32_t sinAddress_ = 0;   // network order
    bool connected_ = false;
    void* library_ = nullptr;
    bool libraryLoaded_ = false;
    bool winsockStarted_ = false;
    alignas(8) unsigned char hostEntry_[1024] = {};
    uint32_t resolvedAddress_ = 0;
    uintptr_t pendingLookup_ = 0;
    uint32_t timerId_ = 0;
    char lookupName_[65] = {};
    std::string smtpServer_;

public:
    // The socket handle value that means "no socket".
    static const uintptr_t kNoSocket;
    uintptr_t SocketHandle() const { return socket_; }
};

}  // namespace kq
