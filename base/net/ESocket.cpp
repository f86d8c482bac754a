/*
 * Serves every socket from one thread with a hidden window, so connects, reads and closes reach an
 * ESocket as window messages. AsyncSelect registers an object, and WindowProc then finds it by
 * socket number in a sorted registry and calls its On... handler. Outgoing bytes go from Send into
 * a buffer that FlushSendBuffer empties on the socket thread; incoming ones go from DrainReceived
 * or OnClose into a second buffer that Receive and ReceiveLine empty. Buffers and the sent and
 * data events change together under m_socketLock, so the events tell the waiting methods how the
 * buffers stand.
 */
#include "base/net/ESocket.h"

#include <string.h>

#include <new>

#include "base/EPtrArray.h"
#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

// Each read notification drains what the socket holds, in pieces of this
// size, so that a fast sender costs one hand-off between threads per batch
// and not one per kilobyte.
constexpr uint32_t kReceivePiece = 256 * 1024;

// One registry entry, allocated when a socket is registered and deleted when it is unregistered.
// The object is only pointed to, so it has to unregister before it goes away.
struct SocketRecord {
    plat::SocketHandle socket;
    ESocket* object;
};

// Shared by every socket for the rest of the process; the registry is
// touched only by the socket thread.
plat::WindowHandle g_window = nullptr;
plat::Handle g_thread = nullptr;
uint32_t g_threadId = 0;
// Kept in ascending order of socket number, which the binary search in LowerBound relies on.
EPtrArray* g_registry = nullptr;

// Made on first use and never deleted, so it can be taken at any time of start-up or exit.
plat::CriticalSection& InitLock() {
    static plat::CriticalSection* lock = new plat::CriticalSection;
    return *lock;
}

SocketRecord* RecordAt(uint32_t i) {
    return static_cast<SocketRecord*>(g_registry->GetAt(i));
}

// The first record whose socket is not below s.
uint32_t LowerBound(plat::SocketHandle s) {
    // The answer stays within lo..hi. With sockets 100, 200, 200, 300 and s = 200, mid is 2, 1 and
    // 0 in turn and the result is 1, the first 200; with s = 400 it is 4, the place to append.
    uint32_t lo = 0, hi = g_registry->GetLength();
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (RecordAt(mid)->socket < s) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Records with the same number lie side by side, so the search ends at the first other number.
// Null when the socket is not registered.
ESocket* FindObject(plat::SocketHandle s) {
    for (uint32_t i = LowerBound(s); i < g_registry->GetLength(); ++i) {
        SocketRecord* r = RecordAt(i);
        if (r->socket != s) break;
        if (r->object) return r->object;
    }
    return nullptr;
}

// Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t Elapsed(uint32_t start) {
    return plat::TickCount() - start;
}

}  // namespace

// The closed and sent events start signalled, as nothing is connected or queued yet; a wait on a
// fresh object therefore ends at once and does not hang.
ESocket::ESocket()
    : m_socket(plat::kInvalidSocket),
      m_closedEvent(plat::CreateEvent(true, true)),
      m_connectedEvent(plat::CreateEvent(true, false)),
      m_sentEvent(plat::CreateEvent(true, true)),
      m_dataEvent(plat::CreateEvent(true, false)),
      m_receiveLimit(kDefaultReceiveLimit) {}

ESocket::~ESocket() {
    // Has to come before the handles are closed, as handlers on the socket thread set these events
    // until the socket is unregistered.
    ESocket::Close();
    plat::CloseHandle(m_closedEvent);
    plat::CloseHandle(m_connectedEvent);
    plat::CloseHandle(m_sentEvent);
    plat::CloseHandle(m_dataEvent);
}

// The lock keeps two first callers from starting two threads. Later calls find g_window set and
// return at once.
AxoError ESocket::InitSocket() {
    plat::CriticalSectionGuard guard(InitLock());
    if (g_window) return kAxoSuccess;
    if (!g_registry) g_registry = new EPtrArray;
    plat::SocketStartup(0x0101);
    if (!g_thread) {
        plat::Handle ready = plat::CreateEvent(true, false);
        g_thread = plat::CreateThread(0, ThreadProc, ready, 0, &g_threadId);
        // ThreadProc signals this event even when it could not make the window, so the wait ends
        // either way and g_window tells the outcome.
        if (g_thread) plat::WaitForSingleObject(ready, plat::kInfinite);
        plat::CloseHandle(ready);
    }
    return g_window ? kAxoSuccess : kAxoErrorGeneral;
}

uint32_t ESocket::ThreadProc(void* ready) {
    plat::WindowClass wc{};
    wc.proc = WindowProc;
    wc.className = "ESocket_WindowClass";
    plat::RegisterClass(&wc);
    // The window has to be created on this thread, since a window's messages are handled by the
    // thread that made it.
    plat::WindowHandle w =
        plat::CreateWindowEx(0, "ESocket_WindowClass", "ESocket_Window", plat::kWsPopup, 0, 0, 100,
                             100, plat::MessageOnlyParent(), nullptr, nullptr, nullptr);
    // Stored before the event is signalled, because InitSocket reads it as soon as its wait ends.
    g_window = w;
    plat::SetEvent(static_cast<plat::Handle>(ready));
    if (!w) return 1;
    // GetMessage answers 0 for a quit message and -1 for an error; the loop ends on both.
    plat::Msg m;
    while (plat::GetMessage(&m, nullptr, 0, 0) > 0) plat::DispatchMessage(&m);
    return 0;
}

// Runs on the socket thread alone. Registry changes and handler calls are thereby one after the
// other, and the registry needs no lock.
plat::LResult ESocket::WindowProc(plat::WindowHandle window, uint32_t message, plat::WParam wParam,
                                  plat::LParam lParam) {
    switch (message) {
        case kNotifyMessage: {
            const plat::SocketHandle s = static_cast<plat::SocketHandle>(wParam);
            ESocket* object = FindObject(s);
            // A notification that was queued before its socket was closed
            // belongs to nobody, even when the number has been given again.
            if (!object || !plat::IsCurrentNotification(s, lParam)) {
                return plat::DefWindowProc(window, message, wParam, lParam);
            }
            // The high word is the error and the low word the event: 0x274D0010 is error 10061
            // (connection refused) for event 0x10.
            const int error = plat::HighWord(static_cast<uintptr_t>(lParam));
            switch (plat::LowWord(static_cast<uintptr_t>(lParam))) {
                case plat::kFdRead:
                    object->OnReceive(error);
                    break;
                case plat::kFdWrite:
                    object->OnSend(error);
                    break;
                case plat::kFdOob:
                    object->OnOutOfBand(error);
                    break;
                case plat::kFdAccept:
                    object->OnAccept(error);
                    break;
                case plat::kFdConnect:
                    object->OnConnect(error);
                    break;
                case plat::kFdClose:
                    object->OnClose(error);
                    break;
                default:
                    break;
            }
            return 0;
        }
        case kRegisterMessage: {
            SocketRecord* r = new (std::nothrow) SocketRecord;
            if (!r) return 0;
            r->socket = static_cast<plat::SocketHandle>(wParam);
            r->object = reinterpret_cast<ESocket*>(lParam);
            // Inserting at the lower bound keeps the order and puts the new record ahead of older
            // ones with the same number.
            g_registry->InsertAt(LowerBound(r->socket), r);
            return 0;
        }
        // The pointer is used without a registry lookup; it stays valid because Send waits in
        // SendMessage until this returns.
        case kFlushMessage:
            reinterpret_cast<ESocket*>(lParam)->FlushSendBuffer();
            return 0;
        case kUnregisterMessage: {
            ESocket* object = reinterpret_cast<ESocket*>(lParam);
            // Still the old number here, as Close clears m_socket only after this message has been
            // handled.
            const plat::SocketHandle s = object->m_socket;
            plat::SocketClose(s);
            for (uint32_t i = LowerBound(s); i < g_registry->GetLength(); ++i) {
                SocketRecord* r = RecordAt(i);
                if (r->socket != s) break;
                // The number alone is not enough, since neighbouring records may share it.
                if (r->object == object) {
                    r->object = nullptr;
                    g_registry->RemoveAt(i);
                    delete r;
                    break;
                }
            }
            return 0;
        }
        default:
            return plat::DefWindowProc(window, message, wParam, lParam);
    }
}

// Replaces whatever socket the object had. When Bind fails, the new socket stays attached until
// Close or the next Create.
AxoError ESocket::Create(uint16_t port, int type, int32_t events, const char* address) {
    ESocket::Close();  // a socket still attached would stay registered for ever
    plat::SocketHandle s = plat::SocketCreate(type);
    if (s == plat::kInvalidSocket) return kAxoErrorGeneral;
    // No close is needed here, as AsyncSelect closes the socket itself when it fails.
    if (AsyncSelect(s, events) != kAxoSuccess) return kAxoErrorGeneral;
    return Bind(port, address);
}

// Takes over s: on success the object holds it, on failure it has been closed.
AxoError ESocket::AsyncSelect(plat::SocketHandle s, int32_t events) {
    if (!g_window) {
        AxoTrace("%s", PLAT_SJIS(u8"ESocket::InitSocket() が呼び出されていません。\n"));
        if (InitSocket() != kAxoSuccess) {
            plat::SocketClose(s);
            return kAxoErrorGeneral;
        }
    }
    // Both events are reset before notifications are asked for; done later, this could wipe out
    // the result of a quick connect.
    plat::ResetEvent(m_closedEvent);
    plat::ResetEvent(m_connectedEvent);
    // Registration and m_socket come before plat::AsyncSelect, because the first notification
    // looks the object up and its handler reads through m_socket.
    plat::SendMessage(g_window, kRegisterMessage, static_cast<plat::WParam>(s),
                      reinterpret_cast<plat::LParam>(this));
    m_socket = s;
    if (!plat::AsyncSelect(s, g_window, kNotifyMessage, events)) {
        // Withdraws the registration (and closes the socket with it).
        Close();
        return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}

AxoError ESocket::Bind(uint16_t port, const char* address) {
    uint32_t a = plat::kInAddrAny;
    if (address) {
        a = plat::InetAddr(address);
        if (a == plat::kInAddrNone) return kAxoErrorGeneral;
    }
    return plat::SocketBind(m_socket, a, port) ? kAxoSuccess : kAxoErrorGeneral;
}

AxoError ESocket::Connect(const char* host, uint16_t port) {
    if (m_socket == plat::kInvalidSocket || !host) return kAxoErrorGeneral;
    uint32_t a = plat::InetAddr(host);
    // A dotted address is used as it is; only other text goes to the name lookup.
    if (a == plat::kInAddrNone && !plat::ResolveHost(host, &a)) return kAxoErrorGeneral;
    if (plat::SocketConnect(m_socket, a, port) == 0) return kAxoSuccess;
    return plat::SocketLastError() == plat::kWsaEWouldBlock ? kAxoErrorTimeout : kAxoErrorGeneral;
}

bool ESocket::GetPeerAddress(uint32_t* address) const {
    return m_socket != plat::kInvalidSocket && plat::SocketPeerAddress(m_socket, address, nullptr);
}

// A second call returns at once. The buffers are left alone, so bytes already received can still
// be read afterwards.
void ESocket::Close() {
    if (m_socket == plat::kInvalidSocket) return;
    // m_socketLock is not held here, since a handler on the socket thread may be waiting for it.
    plat::SendMessage(g_window, kUnregisterMessage, 0, reinterpret_cast<plat::LParam>(this));
    plat::SetEvent(m_closedEvent);
    m_socket = plat::kInvalidSocket;
}

uint32_t ESocket::Send(const void* buffer, uint32_t n) {
    {
        // The lock covers the write and the reset together, so a flush cannot signal "all sent"
        // between them. It is released before SendMessage, because FlushSendBuffer takes it on the
        // other thread.
        plat::CriticalSectionGuard guard(m_socketLock);
        m_sendBuffer.Write(buffer, n);
        if (m_sendBuffer.GetLength() > 0) plat::ResetEvent(m_sentEvent);
    }
    if (g_window)
        plat::SendMessage(g_window, kFlushMessage, 0, reinterpret_cast<plat::LParam>(this));
    return n;
}

void ESocket::FlushSendBuffer() {
    plat::CriticalSectionGuard guard(m_socketLock);
    while (m_sendBuffer.GetLength() > 0 && m_socket != plat::kInvalidSocket) {
        uint32_t count = 0;
        uint8_t* view = m_sendBuffer.GetBuffer(0, &count);
        if (!view || count == 0) break;
        // The socket may take only part: of 10000 bytes offered it may accept 4096, and the loop
        // goes on with the other 5904.
        int sent = plat::SocketSend(m_socket, view, count);
        if (sent <= 0) break;  // would block: the next write notification goes on
        m_sendBuffer.Release(static_cast<uint32_t>(sent));
    }
    if (m_sendBuffer.GetLength() == 0) plat::SetEvent(m_sentEvent);
}

void ESocket::OnSend(int) {
    FlushSendBuffer();
}

void ESocket::OnReceive(int) {
    // The pause comes after DrainReceived has released the lock, so a reader can make room
    // meanwhile.
    if (DrainReceived() <= 0) plat::SleepMs(1);
}

int ESocket::DrainReceived() {
    int got = -1;
    {
        plat::CriticalSectionGuard guard(m_socketLock);
        for (bool first = true;; first = false) {
            const uint32_t held = m_receiveBuffer.GetLength();
            // Zero, not a wrapped difference, when the limit was lowered below what is held. With
            // the default limit of 1048576 and 1000000 bytes held, room is 48576.
            uint32_t room = m_receiveLimit > held ? m_receiveLimit - held : 0;
            if (room > kReceivePiece) room = kReceivePiece;
            // With a full buffer on the first pass got stays -1, so OnReceive pauses before the
            // repeated notification. On later passes a read has already been made, which itself
            // lets the next notification come.
            if (room == 0) {
                if (first) plat::SocketRecv(m_socket, nullptr, 0);  // asks to be told again
                break;
            }
            uint8_t* at = m_receiveBuffer.PutBuffer(room);
            if (!at) break;
            // Kept signed, so that a failure (-1) compares as less than room and ends the loop.
            const int n = plat::SocketRecv(m_socket, at, room);
            if (n > 0) m_receiveBuffer.Flush(static_cast<uint32_t>(n));
            // A notification whose bytes an earlier drain took finds none;
            // nothing spins then, as the next one waits for new bytes.
            if (first) got = n < 0 && plat::SocketLastError() == plat::kWsaEWouldBlock ? 1 : n;
            // A short read means that the socket has nothing more for now.
            if (n < static_cast<int>(room)) break;
        }
        // Set under the lock that Receive holds when it resets the event, so the event always
        // matches the buffer.
        if (m_receiveBuffer.GetLength() > 0) plat::SetEvent(m_dataEvent);
    }
    return got;
}

void ESocket::OnOutOfBand(int) {}

void ESocket::OnAccept(int) {}

void ESocket::OnConnect(int error) {
    if (error == 0) {
        plat::SetEvent(m_connectedEvent);
    } else {
        plat::SetEvent(m_closedEvent);
    }
}

void ESocket::OnClose(int) {
    plat::CriticalSectionGuard guard(m_socketLock);
    // Reads until the stream ends or fails, without regard to m_receiveLimit, as this is the last
    // chance to collect the remaining bytes.
    for (;;) {
        uint8_t* at = m_receiveBuffer.PutBuffer(kReceivePiece);
        if (!at) break;
        int got = plat::SocketRecv(m_socket, at, kReceivePiece);
        if (got <= 0) break;
        m_receiveBuffer.Flush(static_cast<uint32_t>(got));
    }
    // Signalled before the closed event, so whoever wakes on the close finds the last bytes in
    // place.
    if (m_receiveBuffer.GetLength() > 0) plat::SetEvent(m_dataEvent);
    plat::SetEvent(m_closedEvent);
}

// Never waits: it answers what is there, 0 for an empty buffer.
uint32_t ESocket::Receive(void* buffer, uint32_t n) {
    plat::CriticalSectionGuard guard(m_socketLock);
    uint32_t r = m_receiveBuffer.Read(buffer, n);
    if (m_receiveBuffer.GetLength() == 0) plat::ResetEvent(m_dataEvent);
    return r;
}

uint32_t ESocket::GetReceivedLength() {
    plat::CriticalSectionGuard guard(m_socketLock);
    return m_receiveBuffer.GetLength();
}

int32_t ESocket::ReceiveLine(EString* line) {
    plat::CriticalSectionGuard guard(m_socketLock);
    uint32_t count = 0;
    uint8_t* view = m_receiveBuffer.GetBuffer(0, &count);
    if (!view) return -1;
    const void* lf = memchr(view, '\n', count);
    if (!lf) return -1;
    // Counts the LF: in "ab\r\ncd" it lies at index 3, so n is 4 and "cd" stays for the next call.
    // Without an LF neither the buffer nor *line is touched.
    const uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - view) + 1;
    *line = EString(reinterpret_cast<const char*>(view), static_cast<int32_t>(n));
    m_receiveBuffer.Release(n);
    if (m_receiveBuffer.GetLength() == 0) plat::ResetEvent(m_dataEvent);
    return static_cast<int32_t>(n);
}

AxoError ESocket::WaitConnect(uint32_t timeoutMs, bool pump) {
    return WaitEvent(m_connectedEvent, timeoutMs, pump);
}

AxoError ESocket::WaitSendComplete(uint32_t timeoutMs, bool pump) {
    return WaitEvent(m_sentEvent, timeoutMs, pump);
}

AxoError ESocket::WaitReceive(uint32_t timeoutMs, bool pump) {
    return WaitEvent(m_dataEvent, timeoutMs, pump);
}

AxoError ESocket::WaitEvent(plat::Handle event, uint32_t timeoutMs, bool pump) {
    // When both are signalled the lower index wins. After a close with bytes left, WaitReceive
    // thus succeeds until they are read and only then answers kAxoErrorAborted.
    plat::Handle handles[2] = {event, m_closedEvent};
    auto answer = [](uint32_t r) -> AxoError {
        if (r == plat::kWaitObject0) return kAxoSuccess;
        if (r == plat::kWaitObject0 + 1) return kAxoErrorAborted;
        if (r == plat::kWaitTimeout) return kAxoErrorTimeout;
        return kAxoErrorGeneral;
    };
    if (!pump) return answer(plat::WaitForMultipleObjects(2, handles, false, timeoutMs));
    const uint32_t start = plat::TickCount();
    for (;;) {
        // Waits in slices of 10 ms with messages handled between them, so a limit of 25 ms is
        // noticed after the third slice, at about 30.
        uint32_t r = plat::WaitForMultipleObjects(2, handles, false, 10);
        if (r != plat::kWaitTimeout) return answer(r);
        if (timeoutMs != plat::kInfinite && Elapsed(start) >= timeoutMs) return kAxoErrorTimeout;
        for (int i = 0; i < 16; ++i) {
            // Checked before each message too, as handling one may take long; 16 per round keeps a
            // busy queue from holding off the next look at the events.
            if (timeoutMs != plat::kInfinite && Elapsed(start) >= timeoutMs) {
                return kAxoErrorTimeout;
            }
            plat::Msg m;
            if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::kPmRemove)) break;
            plat::TranslateMessage(&m);
            plat::DispatchMessage(&m);
        }
    }
}

uint32_t ESocket::ReceiveAll(void* buffer, uint32_t n, uint32_t timeoutMs, bool pump) {
    const uint32_t start = plat::TickCount();
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < n) {
        // The limit covers the whole call, not each wait: with 1000 ms and 400 spent, the next
        // wait gets 600. Once it is used up, left is 0 and does not wrap.
        uint32_t left = plat::kInfinite;
        if (timeoutMs != plat::kInfinite) {
            const uint32_t spent = Elapsed(start);
            left = spent >= timeoutMs ? 0 : timeoutMs - spent;
        }
        if (WaitReceive(left, pump) != kAxoSuccess) break;
        total += Receive(dst + total, n - total);
    }
    return total;
}

// Polls rather than waiting for m_dataEvent, which stays signalled while part of a line is in the
// buffer and would make the loop spin.
int32_t ESocket::ReceiveLineWait(EString* line, uint32_t timeoutMs, bool pump) {
    const uint32_t start = plat::TickCount();
    int32_t r = ReceiveLine(line);
    while (r < 0) {
        if (timeoutMs != plat::kInfinite && Elapsed(start) >= timeoutMs) return -1;
        if (pump) {
            for (int i = 0; i < 16; ++i) {
                if (timeoutMs != plat::kInfinite && Elapsed(start) >= timeoutMs) return -1;
                plat::Msg m;
                if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::kPmRemove)) break;
                plat::TranslateMessage(&m);
                plat::DispatchMessage(&m);
            }
        }
        if (plat::WaitForSingleObject(m_closedEvent, 10) == plat::kWaitObject0) {
            // Nothing more will arrive after the close, so one last look decides; an unfinished
            // line gives -1.
            return ReceiveLine(line);
        }
        r = ReceiveLine(line);
    }
    return r;
}

// Drops nothing already held; a limit below that only stops further draining until enough has been
// read.
uint32_t ESocket::SetReceiveLimit(uint32_t n) {
    plat::CriticalSectionGuard guard(m_socketLock);
    m_receiveLimit = n;
    return n;
}
