/*
 * Sends one HTTP request per connection and hands out the reply's body, either as buffered bytes
 * or as a stream. SetURL comes first, then post data and further headers, then Connect and
 * SendRequest; bad input sets m_refused, which makes those last two fail. Received bytes gather in
 * m_receiveBuffer, from which ParseResponse takes the header lines and passes the body, with chunk
 * framing removed, through DeliverBody to StoreBody. Separate events report the headers, waiting
 * body bytes and the end of the reply, and m_socketLock guards the parsing state. The file class
 * redirects a successful body into its stream and, where it can, reads the socket straight into
 * that stream.
 */
#include "base/net/EHttpConnection.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "platform/Time.h"

namespace {

// The place reached in a chunked body. Size, data and data end repeat for each chunk; a size of 0
// leads to the trailer and then to done. The state is kept between calls because received pieces
// may split a chunk anywhere.
enum ChunkState {
    kChunkSize,
    kChunkExtension,
    kChunkData,
    kChunkDataEnd,
    kChunkTrailer,
    kChunkDone
};

// The longest chunk-size or trailer line taken before the body counts as
// broken.
constexpr uint32_t kMaxChunkLine = 4096;

// Bounds of a reply's status and header lines together: kept headers are
// sorted and each is allocated, so an endless header section would cost
// memory and time without end.
constexpr uint32_t kMaxHeaderBytes = 65536;
constexpr uint32_t kMaxHeaderLines = 512;

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A text shorter than the prefix fails at its terminator, so nothing behind it is read.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (Upper(*text) != Upper(*prefix)) return false;
    }
    return true;
}

bool ContainsNoCase(const char* text, const char* word) {
    for (; *text; ++text) {
        if (StartsWithNoCase(text, word)) return true;
    }
    return false;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool HasControl(const char* text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (IsControl(static_cast<unsigned char>(text[i]))) return true;
    }
    return false;
}

// Decimal digits after optional blanks; stops at the first other byte.
uint32_t ReadDecimal(const char* p, bool* any) {
    while (*p == ' ' || *p == '\t') ++p;
    uint64_t v = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        digits = true;
        v = v * 10 + static_cast<uint32_t>(*p - '0');
        // Held at the 32-bit maximum after each digit, so v * 10 + 9 cannot overflow 64 bits
        // however many digits come.
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    }
    if (any) *any = digits;
    return static_cast<uint32_t>(v);
}

// Removes spaces and controls at the end.
void TrimEnd(EString* s) {
    // Bytes are compared as unsigned, otherwise those of 0x80 and above could count as negative
    // and be cut off as blanks.
    uint32_t n = s->GetLength();
    const char* t = s->GetText();
    while (n > 0 && static_cast<unsigned char>(t[n - 1]) <= 0x20) --n;
    if (n != s->GetLength()) *s = s->Left(static_cast<int32_t>(n));
}

EString Trimmed(const char* text) {
    if (!text) return EString();
    const char* b = text;
    while (*b && static_cast<unsigned char>(*b) <= 0x20) ++b;
    const char* e = b + strlen(b);
    while (e > b && static_cast<unsigned char>(e[-1]) <= 0x20) --e;
    return EString(b, static_cast<int32_t>(e - b));
}

}  // namespace

// A space becomes "%20", and a "%" is itself encoded, as "%25". Control characters are escaped
// too, so the result cannot end the request line it is put into.
EString UrlEncode(const char* text) {
    static const char kKeep[] = ";/?:@=&$-_.+!*'(),\"";
    static const char kHex[] = "0123456789ABCDEF";
    EString out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // The loop has stopped at the terminator already, so strchr is not asked for 0, which it
        // would find at the end of the list.
        if (alnum || (c < 0x80 && strchr(kKeep, c))) {
            char one[2] = {static_cast<char>(c), 0};
            out += one;
        } else {
            char esc[4] = {'%', kHex[c >> 4], kHex[c & 15], 0};
            out += esc;
        }
    }
    return out;
}

// A status of -1 means that no status line has been read yet; 0 is the status of a reply whose
// line could not be understood or whose headers were refused.
EHttpConnection::EHttpConnection()
    : m_port(80),
      m_lastHeader(nullptr),
      m_headersEvent(plat::CreateEvent(true, false)),
      m_completeEvent(plat::CreateEvent(true, false)),
      m_status(-1),
      m_contentLength(0),
      m_hasLength(false),
      m_received(0),
      m_bodyEvent(plat::CreateEvent(true, false)),
      m_refused(false),
      m_headersDone(false),
      m_chunked(false),
      m_chunkState(kChunkSize),
      m_chunkLeft(0),
      m_chunkLine(0),
      m_chunkDigits(false),
      m_headerBytes(0),
      m_headerLines(0) {}

EHttpConnection::~EHttpConnection() {
    ESocket::Close();  // no notification may reach this part while it goes
    // The arrays hold untyped pointers and this object owns what they point to, so each entry is
    // deleted as the type it was stored as.
    for (uint32_t i = m_requestHeaders.GetLength(); i > 0; --i) {
        delete static_cast<EString*>(m_requestHeaders.GetAt(i - 1));
    }
    for (uint32_t i = m_responseHeaders.GetLength(); i > 0; --i) {
        delete static_cast<Header*>(m_responseHeaders.GetAt(i - 1));
    }
    plat::CloseHandle(m_headersEvent);
    plat::CloseHandle(m_completeEvent);
    plat::CloseHandle(m_bodyEvent);
}

// Bad input is not reported here but sets m_refused, which a later good URL does not clear.
void EHttpConnection::SetURL(const char* url, const char* method) {
    const char* p = url ? url : "";
    if (StartsWithNoCase(p, "http:")) p += 5;
    if (p[0] == '/' && p[1] == '/') p += 2;
    const char* slash = strchr(p, '/');
    EString host = slash ? EString(p, static_cast<int32_t>(slash - p)) : EString(p);
    EString path = slash ? EString(slash) : EString();
    if (path.IsEmpty()) path = "/";
    m_path = UrlEncode(path.GetText());
    m_method = Trimmed(method);
    // Host and method go into the request as they are, unlike the encoded path. A space or line
    // end in them would change the request line or add a header.
    if (HasControl(host.GetText(), host.GetLength()) || host.Find(' ') >= 0 ||
        HasControl(m_method.GetText(), m_method.GetLength()) || m_method.Find(' ') >= 0 ||
        m_method.IsEmpty()) {
        m_refused = true;
    }
    // A port after the host name; the Host header keeps it as written.
    m_host = host;
    m_port = 80;
    const int32_t colon = host.Find(':');
    if (colon >= 0) {
        bool digits = false;
        const uint32_t port = ReadDecimal(host.GetText() + colon + 1, &digits);
        const EString tail = host.Middle(colon + 1);
        bool allDigits = tail.GetLength() > 0 && tail.GetLength() <= 5;
        for (uint32_t i = 0; i < tail.GetLength(); ++i) {
            // ReadDecimal stops at the first other byte and would take "80x" as 80, so each
            // character of the port is tested as well.
            if (tail.GetAt(i) < '0' || tail.GetAt(i) > '9') allDigits = false;
        }
        if (!digits || !allDigits || port == 0 || port > 65535) {
            m_refused = true;
        } else {
            m_port = static_cast<uint16_t>(port);
            m_host = host.Left(colon);
        }
    }
    AddHeader((EString("Host: ") + host).GetText());
}

// Needs SetURL first, since without the method POST the data is ignored. The length comes from n,
// so the data may contain zero bytes.
void EHttpConnection::SetPostData(const void* data, uint32_t n) {
    if (m_method.CompareNoCase("POST") != 0 || m_method.GetLength() != 4) return;
    m_postData = EString(static_cast<const char*>(data), static_cast<int32_t>(n));
    char line[48];
    // The longest line is 16 characters of name, 11 of number and 2 of line end, well within the
    // 48 bytes.
    snprintf(line, sizeof line, "Content-Length: %d\r\n", static_cast<int>(n));
    AddHeader(line);
}

// Takes a line with or without its line end. An earlier header of the same name is removed, so a
// later call replaces a value and the new line goes to the end of the list.
bool EHttpConnection::AddHeader(const char* line) {
    if (!line) return false;
    uint32_t n = static_cast<uint32_t>(strlen(line));
    uint32_t body = n;
    // One line end at the very end is allowed. Any other would start a further header, so the loop
    // below refuses it.
    if (body > 0 && line[body - 1] == '\n') --body;
    if (body > 0 && line[body - 1] == '\r') --body;
    for (uint32_t i = 0; i < body; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (IsControl(c) && c != '\t') {
            m_refused = true;
            return false;
        }
    }
    const char* colon = strchr(line, ':');
    if (colon) {
        // The colon is part of the compared length, so "Accept:" does not match
        // "Accept-Language:".
        const uint32_t nameLength = static_cast<uint32_t>(colon - line) + 1;
        for (uint32_t i = 0; i < m_requestHeaders.GetLength(); ++i) {
            EString* old = static_cast<EString*>(m_requestHeaders.GetAt(i));
            if (old->GetLength() >= nameLength &&
                old->Left(static_cast<int32_t>(nameLength))
                        .CompareNoCase(EString(line, static_cast<int32_t>(nameLength)).GetText()) ==
                    0) {
                m_requestHeaders.RemoveAt(i);
                delete old;
                break;
            }
        }
    }
    EString* copy = new EString(line);
    if (!copy) return false;
    // Setting the index one past the last entry appends.
    m_requestHeaders.SetAt(m_requestHeaders.GetLength(), copy);
    return true;
}

bool EHttpConnection::SetUserAgent(const char* agent) {
    return AddHeader((EString("User-Agent: ") + (agent ? agent : "")).GetText());
}

AxoError EHttpConnection::Connect() {
    if (m_refused) return kAxoErrorGeneral;
    if (Create(0, plat::kSockStream, plat::kFdAllEvents, nullptr) != kAxoSuccess) {
        return kAxoErrorGeneral;
    }
    // A result other than success or the general error is taken by Open as a connection still
    // being made, and is waited for.
    return ESocket::Connect(m_host.GetText(), m_port);
}

// Success means that the request was handed to the socket; whether the server answers shows in
// WaitHeader. The stored headers are sent in list order, and the post data follows the empty line.
AxoError EHttpConnection::SendRequest() {
    if (m_refused) return kAxoErrorGeneral;
    EString request = m_method + " " + m_path + " HTTP/1.1\r\n";
    bool connection = false;
    for (uint32_t i = 0; i < m_requestHeaders.GetLength(); ++i) {
        const EString* line = static_cast<EString*>(m_requestHeaders.GetAt(i));
        if (StartsWithNoCase(line->GetText(), "Connection:")) connection = true;
        request += *line;
        // Headers may have been added without a line end; without one the next header would run
        // into this one.
        if (line->IsEmpty() || line->GetAt(line->GetLength() - 1) != '\n') request += "\r\n";
    }
    // One reply per connection: its end is the server's close.
    if (!connection) request += "Connection: close\r\n";
    request += "\r\n";
    Send(request.GetText(), request.GetLength());
    if (m_method == "POST" && !m_postData.IsEmpty()) {
        Send(m_postData.GetText(), m_postData.GetLength());
    }
    return kAxoSuccess;
}

// A wait of zero just asks whether the event is set.
bool EHttpConnection::IsHeaderReceived() {
    return plat::WaitForSingleObject(m_headersEvent, 0) == plat::kWaitObject0;
}

AxoError EHttpConnection::WaitHeader(uint32_t timeoutMs, bool pump) {
    return WaitEvent(m_headersEvent, timeoutMs, pump);
}

// Asked repeatedly while a reply is parsed, so it relies on an event that a wait does not clear.
bool EHttpConnection::IsDownloaded() {
    return plat::WaitForSingleObject(m_completeEvent, 0) == plat::kWaitObject0;
}

// Counts body bytes accepted so far, whether or not Receive has fetched them. The total is 0 until
// the headers have given a length.
uint32_t EHttpConnection::GetDownloadedLength(uint32_t* total) {
    if (total) *total = m_contentLength;
    return m_received;
}

// Searches from front to back: the list is sorted with regard to case, while names here match
// without it, so a binary search could miss one. The returned string still belongs to the list.
const EString* EHttpConnection::FindResponseHeader(const char* name) const {
    for (uint32_t i = 0; i < m_responseHeaders.GetLength(); ++i) {
        const Header* h = static_cast<Header*>(m_responseHeaders.GetAt(i));
        if (CompareNoCase(h->name.GetText(), name) == 0) return h->value;
    }
    return nullptr;
}

uint32_t EHttpConnection::Receive(void* buffer, uint32_t n) {
    plat::CriticalSectionGuard guard(m_socketLock);
    const uint32_t r = m_bodyBuffer.Read(buffer, n);
    // DeliverBody sets this event under the same lock, so bytes that arrive just now cannot have
    // their signal wiped out.
    if (m_bodyBuffer.GetLength() == 0) plat::ResetEvent(m_bodyEvent);
    return r;
}

// Returns the length with the line feed, or -1 while no whole line is there. From "ab\ncd" it
// takes 3 bytes and then gives -1; "cd" stays in the buffer, and Receive can fetch it.
int32_t EHttpConnection::ReceiveLine(EString* line) {
    plat::CriticalSectionGuard guard(m_socketLock);
    uint32_t count = 0;
    uint8_t* view = m_bodyBuffer.GetBuffer(0, &count);
    const void* lf = view ? memchr(view, '\n', count) : nullptr;
    if (!lf) {
        *line = "";
        return -1;
    }
    const uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - view) + 1;
    *line = EString(reinterpret_cast<const char*>(view), static_cast<int32_t>(n));
    m_bodyBuffer.Release(n);
    if (m_bodyBuffer.GetLength() == 0) plat::ResetEvent(m_bodyEvent);
    return static_cast<int32_t>(n);
}

AxoError EHttpConnection::WaitReceive(uint32_t timeoutMs, bool pump) {
    return WaitEvent(m_bodyEvent, timeoutMs, pump);
}

// A hook, called while ParseResponse holds m_socketLock. For a POST it is also called after an
// interim 100 reply, before the real headers.
void EHttpConnection::OnHeadersReceived() {}

// Returning false drops the bytes: they are neither stored nor counted in m_received.
bool EHttpConnection::OnBodyData(const char*, uint32_t) {
    return true;
}

void EHttpConnection::OnReceive(int error) {
    ESocket::OnReceive(error);
    ParseResponse();
}

// The order matters: the last bytes are parsed first, and the cut-off test must come before
// Complete, because it takes a set completion event as proof that the body is whole.
void EHttpConnection::OnClose(int error) {
    ESocket::OnClose(error);
    ParseResponse();
    FailIfCutOff();
    Complete();
}

// Puts bytes on the same path as those from the socket; EndResponse then stands for the close.
void EHttpConnection::FeedResponse(const void* data, uint32_t n) {
    {
        plat::CriticalSectionGuard guard(m_socketLock);
        m_receiveBuffer.Write(data, n);
    }
    ParseResponse();
}

void EHttpConnection::EndResponse() {
    ParseResponse();
    FailIfCutOff();
    Complete();
}

// A body with neither a length nor chunks ends at the close, so a cut there cannot be told from
// the end.
void EHttpConnection::FailIfCutOff() {
    plat::CriticalSectionGuard guard(m_socketLock);
    // The close came before the announced length or the last chunk.
    if (m_headersDone && !IsDownloaded() && (m_hasLength || m_chunked)) m_bodyFailed = true;
}

AxoError EHttpConnection::GetBodyError() const {
    return m_bodyFailed ? AXO_ERROR_TEXT(u8"サーバからのデータが途中で途切れました。")
                        : kAxoSuccess;
}

void EHttpConnection::Complete() {
    plat::SetEvent(m_completeEvent);
}

// Ends the reply with status 0 and sets both events, so that waiting callers wake up. The buffer
// is emptied so that the rest of the headers is not taken for a body. Expects m_socketLock to be
// held.
void EHttpConnection::RefuseHeaders() {
    m_status = 0;
    m_hasLength = false;
    m_chunked = false;
    m_headersDone = true;
    m_receiveBuffer.Release(m_receiveBuffer.GetLength());
    plat::SetEvent(m_headersEvent);
    Complete();
}

// Takes whatever has arrived and returns when a line is incomplete; members keep the position, so
// the next call goes on from there. The lock is held throughout, hence also in the hooks called
// from here.
void EHttpConnection::ParseResponse() {
    plat::CriticalSectionGuard guard(m_socketLock);
    EString line;
    // One more line of the header section, or false (the reply refused when
    // the section has grown past its bounds).
    auto takeLine = [&]() {
        // The base is named because this class's own ReceiveLine reads from the body buffer.
        const int32_t n = ESocket::ReceiveLine(&line);
        if (n < 0) {
            // An unfinished line counts too: with 65000 header bytes taken, 600 more without a
            // line feed exceed the remaining 536. The subtraction cannot wrap, as a count above
            // the bound has already ended the headers.
            if (m_receiveBuffer.GetLength() > kMaxHeaderBytes - m_headerBytes) RefuseHeaders();
            return false;
        }
        m_headerBytes += static_cast<uint32_t>(n);
        if (m_headerBytes > kMaxHeaderBytes || ++m_headerLines > kMaxHeaderLines) {
            RefuseHeaders();
            return false;
        }
        return true;
    };
    while (!m_headersDone) {
        if (m_status == -1) {
            if (!takeLine()) return;
            const char* t = line.GetText();
            m_status = 0;
            if (StartsWithNoCase(t, "HTTP/1.") && t[7] >= '0' && t[7] <= '9') {
                // In "HTTP/1.1 200 OK" index 7 is the minor version and the number is read from
                // index 8. The mask keeps the status from being negative, since -1 would mean that
                // the status line is still to come.
                m_status = static_cast<int32_t>(ReadDecimal(t + 8, nullptr) & 0x7FFFFFFF);
            }
            continue;
        }
        if (!takeLine()) return;
        // Trimming also takes the line end away, so the blank line that closes the headers becomes
        // empty.
        TrimEnd(&line);
        if (line.IsEmpty()) {
            const EString* length = FindResponseHeader("Content-Length");
            m_hasLength = false;
            m_contentLength = 0;
            if (length) {
                // A value without digits reads as 0: the stated length still bounds the body.
                m_contentLength = ReadDecimal(length->GetText(), nullptr);
                m_hasLength = true;
            }
            const EString* coding = FindResponseHeader("Transfer-Encoding");
            m_chunked = coding && ContainsNoCase(coding->GetText(), "chunked");
            // Chunks mark their own end, so a length sent beside them must not cut the body.
            if (m_chunked) m_hasLength = false;
            // An interim reply to a POST. The header counters are not set back, so a run of such
            // replies meets the same bounds as one long header section.
            if (m_status == 100 && m_method.CompareNoCase("POST") == 0 &&
                m_method.GetLength() == 4) {
                m_status = -1;  // the real status line follows
                OnHeadersReceived();
                continue;
            }
            m_received = 0;
            m_headersDone = true;
            // Runs before the event is set and before any body byte is delivered, so a derived
            // class is ready for both.
            BeginBody();
            plat::SetEvent(m_headersEvent);
            OnHeadersReceived();
            const bool noBody = m_status == 204 || m_status == 304 ||
                                (m_status >= 100 && m_status < 200) || m_method == "HEAD";
            // These replies have no body, even where a HEAD or 304 reply states a length. Without
            // this they would count as complete only at the close.
            if (noBody || (m_hasLength && m_contentLength == 0)) Complete();
            break;
        }
        const unsigned char first = static_cast<unsigned char>(line.GetAt(0));
        // A line that begins with a blank continues the header before it and is added to its
        // value, leading blank included. With no header before it, it is dropped.
        if (first <= 0x20) {
            if (m_lastHeader) *m_lastHeader->value += line;
            continue;
        }
        const int32_t colon = line.Find(':');
        if (colon < 0) continue;
        Header* h = new (std::nothrow) Header;
        if (!h) continue;
        h->name = line.Left(colon);
        h->value = new EString(line.Middle(colon + 1));
        if (!h->value) {
            delete h;
            continue;
        }
        // Finds the first place whose name is not smaller than the new one. A repeated name
        // therefore goes in front of its equals, and a search from the front meets the latest of
        // them first.
        uint32_t lo = 0, hi = m_responseHeaders.GetLength();
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            const Header* m = static_cast<Header*>(m_responseHeaders.GetAt(mid));
            if (strcmp(m->name.GetText(), h->name.GetText()) < 0) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        m_responseHeaders.InsertAt(lo, h);
        m_lastHeaderName = h->name;
        m_lastHeader = h;
    }
    if (!m_headersDone) return;
    uint32_t count = 0;
    uint8_t* view = m_receiveBuffer.GetBuffer(0, &count);
    if (!view || count == 0) return;
    if (IsDownloaded()) {
        // The reply is over; whatever follows is no part of it.
    } else if (m_chunked) {
        DecodeChunks(view, count);
    } else {
        uint32_t n = count;
        // With a length of 10 and 7 received, 5 new bytes deliver 3, and the release below drops
        // the other 2. m_received is less than the length here, because reaching it completes the
        // reply, so the subtraction cannot wrap.
        if (m_hasLength && n > m_contentLength - m_received) n = m_contentLength - m_received;
        DeliverBody(view, n);
    }
    m_receiveBuffer.Release(count);
}

void EHttpConnection::DeliverBody(const uint8_t* data, uint32_t n) {
    if (n > 0 && OnBodyData(reinterpret_cast<const char*>(data), n)) {
        StoreBody(data, n);
        m_received += n;
    }
    // Chunked replies have m_hasLength cleared, so their end is left to DecodeChunks.
    if (m_hasLength && m_received >= m_contentLength) Complete();
    // Bytes that an override of StoreBody puts elsewhere leave the buffer empty and the event
    // unset.
    if (m_bodyBuffer.GetLength() > 0) plat::SetEvent(m_bodyEvent);
}

void EHttpConnection::StoreBody(const uint8_t* data, uint32_t n) {
    m_bodyBuffer.Write(data, n);
}

void EHttpConnection::BeginBody() {}

// Going to the done state makes the decoder stop and complete the reply, so waiting callers wake
// up; the flag lets GetBodyError tell this from a whole body.
void EHttpConnection::BreakChunks() {
    m_bodyFailed = true;
    m_chunkState = kChunkDone;
}

// In "5\r\nhello\r\n0\r\n\r\n" the 5 is read as a size, five bytes are delivered, the line end is
// skipped, the 0 leads to the trailer and the empty line ends the body.
void EHttpConnection::DecodeChunks(const uint8_t* data, uint32_t n) {
    uint32_t i = 0;
    while (i < n && m_chunkState != kChunkDone) {
        const uint8_t c = data[i];
        switch (m_chunkState) {
            case kChunkSize:
            case kChunkExtension:
                ++i;
                // Size and extension share one count, so an endless extension breaks the body as
                // well.
                if (++m_chunkLine > kMaxChunkLine) {
                    BreakChunks();
                    break;
                }
                if (c == '\n') {
                    // A written 0 and an empty line both leave m_chunkLeft at 0; this flag tells
                    // the last chunk from a missing size.
                    if (!m_chunkDigits) {
                        BreakChunks();  // no size: the body is broken
                    } else if (m_chunkLeft == 0) {
                        m_chunkState = kChunkTrailer;
                    } else {
                        m_chunkState = kChunkData;
                    }
                    m_chunkLine = 0;
                    m_chunkDigits = false;
                } else if (m_chunkState == kChunkExtension || c == '\r') {
                } else if (HexDigitValue(c) >= 0) {
                    // The largest value let through gives 0x07FFFFFF * 16 + 15 = 0x7FFFFFFF, so
                    // the size stays within 31 bits.
                    if (m_chunkLeft > 0x07FFFFFF) {
                        BreakChunks();  // a size beyond any use
                        break;
                    }
                    m_chunkLeft = m_chunkLeft * 16 + static_cast<uint32_t>(HexDigitValue(c));
                    m_chunkDigits = true;
                } else if (c == ';' || c == ' ' || c == '\t') {
                    m_chunkState = kChunkExtension;
                } else {
                    BreakChunks();
                }
                break;
            case kChunkData: {
                uint32_t k = n - i;
                // The chunk may end within this piece or run on into the next call. Once it is
                // used up m_chunkLeft is 0, which is where the next size must start from.
                if (k > m_chunkLeft) k = m_chunkLeft;
                DeliverBody(data + i, k);
                i += k;
                m_chunkLeft -= k;
                if (m_chunkLeft == 0) m_chunkState = kChunkDataEnd;
                break;
            }
            case kChunkDataEnd:
                ++i;
                // A carriage return is passed over and a bare line feed is accepted; any other
                // byte means that the chunk did not have its stated size.
                if (c == '\n') {
                    m_chunkState = kChunkSize;
                    m_chunkLine = 0;
                } else if (c != '\r') {
                    BreakChunks();
                }
                break;
            case kChunkTrailer:
                ++i;
                if (c == '\n') {
                    // m_chunkLine counts the characters of the present trailer line, so 0 at a
                    // line feed means an empty line, the end of the body. Trailer fields are
                    // skipped, not stored.
                    if (m_chunkLine == 0) m_chunkState = kChunkDone;
                    m_chunkLine = 0;
                } else if (c != '\r') {
                    if (++m_chunkLine > kMaxChunkLine) BreakChunks();
                }
                break;
        }
    }
    if (m_chunkState == kChunkDone) Complete();
}

// The socket is closed while this class's overrides and stream still exist; the base destructor's
// own close would come too late for them.
ESyncHttpFile::~ESyncHttpFile() {
    ESocket::Close();
}

// The socket goes first, so that nothing more is written once the stream is finished.
void ESyncHttpFile::Close() {
    ESocket::Close();
    Finish();
}

// Moves body bytes held in m_bodyBuffer into the stream and finishes it when the reply is
// complete. Without a begun stream it does nothing, so the body of an error reply stays out of the
// file.
void ESyncHttpFile::TransferBody() {
    plat::CriticalSectionGuard guard(m_socketLock);
    if (!m_streamBegun) return;
    uint32_t count = 0;
    uint8_t* view = m_bodyBuffer.GetBuffer(0, &count);
    if (view && count > 0) {
        ESyncStreamFile::Write(view, count);
        m_bodyBuffer.Release(count);
    }
    plat::ResetEvent(m_bodyEvent);
    if (IsDownloaded()) {
        if (m_bodyFailed) Begin(-1, nullptr);  // nothing received passes for the file
        Finish();
    }
}

void ESyncHttpFile::BeginBody() {
    // The status Open judges by: anything else leaves the stream alone.
    if (m_status < 200 || m_status > 299) return;
    // The mask keeps a very large length from turning negative, as -1 stands for an unknown one.
    Begin(m_hasLength ? static_cast<int32_t>(m_contentLength & 0x7FFFFFFF) : -1, nullptr);
    m_streamBegun = true;
}

void ESyncHttpFile::StoreBody(const uint8_t* data, uint32_t n) {
    // Bytes held back before the stream began go first.
    if (!m_streamBegun || m_bodyBuffer.GetLength() > 0) {
        EHttpConnection::StoreBody(data, n);
        return;
    }
    ESyncStreamFile::Write(data, n);
}

// Reads body bytes from the socket directly into the stream's memory. False means that this path
// cannot serve now and the caller must take another; true means that the socket was read, whatever
// came of it.
bool ESyncHttpFile::ReceiveIntoStream() {
    // Bytes asked of the socket at a time, at most: the stream's room may be
    // less.
    constexpr uint32_t kPiece = 1u << 20;
    int got = -1;
    {
        plat::CriticalSectionGuard guard(m_socketLock);
        // Chunked data holds framing that must not reach the file, and bytes still in either
        // buffer come before those in the socket, so reading past them would put the file out of
        // order.
        if (!m_streamBegun || !m_headersDone || m_chunked || IsDownloaded() ||
            m_receiveBuffer.GetLength() > 0 || m_bodyBuffer.GetLength() > 0 ||
            m_socket == plat::kInvalidSocket) {
            return false;
        }
        for (bool first = true;; first = false) {
            uint32_t want = kPiece;
            // Asks for no more than the body still lacks, so bytes behind it do not get into the
            // stream.
            if (m_hasLength && m_contentLength - m_received < want) {
                want = m_contentLength - m_received;
            }
            uint32_t room = 0;
            uint8_t* at = want > 0 ? ReserveWrite(want, &room) : nullptr;
            if (!at) {
                if (first) return false;  // the socket's own buffer serves
                break;
            }
            const int n = plat::SocketRecv(m_socket, at, room);
            // As in ESocket::OnReceive: a notification whose bytes an
            // earlier drain took finds none, and nothing spins then.
            if (first) got = n < 0 && plat::SocketLastError() == plat::kWsaEWouldBlock ? 1 : n;
            if (n > 0) {
                // Refused bytes are not committed, so they do not become part of the stream.
                if (OnBodyData(reinterpret_cast<const char*>(at), static_cast<uint32_t>(n))) {
                    CommitWrite(static_cast<uint32_t>(n));
                    m_received += static_cast<uint32_t>(n);
                }
                if (m_hasLength && m_received >= m_contentLength) {
                    Complete();
                    break;
                }
            }
            // A short read means that the socket has nothing more for now.
            if (n < static_cast<int>(room)) break;
        }
    }
    // Reached when the first read found the connection ended or failed. The pause comes after the
    // lock is released, so it holds up no other user of the lock.
    if (got <= 0) plat::SleepMs(1);
    return true;
}

// Returns true when it has read something, so the caller may try again. It stops being of use once
// the headers are done.
bool ESyncHttpFile::ReceiveHeadPiece() {
    // Enough for the status and headers of most replies in one read.
    constexpr uint32_t kHeadPiece = 16384;
    {
        plat::CriticalSectionGuard guard(m_socketLock);
        if (m_headersDone || m_socket == plat::kInvalidSocket) return false;
        const uint32_t held = m_receiveBuffer.GetLength();
        // The buffer's limit still holds: with a limit of 20000 and 15000 held, at most 5000 bytes
        // are read.
        uint32_t room = m_receiveLimit > held ? m_receiveLimit - held : 0;
        if (room > kHeadPiece) room = kHeadPiece;
        uint8_t* at = room > 0 ? m_receiveBuffer.PutBuffer(room) : nullptr;
        if (!at) return false;
        const int n = plat::SocketRecv(m_socket, at, room);
        if (n <= 0) return false;  // the connection's own path tells the rest
        m_receiveBuffer.Flush(static_cast<uint32_t>(n));
    }
    // Outside the block above, since ParseResponse takes the lock itself.
    ParseResponse();
    return true;
}

void ESyncHttpFile::OnReceive(int error) {
    // Until the reply's headers are in, the socket is read a piece at a
    // time and parsed, so that once a success has begun the stream the body
    // behind them comes from the socket straight into it, rather than a
    // whole drain of it through the connection's buffers.
    // Once a piece has been read, each read having asked for the next
    // notification, whatever else the socket holds or tells comes with that.
    bool took = false;
    // The piece that ends the headers may hold the start of the body. ParseResponse delivers it
    // and empties the buffer, after which the direct path can take over.
    while (!ReceiveIntoStream()) {
        if (ReceiveHeadPiece()) {
            took = true;
            continue;
        }
        if (took) break;
        if (IsDownloaded()) {
            // The reply is over: what follows is dropped, and the end of
            // the connection comes as its close notification, so nothing
            // here waits for it.
            DrainReceived();
            ParseResponse();
        } else {
            EHttpConnection::OnReceive(error);
        }
        break;
    }
    // Takes along what went through the body buffer, and finishes the stream if the reply is
    // complete.
    TransferBody();
}

// The base parses the rest and marks the reply complete; TransferBody then moves or discards the
// body. The last Finish also covers a reply whose stream did not begin, where TransferBody returns
// early.
void ESyncHttpFile::OnClose(int error) {
    EHttpConnection::OnClose(error);
    TransferBody();
    Finish();
}

// Returns success once headers with a status from 200 to 299 are in; the body may still be
// arriving, and GetBodyError tells later whether it was cut off. Non-null postData makes the
// request a POST, even with a length of 0. The waits for the connection and for the headers each
// get the full timeoutMs.
AxoError ESyncHttpFile::Open(const char* url, uint32_t timeoutMs, bool pump, const char* userAgent,
                             const void* postData, uint32_t postLength, const char* contentType) {
    const AxoError noHost = AXO_ERROR_TEXT(u8"ホストに接続できませんでした。");
    if (postData) {
        SetURL(url, "POST");
        SetPostData(postData, postLength);
        AddHeader((EString("Content-Type: ") +
                   (contentType ? contentType : "application/x-www-form-urlencoded"))
                      .GetText());
    } else {
        SetURL(url, "GET");
    }
    if (userAgent) SetUserAgent(userAgent);
    {
        // Before the socket exists: from then on the reply's headers may
        // begin the stream on the socket thread at any time (a server may
        // answer before it has read the request).
        plat::CriticalSectionGuard guard(m_socketLock);
        m_streamBegun = false;
    }
    const AxoError connect = EHttpConnection::Connect();
    if (connect == kAxoErrorGeneral) return noHost;
    if (connect != kAxoSuccess && WaitConnect(timeoutMs, pump) != kAxoSuccess) return noHost;
    // Sent without holding a lock: the socket thread may be delivering the
    // reply already, and it needs both locks for that.
    SendRequest();
    if (WaitHeader(timeoutMs, pump) != kAxoSuccess) {
        return AXO_ERROR_TEXT(u8"サーバから応答がありません。");
    }
    bool refused = false;
    {
        plat::CriticalSectionGuard guard(m_socketLock);
        // A status of 0, from an unreadable status line or a refused header section, is turned
        // away here too.
        refused = m_status < 200 || m_status > 299;
    }
    if (refused) {
        // The connection is of no more use; closed here, the socket thread
        // is done with this file before the caller may destroy it.
        ESocket::Close();
        return AXO_ERROR_TEXT(u8"サーバからエラーが返されました。");
    }
    // The socket thread began the stream when it judged the headers.
    TransferBody();  // the finish of a reply that is complete already
    return kAxoSuccess;
}
