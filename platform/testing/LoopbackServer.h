// Servers that tests of network code start on 127.0.0.1.
//
// A server listens on an ephemeral loopback port and runs its script on a
// thread of its own. Every blocking step gives up after a bounded real time
// (a few seconds at most) or when the server is destroyed, so a test whose
// client misbehaves fails instead of hanging. The destructor stops the
// script and waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace plat::testing {

// One accepted (or made) TCP connection, with blocking, bounded reads.
class LoopbackConnection {
public:
    LoopbackConnection(int fd, const std::atomic<bool>* stop);
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // A line up to and including its LF; false when the peer closed first or
    // the patience ran out.
    bool ReadLine(std::string* line);
    // An HTTP request: the lines up to the empty one, then a body of the
    // length its Content-Length header names. Empty on failure.
    std::string ReadRequest();
    // Exactly n bytes, or fewer when the peer closed or time ran out.
    std::string Read(size_t n);
    // Everything until the peer closes.
    std::string ReadToEnd();
    bool Write(const std::string& bytes);
    // Ends the sending direction; the peer sees the end of the data.
    void ShutdownWrite();
    // True once the peer has closed its side (waits a bounded time).
    bool WaitPeerClosed();
    void Close();

private:
    bool Fill();  // more bytes into pending_, false at the end
    int fd_;
    const std::atomic<bool>* stop_;
    std::string pending_;
};

// A listening socket on 127.0.0.1.
class LoopbackListener {
public:
    explicit LoopbackListener(const std::atomic<bool>* stop);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t Port() const { return port_; }
    // The next connection, or null when none came in time.
    std::unique_ptr<LoopbackConnection> Accept();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    const std::atomic<bool>* stop_;
};

// A loopback port that refuses every connection for as long as this lives:
// it is bound but never listens, so no other socket can be given it. (A port
// freed by closing a listener may be taken again at once, even by the client's
// own bind, which then connects to itself.)
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class LoopbackServer {
public:
    using Script = std::function<void(LoopbackListener& listener)>;
    // Listens, then runs the script on the server's thread.
    explicit LoopbackServer(Script script);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return listener_.Port(); }
    // A further listener for the script (an FTP data port).
    std::unique_ptr<LoopbackListener> NewListener() const;
    // Waits until the script has returned.
    void Join();

private:
    std::atomic<bool> stop_{false};
    LoopbackListener listener_;
    std::thread thread_;
};

}  // namespace plat::testing
