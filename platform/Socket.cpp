/*
 * Gives non-blocking IPv4 stream sockets whose events arrive as window messages. AsyncSelect
 * stores a Watch and starts, once, a detached thread that runs PollLoop; Examine turns what poll
 * reports into posts. A read or write notification disarms itself, and SocketRecv or a blocked
 * SocketSend arms it again. Watches are shared under the watcher's mutex, and a caller that
 * changes one then calls Wake, so that the sleeping poll is rebuilt from the new state. Failures
 * are kept in a thread-local error code.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Message.h"

namespace plat {
namespace {

// Per thread: a failure on one thread leaves the code seen by another alone. A later success does
// not reset it.
thread_local int tLastError = 0;

int ErrorFromErrno(int e) {
    switch (e) {
        case 0:
            return 0;
        case EAGAIN:
        case EINPROGRESS:
        case EALREADY:
            return kWsaEWouldBlock;
        case ECONNREFUSED:
            return kWsaEConnRefused;
        case ECONNRESET:
            return kWsaEConnReset;
        case ETIMEDOUT:
            return kWsaETimedOut;
        case ENETUNREACH:
            return kWsaENetUnreach;
        case ENETDOWN:
            return kWsaENetDown;
        case EHOSTUNREACH:
            return kWsaEHostUnreach;
        case EADDRINUSE:
            return kWsaEAddrInUse;
        case ENOTCONN:
            return kWsaENotConn;
        case ECONNABORTED:
        case EPIPE:
            return kWsaEConnAborted;
        case EBADF:
        case ENOTSOCK:
            return kWsaNotSock;
        case EMSGSIZE:
            return kWsaEMsgSize;
        default:
            return kWsaEInvalid;
    }
}

int Fail(int e) {
    tLastError = ErrorFromErrno(e);
    return kSocketError;
}

// What the poll thread knows of one registered socket.
struct Watch {
    // Tells registrations of one socket number apart; 0 is kept for the wake entry in PollLoop.
    uint32_t serial = 0;
    WindowHandle window = nullptr;
    uint32_t message = 0;
    int32_t events = 0;
    // Both start armed, so the first read and write notifications need no SocketRecv or SocketSend
    // before them.
    bool readArmed = true;
    bool writeArmed = true;
    // While neither this nor connected is set, the socket has no connection to watch and PollLoop
    // leaves it out of the poll set.
    bool connecting = false;
    bool connected = false;
    bool done = false;  // close or failed connect reported: nothing more to watch
};

// Never destroyed: the poll thread runs for the rest of the process.
struct Watcher {
    std::mutex mutex;
    std::unordered_map<int, Watch> watches;
    uint32_t nextSerial = 1;
    // An eventfd in the poll set; -1 until StartWatcher has run, and Wake does nothing then.
    int wake = -1;
    std::once_flag started;
};

Watcher& TheWatcher() {
    static Watcher* w = new Watcher;
    return *w;
}

void Wake(Watcher& w) {
    if (w.wake < 0) return;
    uint64_t one = 1;
    ssize_t r = write(w.wake, &one, sizeof one);
    (void)r;
}

// Under the watcher's lock.
void Post(int s, const Watch& watch, int32_t event, int error) {
    // An event that was not asked for is dropped here, so callers may post without checking the
    // mask.
    if (!(watch.events & event)) return;
    // Serial 5, error 10061 (0x274D) and kFdConnect (0x10) pack to 0x00000005274D0010.
    const uint64_t packed = (static_cast<uint64_t>(watch.serial) << 32) |
                            (static_cast<uint32_t>(error & 0xFFFF) << 16) |
                            static_cast<uint32_t>(event & 0xFFFF);
    PostMessage(watch.window, watch.message, static_cast<WParam>(s), static_cast<LParam>(packed));
}

// Reading SO_ERROR also clears it, so the error can be had once. If the query itself fails, its
// errno stands in.
int PendingError(int s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return ErrorFromErrno(err);
}

// Called under the watcher's lock with one socket's poll result. A finishing connect is handled
// alone; otherwise reading or hang-up comes before writing, and a close ends the watch and skips
// the write.
void Examine(int s, Watch& watch, short revents) {
    if (watch.connecting) {
        // A non-blocking connect has ended when the socket turns writable or reports an error;
        // SO_ERROR then says which way.
        if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
        watch.connecting = false;
        const int err = PendingError(s);
        if (err == 0) {
            watch.connected = true;
            Post(s, watch, kFdConnect, 0);
        } else {
            watch.done = true;
            Post(s, watch, kFdConnect, err);
        }
        return;
    }
    if ((revents & POLLIN) && watch.readArmed) {
        // Readable with no hang-up or error in sight, where the hang-up was
        // asked about: bytes are there, and no peek is needed to tell them
        // from the end of the stream (a peek costs a call, and the system
        // may answer it with a window update).
        const bool endAsked = (watch.events & kFdClose) != 0;
        char probe;
        const ssize_t r = !endAsked || (revents & (POLLRDHUP | POLLHUP | POLLERR))
                              ? recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT)
                              : 1;
        if (r > 0) {
            // With data and a hang-up together, kFdRead goes out first; now disarmed, the next
            // round takes the hang-up branch and posts kFdClose.
            watch.readArmed = false;
            Post(s, watch, kFdRead, 0);
        } else if (r == 0) {
            watch.done = true;
            Post(s, watch, kFdClose, 0);
            return;
        } else if (errno != EAGAIN && errno != EINTR) {
            watch.done = true;
            Post(s, watch, kFdClose, ErrorFromErrno(errno));
            return;
        }
    } else if (revents & (POLLRDHUP | POLLHUP | POLLERR)) {
        // The peer is gone while its last bytes wait for a read: those stay
        // readable, and the close is reported now.
        watch.done = true;
        Post(s, watch, kFdClose, PendingError(s));
        return;
    }
    if ((revents & POLLOUT) && watch.writeArmed) {
        watch.writeArmed = false;
        Post(s, watch, kFdWrite, 0);
    }
}

void PollLoop(Watcher* w) {
    // The set is rebuilt from the watches in each round: copied under the lock, polled without it,
    // then judged under it again. serials[i] belongs to fds[i].
    std::vector<pollfd> fds;
    std::vector<uint32_t> serials;
    for (;;) {
        fds.clear();
        serials.clear();
        fds.push_back(pollfd{w->wake, POLLIN, 0});
        serials.push_back(0);
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            for (auto& [s, watch] : w->watches) {
                // poll reports a standing condition again and again, so a finished watch left in
                // the set would make the loop spin.
                if (watch.done || !(watch.connecting || watch.connected)) continue;
                short ev = 0;
                if (watch.connecting) {
                    ev = POLLOUT;
                } else {
                    if (watch.readArmed && (watch.events & (kFdRead | kFdClose))) ev |= POLLIN;
                    if (watch.events & kFdClose) ev |= POLLRDHUP;
                    if (watch.writeArmed && (watch.events & kFdWrite)) ev |= POLLOUT;
                }
                // Even with no events asked, poll reports errors and hang-ups; leaving the socket
                // out avoids waking for them.
                if (ev == 0) continue;
                fds.push_back(pollfd{s, ev, 0});
                serials.push_back(watch.serial);
            }
        }
        int n = poll(fds.data(), fds.size(), -1);
        if (n < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // The read sets the eventfd's counter back to 0; otherwise the next poll would return
            // at once.
            ssize_t r = read(w->wake, &count, sizeof count);
            (void)r;
        }
        std::lock_guard<std::mutex> lock(w->mutex);
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto it = w->watches.find(fds[i].fd);
            // A socket closed (and its number perhaps reused) meanwhile.
            if (it == w->watches.end() || it->second.serial != serials[i]) continue;
            if (it->second.done) continue;
            Examine(fds[i].fd, it->second, fds[i].revents);
        }
    }
}

void StartWatcher() {
    Watcher& w = TheWatcher();
    std::call_once(w.started, [&] {
        // Made before the thread starts, because PollLoop puts it in slot 0 of its set.
        w.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread(PollLoop, &w).detach();
    });
}

// Whether the system lets a socket have a receive buffer of
// kSocketReceiveBuffer. A fixed size turns the system's tuning of the
// buffer off, so a smaller one would do worse than none.
bool ReceiveBufferAllowed() {
    static const bool allowed = [] {
        // Read once per process. A file that is missing or cannot be parsed leaves the cap at 0,
        // so the answer is no.
        long cap = 0;
        if (FILE* f = fopen("/proc/sys/net/core/rmem_max", "r")) {
            if (fscanf(f, "%ld", &cap) != 1) cap = 0;
            fclose(f);
        }
        return cap >= kSocketReceiveBuffer;
    }();
    return allowed;
}

bool ToAddress(uint32_t address, uint16_t port, sockaddr_in* sa) {
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr.s_addr = address;
    return true;
}

}  // namespace

int SocketLastError() {
    return tLastError;
}

int SocketStartup(uint16_t) {
    return 0;
}

SocketHandle SocketCreate(int type) {
    if (type != kSockStream) {
        tLastError = kWsaEInvalid;
        return kInvalidSocket;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        Fail(errno);
        return kInvalidSocket;
    }
    // The socket thread drains a socket only between its other work, and a
    // fast sender stops whenever the buffer is full; one that holds a few
    // megabytes keeps a download on the loopback interface flowing.
    if (ReceiveBufferAllowed()) {
        const int size = kSocketReceiveBuffer;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    return s;
}

bool SocketClose(SocketHandle s) {
    if (s < 0) return false;
    Watcher& w = TheWatcher();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // The watch goes before the number is freed: once close returns, a new socket may get the
        // same number, and must not meet the old watch.
        w.watches.erase(s);
    }
    Wake(w);
    if (close(s) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

uint32_t InetAddr(const char* text) {
    if (!text) return kInAddrNone;
    in_addr a;
    // inet_pton wants all four decimal parts, so "10.1" is refused.
    if (inet_pton(AF_INET, text, &a) != 1) return kInAddrNone;
    return a.s_addr;
}

// Blocks while the name is looked up. On failure *address is left as it was and the thread's error
// code is not set.
bool ResolveHost(const char* host, uint32_t* address) {
    if (!host || !*host) return false;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
    bool found = false;
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr) {
            *address = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(list);
    return found;
}

bool SocketPeerAddress(SocketHandle s, uint32_t* address, uint16_t* port) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) {
        Fail(errno);
        return false;
    }
    if (address) *address = sa.sin_addr.s_addr;
    if (port) *port = ntohs(sa.sin_port);
    return true;
}

bool SocketBind(SocketHandle s, uint32_t address, uint16_t port) {
    sockaddr_in sa;
    ToAddress(address, port, &sa);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        Fail(errno);
        return false;
    }
    return true;
}

int SocketConnect(SocketHandle s, uint32_t address, uint16_t port) {
    sockaddr_in sa;
    ToAddress(address, port, &sa);
    Watcher& w = TheWatcher();
    int r;
    do {
        r = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (r != 0 && errno == EINTR);
    const int err = r == 0 ? 0 : errno;
    // The watch is moved on only where AsyncSelect came first; a socket registered after
    // connecting is found connected by AsyncSelect itself.
    if (r == 0 || err == EINPROGRESS) {
        std::lock_guard<std::mutex> lock(w.mutex);
        auto it = w.watches.find(s);
        if (it != w.watches.end()) {
            if (r == 0) {
                it->second.connected = true;
                // A connect that succeeds at once still posts kFdConnect, so a window can wait for
                // the message in both cases.
                Post(s, it->second, kFdConnect, 0);
            } else {
                it->second.connecting = true;
            }
        }
    }
    Wake(w);
    if (r == 0) return 0;
    return Fail(err);
}

int SocketSend(SocketHandle s, const void* buffer, uint32_t n) {
    ssize_t r;
    do {
        // MSG_NOSIGNAL turns the SIGPIPE of a broken connection into EPIPE, which is reported as
        // kWsaEConnAborted.
        r = send(s, buffer, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    if (r >= 0) return static_cast<int>(r);
    const int err = errno;
    if (err == EAGAIN) {
        Watcher& w = TheWatcher();
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            auto it = w.watches.find(s);
            // A full buffer arms kFdWrite again; a send that took a part of the bytes does not.
            if (it != w.watches.end()) it->second.writeArmed = true;
        }
        Wake(w);
    }
    return Fail(err);
}

int SocketRecv(SocketHandle s, void* buffer, uint32_t n) {
    ssize_t r = 0;
    int err = 0;
    if (n > 0) {
        do {
            r = recv(s, buffer, n, MSG_DONTWAIT);
        } while (r < 0 && errno == EINTR);
        if (r < 0) err = errno;
    }
    if (r > 0) {
        // The system may hold back the acknowledgement of bytes taken while
        // more wait unread, and a sender whose buffer is full of bytes not
        // yet acknowledged stops; asked for at once after each read, it
        // keeps a fast sender going between the socket thread's drains.
        const int now = 1;
        setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now);
    }
    Watcher& w = TheWatcher();
    bool rearmed = false;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        auto it = w.watches.find(s);
        if (it != w.watches.end() && !it->second.readArmed) {
            // Armed again whatever the read gave. If bytes remain, poll reports them anew; at the
            // end of the stream the next round peeks 0 bytes and, where asked for, posts kFdClose.
            it->second.readArmed = true;
            rearmed = true;
        }
    }
    if (rearmed) Wake(w);
    // A read of 0 bytes takes nothing and reports kWsaEWouldBlock, yet it has armed kFdRead.
    if (n == 0) return Fail(EAGAIN);
    if (r < 0) return Fail(err);
    return static_cast<int>(r);
}

bool AsyncSelect(SocketHandle s, WindowHandle window, uint32_t message, int32_t events) {
    if (s < 0 || fcntl(s, F_GETFD) < 0) {
        tLastError = kWsaNotSock;
        return false;
    }
    StartWatcher();
    Watcher& w = TheWatcher();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (events == 0) {
            w.watches.erase(s);
        } else {
            Watch watch;
            // A fresh serial makes messages still queued from an earlier registration fail
            // IsCurrentNotification; at wrap-around 0 is skipped.
            watch.serial = w.nextSerial++;
            if (w.nextSerial == 0) w.nextSerial = 1;
            watch.window = window;
            watch.message = message;
            watch.events = events;
            // getpeername succeeds only on a connected socket, so this finds connections made
            // before the registration.
            watch.connected = SocketPeerAddress(s, nullptr, nullptr);
            w.watches[s] = watch;
        }
    }
    Wake(w);
    return true;
}

bool IsCurrentNotification(SocketHandle s, LParam lParam) {
    const uint32_t serial = static_cast<uint32_t>(static_cast<uint64_t>(lParam) >> 32);
    Watcher& w = TheWatcher();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.watches.find(s);
    return it != w.watches.end() && it->second.serial == serial;
}

}  // namespace plat
