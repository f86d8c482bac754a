// The system's internet service: sessions, URLs opened for reading, the
// announced length, and pull-style reads.
//
// Only http, https and ftp URLs open; redirects are followed (ten at most)
// to http and https only; certificates and host names are always checked;
// the proxy comes from the environment unless the session names one.
// Opening a URL returns once the final reply's headers are in (or the
// transfer has ended); a server's error status still opens, as its body is
// the answer. A connection that takes too long to make, or a transfer that
// brings no byte for too long, fails with kInternetErrorTimeout, so no open
// or read waits for ever. The handles are not shared between threads at the
// same time.
#pragma once

#include <cstdint>

namespace plat {

struct InternetObject;
using InternetHandle = InternetObject*;

// Access types of InternetOpen.
constexpr uint32_t kInternetOpenTypePreconfig = 0;
constexpr uint32_t kInternetOpenTypeDirect = 1;
constexpr uint32_t kInternetOpenTypeProxy = 3;

// Flags of InternetOpenUrl, with the platform's values; they change nothing
// here.
constexpr uint32_t kInternetFlagTransferBinary = 0x00000002;
constexpr uint32_t kInternetFlagExistingConnect = 0x20000000;

// Options of InternetSetOption: time-outs in milliseconds, set on a session
// for the URLs it opens afterwards. The connect time-out bounds making the
// connection; the receive time-out bounds any time without a byte once
// connected, for the reply as for the body.
constexpr uint32_t kInternetOptionConnectTimeout = 2;
constexpr uint32_t kInternetOptionReceiveTimeout = 6;
constexpr uint32_t kInternetDefaultConnectTimeoutMs = 30000;
constexpr uint32_t kInternetDefaultReceiveTimeoutMs = 60000;

// Information levels of HttpQueryInfo.
constexpr uint32_t kHttpQueryStatusCode = 19;
constexpr uint32_t kHttpQueryContentLength = 5;

// Error codes.
constexpr uint32_t kInternetErrorInsufficientBuffer = 122;
constexpr uint32_t kInternetErrorInvalidHandle = 6;
constexpr uint32_t kInternetErrorUnrecognizedScheme = 12006;
constexpr uint32_t kInternetErrorCannotConnect = 12029;
constexpr uint32_t kInternetErrorNameNotResolved = 12007;
constexpr uint32_t kInternetErrorTimeout = 12002;
constexpr uint32_t kInternetErrorSecureFailure = 12175;
constexpr uint32_t kInternetErrorHeaderNotFound = 12150;
constexpr uint32_t kInternetErrorGeneral = 12004;

uint32_t GetLastInternetError();

InternetHandle InternetOpen(const char* agent, uint32_t accessType, const char* proxy,
                            const char* proxyBypass, uint32_t flags);
// False for another handle or option.
bool InternetSetOption(InternetHandle session, uint32_t option, uint32_t value);
// `headers` are extra request lines separated by line breaks (-1 length:
// up to the terminator).
InternetHandle InternetOpenUrl(InternetHandle session, const char* url, const char* headers,
                               uint32_t headersLength, uint32_t flags, uintptr_t context);
// The header's text, zero-terminated, and its length without the zero in
// `length`; with too small a buffer, false with
// kInternetErrorInsufficientBuffer and the size needed (with the zero).
bool HttpQueryInfo(InternetHandle url, uint32_t infoLevel, void* buffer, uint32_t* length);
// Waits for bytes; 0 bytes read with true at the end of the data, false
// when the transfer failed.
bool InternetReadFile(InternetHandle url, void* buffer, uint32_t n, uint32_t* read);
// Waits at most timeoutMs of real time until a read would not wait (bytes
// are there or the transfer has ended); false when the time ran out.
bool InternetWaitForData(InternetHandle url, uint32_t timeoutMs);
bool InternetCloseHandle(InternetHandle handle);

}  // namespace plat
