// TCP sockets (IPv4) with notifications posted to a window.
//
// Sockets are non-blocking. AsyncSelect asks for notifications: a poll
// thread of this layer watches the socket and posts `message` to the window
// with wParam the socket and lParam the event in its low word and the error
// code in its high word. Each notification is posted once and then waits to
// be re-enabled, as the platform does it:
// - kFdRead: again after the next SocketRecv, while data is still there;
// - kFdWrite: once the socket is connected and writable, then again only
//   after a SocketSend that failed with kWsaEWouldBlock;
// - kFdConnect: once, when a connection attempt ends (the error code tells a
//   failure);
// - kFdClose: once, when the peer has closed or the connection broke; the
//   bytes it sent before stay readable.
// Bits 32-63 of lParam carry the serial number of the registration, so that
// a notification still queued for a closed socket is told from one for a new
// socket that was given the same number (IsCurrentNotification).
//
// Failures set a thread-local error code with the platform's numbering.
#pragma once

#include <cstdint>

#include "platform/WindowTypes.h"

namespace plat {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;
constexpr int kSocketError = -1;

// Socket types.
constexpr int kSockStream = 1;

// Notification events.
constexpr int32_t kFdRead = 0x01;
constexpr int32_t kFdWrite = 0x02;
constexpr int32_t kFdOob = 0x04;
constexpr int32_t kFdAccept = 0x08;
constexpr int32_t kFdConnect = 0x10;
constexpr int32_t kFdClose = 0x20;
constexpr int32_t kFdAllEvents = 0x3F;

// Error codes.
constexpr int kWsaEInvalid = 10022;
constexpr int kWsaEWouldBlock = 10035;
constexpr int kWsaEMsgSize = 10040;
constexpr int kWsaEAddrInUse = 10048;
constexpr int kWsaENetDown = 10050;
constexpr int kWsaENetUnreach = 10051;
constexpr int kWsaEConnAborted = 10053;
constexpr int kWsaEConnReset = 10054;
constexpr int kWsaENotConn = 10057;
constexpr int kWsaETimedOut = 10060;
constexpr int kWsaEConnRefused = 10061;
constexpr int kWsaEHostUnreach = 10065;
constexpr int kWsaNotSock = 10038;

// An IPv4 address in network byte order, as it travels.
constexpr uint32_t kInAddrAny = 0;
constexpr uint32_t kInAddrNone = 0xFFFFFFFFu;

int SocketLastError();

// Nothing to start here; kept so that callers can ask for version 1.1.
int SocketStartup(uint16_t version);

// A new non-blocking socket, or kInvalidSocket. Its receive buffer is
// kSocketReceiveBuffer where the system's cap allows that much; under a
// lower cap the system's own tuning of the buffer stays.
SocketHandle SocketCreate(int type);
constexpr int kSocketReceiveBuffer = 4 << 20;
// Stops the notifications and closes the socket.
bool SocketClose(SocketHandle s);

// The dotted address "a.b.c.d" in network order, or kInAddrNone.
uint32_t InetAddr(const char* text);
// The first IPv4 address of a host name, in network order; false when the
// name has none.
bool ResolveHost(const char* host, uint32_t* address);
// The address and port (host order) of the connection's peer.
bool SocketPeerAddress(SocketHandle s, uint32_t* address, uint16_t* port);

// `port` in host order, `address` in network order.
bool SocketBind(SocketHandle s, uint32_t address, uint16_t port);
// 0 when connected at once; otherwise kSocketError, with kWsaEWouldBlock
// while the attempt goes on (its end is the kFdConnect notification).
int SocketConnect(SocketHandle s, uint32_t address, uint16_t port);
// Bytes moved, or kSocketError (kWsaEWouldBlock when nothing could be moved
// now). A receive of 0 bytes at the end of the peer's data.
int SocketSend(SocketHandle s, const void* buffer, uint32_t n);
int SocketRecv(SocketHandle s, void* buffer, uint32_t n);

// Posts the notifications of `events` on the socket to the window; events 0
// stops them. False for a socket that is not open.
bool AsyncSelect(SocketHandle s, WindowHandle window, uint32_t message, int32_t events);

// False when a notification's registration has been replaced or stopped
// since it was posted.
bool IsCurrentNotification(SocketHandle s, LParam lParam);

}  // namespace plat
