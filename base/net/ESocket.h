// TCP sockets served by one socket thread of the process.
//
// Sockets are non-blocking and notify a hidden message-only window of the
// socket thread; that thread pushes queued bytes out and collects received
// ones into a buffer, from which callers read, optionally line by line.
// Callers wait on events (connected, all sent, data there, closed) with
// time-outs, pumping their own messages when they run on a window thread.
//
// Lock order: a socket's lock before the file lock of a stream it fills.
// No lock that a notification handler takes may be held while sending a
// message to the socket thread (Send, Close, AsyncSelect): the handler may
// be waiting for it, and every socket of the process would stop.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EString.h"
#include "base/file/EStreamBuffer.h"
#include "platform/CriticalSection.h"
#include "platform/Socket.h"
#include "platform/Sync.h"
#include "platform/Window.h"

class ESocket : public AxoObject {
    AXO_DECLARE_CLASS(ESocket, AxoObject)

public:
    // Messages of the hidden window.
    static constexpr uint32_t kNotifyMessage = plat::kWmUser;
    static constexpr uint32_t kRegisterMessage = plat::kWmUser + 2;
    static constexpr uint32_t kFlushMessage = plat::kWmUser + 3;
    static constexpr uint32_t kUnregisterMessage = plat::kWmUser + 4;
    static constexpr uint32_t kDefaultReceiveLimit = 0x100000;

    ESocket();
    ~ESocket() override;

    // The order of these virtual operations is part of the interface.
    // Closes and unregisters the socket on the socket thread before it
    // returns; the closed event is signalled.
    virtual void Close();
    virtual uint32_t Receive(void* buffer, uint32_t n);
    // Queues the bytes for the socket thread; answers n.
    virtual uint32_t Send(const void* buffer, uint32_t n);
    // One line through its LF (a CR stays in it), or -1 without a whole line.
    virtual int32_t ReceiveLine(EString* line);
    virtual AxoError WaitConnect(uint32_t timeoutMs, bool pump);
    virtual AxoError WaitSendComplete(uint32_t timeoutMs, bool pump);
    virtual AxoError WaitReceive(uint32_t timeoutMs, bool pump);
    // 0 for the event, 2 when the connection closed, 4 on time-out, 1 else.
    virtual AxoError WaitEvent(plat::Handle event, uint32_t timeoutMs, bool pump);
    // Reads until n bytes or a failed wait; answers the bytes read.
    virtual uint32_t ReceiveAll(void* buffer, uint32_t n, uint32_t timeoutMs, bool pump);
    // ReceiveLine, waiting for a whole line; -1 when none came in time.
    virtual int32_t ReceiveLineWait(EString* line, uint32_t timeoutMs, bool pump);
    virtual uint32_t SetReceiveLimit(uint32_t n);
    // Notifications, on the socket thread.
    virtual void OnReceive(int error);
    virtual void OnSend(int error);
    virtual void OnOutOfBand(int error);
    virtual void OnAccept(int error);
    // A failed attempt closes instead of connecting, so waits answer 2.
    virtual void OnConnect(int error);
    virtual void OnClose(int error);

    // A new socket with the notifications in `events` (plat::kFdAllEvents
    // for the clients), bound to the port and dotted address (null: any).
    AxoError Create(uint16_t port, int type, int32_t events, const char* address);
    AxoError AsyncSelect(plat::SocketHandle s, int32_t events);
    AxoError Bind(uint16_t port, const char* address);
    // 0 when connected at once, 4 while the attempt goes on (the connected
    // event tells its end), 1 without a socket, for an unknown host or a
    // failed attempt.
    AxoError Connect(const char* host, uint16_t port);
    // Starts the socket thread; the first AsyncSelect calls it.
    static AxoError InitSocket();

    plat::SocketHandle GetSocket() const { return m_socket; }
    // The peer's IPv4 address in network order; false when not connected.
    bool GetPeerAddress(uint32_t* address) const;
    // Bytes received and not yet read.
    uint32_t GetReceivedLength();

protected:
    // Sends what is queued, as far as the socket takes it (socket thread).
    void FlushSendBuffer();
    // What a read notification does before its pause: drains what the
    // socket holds into the receive buffer, up to the receive limit
    // (socket thread). Answers the outcome of the first read: above 0 when
    // it took bytes or found none there yet, 0 at the end of the stream,
    // below 0 for a failure. OnReceive pauses a millisecond for 0 and
    // below.
    int DrainReceived();

    plat::SocketHandle m_socket;
    plat::Handle m_closedEvent;
    EStreamBuffer m_sendBuffer;
    EStreamBuffer m_receiveBuffer;
    plat::Handle m_connectedEvent;
    plat::Handle m_sentEvent;
    plat::Handle m_dataEvent;
    plat::CriticalSection m_socketLock;
    uint32_t m_receiveLimit;

private:
    static plat::LResult WindowProc(plat::WindowHandle window, uint32_t message,
                                    plat::WParam wParam, plat::LParam lParam);
    static uint32_t ThreadProc(void* ready);
};
