/*
 * Gives tests small scripted TCP servers whose blocking steps are bounded. A server's listener is
 * bound while the server is constructed, then the script runs on its own thread and accepts
 * connections from that listener. Waiting for a socket goes through WaitFor, which also watches
 * the stop flag that the server lends to its listeners and they pass on to their connections.
 * Received bytes gather in a connection's pending_, from which the line, sized and to-end reads
 * all draw, so they can be mixed freely.
 */
#include "platform/testing/LoopbackServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace plat::testing {
namespace {

// The most real time one blocking step of a server waits for its client.
constexpr int kPatienceMs = 5000;
// Bounds how long a raised stop flag can go unnoticed during a wait.
constexpr int kSliceMs = 20;

// Waits for `events` on fd; false when the server stops or patience ends.
bool WaitFor(int fd, short events, const std::atomic<bool>* stop) {
    // The limit covers one call, not a whole read: a client sending a byte every 4 seconds keeps
    // ReadLine going, as each Fill starts a new wait.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (stop && stop->load()) return false;
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, kSliceMs);
        // An error or hang-up also counts as ready; the caller's next socket call then reports it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kPatienceMs)) {
            return false;
        }
    }
}

}  // namespace

// Takes over the descriptor and closes it; the stop flag is only borrowed, and may be null.
LoopbackConnection::LoopbackConnection(int fd, const std::atomic<bool>* stop)
    : fd_(fd), stop_(stop) {}

LoopbackConnection::~LoopbackConnection() {
    Close();
}

void LoopbackConnection::Close() {
    if (fd_ >= 0) close(fd_);
    // The -1 makes a second Close harmless and later socket steps fail at once.
    fd_ = -1;
}

bool LoopbackConnection::Fill() {
    if (fd_ < 0 || !WaitFor(fd_, POLLIN, stop_)) return false;
    char buf[4096];
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) return false;
    pending_.append(buf, static_cast<size_t>(r));
    return true;
}

// On failure an unfinished line stays in pending_, where Read or ReadToEnd can still fetch it.
bool LoopbackConnection::ReadLine(std::string* line) {
    for (;;) {
        size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            *line = pending_.substr(0, lf + 1);
            pending_.erase(0, lf + 1);
            return true;
        }
        if (!Fill()) return false;
    }
}

std::string LoopbackConnection::ReadRequest() {
    std::string request;
    size_t length = 0;
    for (;;) {
        std::string line;
        if (!ReadLine(&line)) return {};
        request += line;
        if (line == "\r\n" || line == "\n") break;
        // Header names are matched in any letter case. The prefix is 15 characters long, so
        // "Content-Length: 5" is parsed from " 5" and gives 5.
        std::string lower;
        for (char c : line) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("content-length:", 0) == 0)
            length = strtoul(line.c_str() + 15, nullptr, 10);
    }
    // A body cut short is returned as far as it came; only a failure among the header lines gives
    // an empty result.
    if (length > 0) request += Read(length);
    return request;
}

std::string LoopbackConnection::Read(size_t n) {
    while (pending_.size() < n && Fill()) {
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, out.size());
    return out;
}

std::string LoopbackConnection::ReadToEnd() {
    while (Fill()) {
    }
    std::string out;
    out.swap(pending_);
    return out;
}

bool LoopbackConnection::Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (fd_ < 0 || !WaitFor(fd_, POLLOUT, stop_)) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process. A partial send advances done and the loop sends the rest.
        ssize_t r = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

void LoopbackConnection::ShutdownWrite() {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
}

// Data arriving before the close is kept for later reads, and a connection reset counts as closed.
bool LoopbackConnection::WaitPeerClosed() {
    for (;;) {
        if (fd_ < 0 || !WaitFor(fd_, POLLIN, stop_)) return false;
        char buf[4096];
        ssize_t r = recv(fd_, buf, sizeof buf, 0);
        if (r == 0) return true;
        if (r < 0) return errno == ECONNRESET;
        pending_.append(buf, static_cast<size_t>(r));
    }
}

LoopbackListener::LoopbackListener(const std::atomic<bool>* stop) : stop_(stop) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, which getsockname then reports. After a failure
    // Port() stays 0 and Accept returns null.
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(sa.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
}

std::unique_ptr<LoopbackConnection> LoopbackListener::Accept() {
    if (fd_ < 0 || !WaitFor(fd_, POLLIN, stop_)) return nullptr;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return nullptr;
    return std::make_unique<LoopbackConnection>(c, stop_);
}

// Calling listen here would make the kernel accept connections on the port.
RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(sa.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) close(fd_);
}

// The listener is ready before the thread starts, so a client may connect as soon as the
// constructor returns, even if the script has not reached Accept.
LoopbackServer::LoopbackServer(Script script) : listener_(&stop_) {
    thread_ = std::thread([this, script = std::move(script)] { script(listener_); });
}

LoopbackServer::~LoopbackServer() {
    // Must come before the join, or a script stuck in a wait would hold the destructor until its
    // patience ran out.
    stop_ = true;
    Join();
}

void LoopbackServer::Join() {
    // The check lets the destructor follow an explicit Join.
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<LoopbackListener> LoopbackServer::NewListener() const {
    // Borrows this server's stop flag, so the listener must not outlive the server.
    return std::make_unique<LoopbackListener>(&stop_);
}

}  // namespace plat::testing
