/*
 * Serves downloads to a caller that pulls bytes, by driving one curl multi handle per URL. A URL
 * handle takes its settings from a session when it is opened, and its transfer then moves only
 * inside calls: InternetOpenUrl, InternetReadFile and InternetWaitForData call Step, which lets
 * curl run OnHeader and OnBody on the calling thread. OnHeader decides when opening may return,
 * OnBody queues the bytes that reads drain, and CheckStall turns a long silence into a time-out.
 * Error codes are kept per thread.
 */
#include "platform/Internet.h"

// The calls go through the table below: no type-checking macros over them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>

#include "platform/SystemLibrary.h"

namespace plat {

// One type stands behind both kinds of handle: isSession tells which group of fields counts, and
// the public functions check it before touching either group.
struct InternetObject {
    bool isSession = false;
    // Session.
    std::string agent;
    uint32_t accessType = kInternetOpenTypePreconfig;
    std::string proxy;
    std::string bypass;
    uint32_t connectTimeoutMs = kInternetDefaultConnectTimeoutMs;
    uint32_t receiveTimeoutMs = kInternetDefaultReceiveTimeoutMs;
    // URL.
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    std::string body;  // received and not yet read
    // Offset in body of the first unread byte, never past body.size(). The unread amount is
    // body.size() - readAt; bytes already read stay in front until OnBody drops them.
    size_t readAt = 0;
    // Set by OnBody when too much is unread and cleared by Step once the reader has caught up.
    // CheckStall stops the silence clock while it is set.
    bool paused = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    // Ends the wait in InternetOpenUrl. Once set it stays set, and OnHeader then leaves status and
    // length alone.
    bool headersComplete = false;
    bool redirecting = false;  // the reply in progress points elsewhere
    long status = 0;
    std::string contentLength;
    bool hasLength = false;
    // No byte for receiveTimeoutMs (copied from the session) once connected
    // ends the transfer.
    std::chrono::steady_clock::time_point lastByte;
};

namespace {

// Written on failure and not cleared by success, so it means something only straight after a
// failed call on the same thread.
thread_local uint32_t tLastError = 0;

// Body bytes held for a slow reader before the transfer pauses.
constexpr size_t kHeldBytes = 256 * 1024;

// This one list both declares the members of CurlFunctions and names what Curl() binds, so a curl
// function has to be added here before it can be called through the table. The parameters a and b
// are handed on to X untouched.
#define PEL_CURL_FUNCTIONS(X, a, b) \
    X(curl_easy_cleanup, a, b) \
    X(curl_easy_getinfo, a, b) \
    X(curl_easy_init, a, b) \
    X(curl_easy_pause, a, b) \
    X(curl_easy_setopt, a, b) \
    X(curl_global_init, a, b) \
    X(curl_multi_add_handle, a, b) \
    X(curl_multi_cleanup, a, b) \
    X(curl_multi_info_read, a, b) \
    X(curl_multi_init, a, b) \
    X(curl_multi_perform, a, b) \
    X(curl_multi_poll, a, b) \
    X(curl_multi_remove_handle, a, b) \
    X(curl_slist_append, a, b) \
    X(curl_slist_free_all, a, b)

struct CurlFunctions {
    PEL_FUNCTION_MEMBERS(PEL_CURL_FUNCTIONS)
};

// The transfer library, opened and set up at the first download; null when
// it cannot be loaded (downloads then fail as when no transfer can be made).
const CurlFunctions* Curl() {
    // A function-local static is initialised once even when threads race here, so curl_global_init
    // runs a single time and before any handle exists. A failed load is remembered as well: later
    // calls get null without another try.
    static const CurlFunctions* const functions = []() -> const CurlFunctions* {
        static SystemLibrary library("the transfer library", {PEL_CURL_SONAME});
        static CurlFunctions table;
        if (!PEL_BIND_FUNCTION_TABLE(library, table, PEL_CURL_FUNCTIONS)) return nullptr;
        table.curl_global_init(CURL_GLOBAL_DEFAULT);
        return &table;
    }();
    return functions;
}

// Folds curl's many codes into the few this interface reports; a code not listed becomes
// kInternetErrorGeneral. The time-out case serves both curl's own connect limit and the result
// that CheckStall sets.
uint32_t ErrorFromCurl(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return 0;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return kInternetErrorUnrecognizedScheme;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kInternetErrorNameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return kInternetErrorCannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return kInternetErrorTimeout;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
            return kInternetErrorSecureFailure;
        default:
            return kInternetErrorGeneral;
    }
}

// The text need not be zero-terminated: the length test comes first, so the comparison stays
// within the n bytes given.
bool StartsWithNoCase(const char* text, size_t n, const char* prefix) {
    const size_t k = strlen(prefix);
    return n >= k && strncasecmp(text, prefix, k) == 0;
}

// Called by curl once per header line, for every reply of the transfer including those of
// redirects. It must return n, since curl takes any other count as a failure and aborts.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* u = static_cast<InternetObject*>(user);
    const size_t n = size * count;
    u->lastByte = std::chrono::steady_clock::now();
    if (u->headersComplete) return n;  // trailers
    // A status line starts a new reply, so what the previous one said about length and redirection
    // is dropped. Without this a redirect's Content-Length could be reported for the page it led
    // to.
    if (StartsWithNoCase(data, n, "HTTP/")) {
        u->redirecting = false;
        u->hasLength = false;
        u->contentLength.clear();
        const char* sp = static_cast<const char*>(memchr(data, ' ', n));
        u->status = sp ? strtol(sp + 1, nullptr, 10) : 0;
    } else if (StartsWithNoCase(data, n, "Location:")) {
        if (u->status >= 300 && u->status < 400) u->redirecting = true;
    } else if (StartsWithNoCase(data, n, "Content-Length:")) {
        // The name with its colon is 15 characters long. For "Content-Length: 1234\r\n" v is "
        // 1234\r\n", b is 1 and e is 4, so four characters, "1234", are kept. The value stays text
        // because HttpQueryInfo hands it out as text.
        std::string v(data + 15, n - 15);
        size_t b = v.find_first_not_of(" \t");
        size_t e = v.find_last_not_of(" \t\r\n");
        u->contentLength = b == std::string::npos ? "" : v.substr(b, e - b + 1);
        u->hasLength = true;
    } else if ((n == 2 && data[0] == '\r') || (n == 1 && data[0] == '\n')) {
        // The end of a reply's headers: the final one unless it is interim
        // or a redirect that will be followed.
        if (!(u->status >= 100 && u->status < 200) && !u->redirecting) u->headersComplete = true;
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* u = static_cast<InternetObject*>(user);
    const size_t n = size * count;
    // The test looks at what is already held, not at the new block, so the queue can pass
    // kHeldBytes by up to one block. Returning the pause code takes nothing: curl keeps this block
    // and delivers it again after the transfer is resumed, so it must not be appended here.
    if (u->body.size() - u->readAt >= kHeldBytes) {
        u->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Space is reclaimed only when everything has been read, which spares moving the remaining
    // bytes to the front on each call.
    if (u->readAt > 0 && u->readAt == u->body.size()) {
        u->body.clear();
        u->readAt = 0;
    }
    u->body.append(data, n);
    // Body bytes prove that the headers are over. This also lets InternetOpenUrl return for a
    // transfer without HTTP headers, such as ftp.
    u->headersComplete = true;
    u->lastByte = std::chrono::steady_clock::now();
    return n;
}

// Ends a transfer whose server has sent nothing for the receive time-out.
// The clock runs from the connection on (making it has its own time-out)
// and stands while the transfer is paused for a slow reader.
void CheckStall(InternetObject* u) {
    const CurlFunctions* api = Curl();
    const auto now = std::chrono::steady_clock::now();
    curl_off_t connected = 0;
    api->curl_easy_getinfo(u->easy, CURLINFO_CONNECT_TIME_T, &connected);
    // Setting the clock to now in these states means that the silence is counted from the last
    // such moment, so neither connecting nor a pause eats into the receive time-out.
    if (u->done || u->paused || connected == 0) {
        u->lastByte = now;
        return;
    }
    // With the default of 60000 ms, a connected transfer whose last byte came 60 seconds ago ends
    // here. Only the flags change; the curl handles stay attached until FreeUrl, and Step does
    // nothing more because done is set.
    if (now - u->lastByte >= std::chrono::milliseconds(u->receiveTimeoutMs)) {
        u->done = true;
        u->result = CURLE_OPERATION_TIMEDOUT;
    }
}

// Moves the transfer on, waiting at most timeoutMs for the network.
void Step(InternetObject* u, int timeoutMs) {
    if (u->done) return;
    const CurlFunctions* api = Curl();
    // The flag is cleared before curl is told to go on, because curl_easy_pause may call OnBody at
    // once with the kept block, and OnBody may set the flag again.
    if (u->paused && u->body.size() - u->readAt < kHeldBytes) {
        u->paused = false;
        api->curl_easy_pause(u->easy, CURLPAUSE_CONT);
    }
    int running = 0;
    // Runs before CheckStall so that bytes which arrived while the caller was busy elsewhere
    // refresh lastByte before the silence is measured.
    api->curl_multi_perform(u->multi, &running);
    int left = 0;
    while (CURLMsg* m = api->curl_multi_info_read(u->multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
            u->done = true;
            u->result = m->data.result;
        }
    }
    // There is no point in waiting when the transfer is over, or when it is paused with bytes
    // unread: the reader can take those at once, and only its reading lets the transfer go on.
    if (!u->done && running > 0 && !(u->paused && u->body.size() > u->readAt)) {
        api->curl_multi_poll(u->multi, nullptr, 0, timeoutMs, nullptr);
    }
    CheckStall(u);
}

void FreeUrl(InternetObject* u) {
    // A transfer handle exists only when the library loaded.
    const CurlFunctions* api = Curl();
    if (!api) {
        delete u;
        return;
    }
    // The easy handle leaves the multi handle before either is cleaned up, as curl requires. The
    // header list goes after the easy handle because curl uses it without copying it, and u goes
    // last because the callbacks point to it. Each handle is tested since InternetOpenUrl may come
    // here with only one made.
    if (u->multi && u->easy) api->curl_multi_remove_handle(u->multi, u->easy);
    if (u->easy) api->curl_easy_cleanup(u->easy);
    if (u->multi) api->curl_multi_cleanup(u->multi);
    if (u->headers) api->curl_slist_free_all(u->headers);
    delete u;
}

}  // namespace

uint32_t GetLastInternetError() {
    return tLastError;
}

InternetHandle InternetOpen(const char* agent, uint32_t accessType, const char* proxy,
                            const char* proxyBypass, uint32_t) {
    auto* s = new InternetObject;
    s->isSession = true;
    s->agent = agent ? agent : "";
    s->accessType = accessType;
    s->proxy = proxy ? proxy : "";
    s->bypass = proxyBypass ? proxyBypass : "";
    return s;
}

bool InternetSetOption(InternetHandle session, uint32_t option, uint32_t value) {
    if (!session || !session->isSession) {
        tLastError = kInternetErrorInvalidHandle;
        return false;
    }
    // 0 would mean no limit to the library: the shortest wait stands in.
    if (value == 0) value = 1;
    // Keeps the value within a signed 32-bit range for the cast to long in InternetOpenUrl.
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    if (option == kInternetOptionConnectTimeout) {
        session->connectTimeoutMs = value;
    } else if (option == kInternetOptionReceiveTimeout) {
        session->receiveTimeoutMs = value;
    } else {
        tLastError = kInternetErrorGeneral;
        return false;
    }
    return true;
}

InternetHandle InternetOpenUrl(InternetHandle session, const char* url, const char* headers,
                               uint32_t headersLength, uint32_t, uintptr_t) {
    if (!session || !session->isSession || !url) {
        tLastError = kInternetErrorInvalidHandle;
        return nullptr;
    }
    const CurlFunctions* api = Curl();
    if (!api) {
        tLastError = kInternetErrorGeneral;
        return nullptr;
    }
    auto* u = new InternetObject;
    u->easy = api->curl_easy_init();
    u->multi = api->curl_multi_init();
    if (!u->easy || !u->multi) {
        FreeUrl(u);
        tLastError = kInternetErrorGeneral;
        return nullptr;
    }
    CURL* e = u->easy;
    api->curl_easy_setopt(e, CURLOPT_URL, url);
    api->curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    api->curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    api->curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    api->curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    api->curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    api->curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    api->curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session->connectTimeoutMs));
    // Copied, so changing or closing the session later does not affect this URL. Curl makes its
    // own copies of the agent and proxy strings set below.
    u->receiveTimeoutMs = session->receiveTimeoutMs;
    u->lastByte = std::chrono::steady_clock::now();
    api->curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    api->curl_easy_setopt(e, CURLOPT_HEADERDATA, u);
    api->curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    api->curl_easy_setopt(e, CURLOPT_WRITEDATA, u);
    if (!session->agent.empty()) api->curl_easy_setopt(e, CURLOPT_USERAGENT, session->agent.c_str());
    // With kInternetOpenTypePreconfig neither branch runs, and curl takes the proxy from its
    // environment variables.
    if (session->accessType == kInternetOpenTypeDirect) {
        api->curl_easy_setopt(e, CURLOPT_PROXY, "");
    } else if (session->accessType == kInternetOpenTypeProxy) {
        api->curl_easy_setopt(e, CURLOPT_PROXY, session->proxy.c_str());
        if (!session->bypass.empty()) api->curl_easy_setopt(e, CURLOPT_NOPROXY, session->bypass.c_str());
    }
    if (headers) {
        std::string all = headersLength == 0xFFFFFFFFu ? std::string(headers)
                                                       : std::string(headers, headersLength);
        // Cuts the text at each \r or \n and skips empty pieces. For "A: 1\r\nB: 2" the first
        // piece ends at 4, the search from 5 finds \n at once and adds nothing, and the piece from
        // 6 to the end is "B: 2".
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find_first_of("\r\n", at);
            if (end == std::string::npos) end = all.size();
            if (end > at)
                u->headers = api->curl_slist_append(u->headers, all.substr(at, end - at).c_str());
            at = end + 1;
        }
        if (u->headers) api->curl_easy_setopt(e, CURLOPT_HTTPHEADER, u->headers);
    }
    api->curl_multi_add_handle(u->multi, e);
    while (!u->headersComplete && !u->done) Step(u, 100);
    // A failure after the headers are complete still returns the handle: InternetReadFile reports
    // it once the bytes already received are used up.
    if (u->done && u->result != CURLE_OK && !u->headersComplete) {
        tLastError = ErrorFromCurl(u->result);
        FreeUrl(u);
        return nullptr;
    }
    return u;
}

bool HttpQueryInfo(InternetHandle url, uint32_t infoLevel, void* buffer, uint32_t* length) {
    if (!url || url->isSession || !length) {
        tLastError = kInternetErrorInvalidHandle;
        return false;
    }
    std::string text;
    if (infoLevel == kHttpQueryContentLength) {
        if (!url->hasLength) {
            tLastError = kInternetErrorHeaderNotFound;
            return false;
        }
        text = url->contentLength;
    } else if (infoLevel == kHttpQueryStatusCode) {
        text = std::to_string(url->status);
    } else {
        tLastError = kInternetErrorHeaderNotFound;
        return false;
    }
    // The length goes in as the buffer's size and comes out as the text's. For status 200 a buffer
    // under 4 bytes, or a null one, fails with 4 in length; success leaves 3.
    if (!buffer || *length < text.size() + 1) {
        *length = static_cast<uint32_t>(text.size() + 1);
        tLastError = kInternetErrorInsufficientBuffer;
        return false;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<uint32_t>(text.size());
    return true;
}

bool InternetReadFile(InternetHandle url, void* buffer, uint32_t n, uint32_t* read) {
    if (read) *read = 0;
    if (!url || url->isSession) {
        tLastError = kInternetErrorInvalidHandle;
        return false;
    }
    while (url->body.size() == url->readAt && !url->done) Step(url, 100);
    size_t k = url->body.size() - url->readAt;
    // Hands out what is there without waiting to fill the buffer, so a short count is not the end
    // of the data. With 10 bytes queued and n of 4, reads give 4, 4 and 2.
    if (k > n) k = n;
    memcpy(buffer, url->body.data() + url->readAt, k);
    url->readAt += k;
    if (read) *read = static_cast<uint32_t>(k);
    // The error is held back until nothing is left to deliver, so bytes received before a failure
    // still reach the caller.
    if (k == 0 && url->result != CURLE_OK) {
        tLastError = ErrorFromCurl(url->result);
        return false;
    }
    return true;
}

bool InternetWaitForData(InternetHandle url, uint32_t timeoutMs) {
    // An unusable handle counts as ready, so the caller goes on to the read, which reports the bad
    // handle.
    if (!url || url->isSession) return true;
    if (url->body.size() > url->readAt || url->done) return true;
    Step(url, static_cast<int>(timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : timeoutMs));
    return url->body.size() > url->readAt || url->done;
}

bool InternetCloseHandle(InternetHandle handle) {
    if (!handle) return false;
    if (handle->isSession) {
        delete handle;
    } else {
        // Also ends a transfer still in progress; bytes not yet read are lost.
        FreeUrl(handle);
    }
    return true;
}

}  // namespace plat
