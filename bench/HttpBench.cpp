// An http URL read as a file (ESyncHttpFile) against libcurl, both fetching
// the same 50 MB body from a web server on the loopback interface.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/net/EHttpConnection.h"

namespace {

// 50u << 20 is 52,428,800 bytes. The server announces this length, and a download counts as
// complete only when its total equals it.
constexpr size_t kBodySize = 50u << 20;

// Answers every request with the same body and closes the connection.
class BodyServer {
public:
    BodyServer() : body_(kBodySize) {
        // Adding i >> 9 moves the pattern on by one every 512 bytes, so that the body doesn't
        // simply repeat: byte 0 is 0, and byte 512 is 1 because 512 * 131 is a multiple of 256.
        for (size_t i = 0; i < body_.size(); i++) body_[i] = static_cast<char>(i * 131 + (i >> 9));
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is still zero, so bind picks a free one and getsockname reads it
        // back. A failure returns with port_ at 0 and no thread started, which Ready() reports.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~BodyServer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable()) thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }
    bool Ready() const { return port_ != 0; }

private:
    void Serve() {
        // The client learns from Content-Length where the body ends.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) + "\r\n\r\n";
        while (!stop_) {
            const int c = accept(listener_, nullptr, nullptr);
            if (c < 0) continue;
            // The request ends with an empty line.
            std::string request;
            char buf[4096];
            // A request may arrive in pieces, and its closing empty line may be split between two
            // reads, so the search covers everything gathered so far.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            bool ok = SendAll(c, head.data(), head.size());
            if (ok) SendAll(c, body_.data(), body_.size());
            close(c);
        }
    }
    static bool SendAll(int c, const char* p, size_t n) {
        while (n > 0) {
            // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a client
            // that hung up into an error return instead of a SIGPIPE that would end the process.
            const ssize_t k = send(c, p, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }

    std::vector<char> body_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

BodyServer& Server() {
    static BodyServer* server = new BodyServer;  // serves until the process ends
    return *server;
}

// libcurl's write callback: returning any count other than the one offered would make it abort the
// transfer.
size_t Discard(char*, size_t size, size_t count, void* total) {
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

template <bool kEngine>
void Download(benchmark::State& state) {
    BodyServer& server = Server();
    if (!server.Ready()) {
        state.SkipWithError("no loopback server");
        return;
    }
    const std::string url = server.Url();
    if (kEngine) ESocket::InitSocket();
    std::vector<char> buf(64 * 1024);
    for (auto _ : state) {
        size_t total = 0;
        if (kEngine) {
            ESyncHttpFile file;
            if (file.Open(url.c_str(), 10000, false, nullptr, nullptr, 0, nullptr) != kAxoSuccess) {
                state.SkipWithError("the engine's request failed");
                return;
            }
            for (;;) {
                const uint32_t n =
                    file.ReadWithTimeout(buf.data(), static_cast<uint32_t>(buf.size()), false, 10000);
                // A read of zero bytes ends the loop whatever its cause; the comparison with
                // kBodySize below tells a cut transfer from a full one.
                if (n == 0) break;
                total += n;
            }
            file.Close();
        } else {
            // A new handle in each iteration starts without a cached connection, so connecting is
            // part of the time, as it is with the engine's new file object.
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
            const CURLcode rc = curl_easy_perform(curl);
            curl_easy_cleanup(curl);
            if (rc != CURLE_OK) {
                state.SkipWithError("libcurl's request failed");
                return;
            }
        }
        if (total != kBodySize) {
            state.SkipWithError("the body came short");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

}  // namespace

// Wall-clock time is used because much of a transfer is spent waiting for the server's thread,
// which this thread's CPU time would leave out.
BENCHMARK(Download<true>)->Name("http-50MB/engine")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Download<false>)->Name("http-50MB/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
