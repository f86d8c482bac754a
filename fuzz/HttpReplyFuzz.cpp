// Fuzz target: arbitrary server replies through the HTTP client's reply
// parser, fed whole and in small pieces; the two must give the same body,
// and a body with a stated length never exceeds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/net/EHttpConnection.h"

namespace {

std::string Parse(const uint8_t* data, size_t size, const char* method, size_t piece,
                  EHttpConnection* http) {
    http->SetURL("http://fuzz.test/", method);
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        http->FeedResponse(data + at, static_cast<uint32_t>(n));
    }
    http->EndResponse();
    std::string body;
    char buf[512];
    for (;;) {
        uint32_t n = http->Receive(buf, sizeof buf);
        if (n == 0) break;
        body.append(buf, n);
    }
    return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 18)) return 0;
    static const char* const kMethods[] = {"GET", "POST", "HEAD"};
    const char* method = kMethods[data[0] % 3];
    const size_t piece = 1 + data[0] / 3 % 17;
    EHttpConnection whole, pieces;
    const std::string a = Parse(data + 1, size - 1, method, size, &whole);
    const std::string b = Parse(data + 1, size - 1, method, piece, &pieces);
    if (a != b || whole.GetStatus() != pieces.GetStatus()) abort();
    uint32_t total = 0;
    if (whole.GetDownloadedLength(&total) != a.size()) abort();
    const EString* coding = whole.FindResponseHeader("Transfer-Encoding");
    if (whole.FindResponseHeader("Content-Length") && !coding && a.size() > total) abort();
    if (!whole.IsDownloaded()) abort();
    return 0;
}
