// A small HTTP/1.1 client on a socket, and http URLs opened as files.
//
// EHttpConnection builds one GET or POST request, sends it, parses the
// status line and headers as they arrive on the socket thread and collects
// the body (chunked bodies are decoded). It asks the server to close the
// connection after the reply, and a body whose length is known ends when
// that many bytes are in, so a server that keeps the connection open does
// not hold readers back. Text that would go into the request line or a
// header with a line break or another control in it is refused, so no
// caller's text can add lines to the request.
//
// ESyncHttpFile reads the body of an http URL like a file while it arrives.
// The socket thread judges the reply's status as soon as its headers are in
// and, for a success, begins the stream there and then, so that the body
// goes straight into the stream from its first byte; the caller's thread
// never has to catch up with bytes held for it. No lock is held while the
// request goes to the socket thread, whose handlers take the socket's and
// the file's locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/EPtrArray.h"
#include "base/EString.h"
#include "base/file/EStreamBuffer.h"
#include "base/file/ESyncStreamFile.h"
#include "base/net/ESocket.h"

// Every byte but ASCII letters, digits and ;/?:@=&$-_.+!*'(),"
// becomes "%XX" (upper-case hexadecimal), "%" included.
EString UrlEncode(const char* text);

class EHttpConnection : public ESocket {
    AXO_DECLARE_CLASS(EHttpConnection, ESocket)

public:
    EHttpConnection();
    ~EHttpConnection() override;

    // From the body buffer.
    uint32_t Receive(void* buffer, uint32_t n) override;
    // A line of the body; without a whole line the string is emptied and -1
    // answered.
    int32_t ReceiveLine(EString* line) override;
    // Waits for body bytes.
    AxoError WaitReceive(uint32_t timeoutMs, bool pump) override;
    // Parses the reply (socket thread).
    void OnReceive(int error) override;
    void OnClose(int error) override;
    // Hooks for derived classes: a header block has been read; a batch of
    // body bytes is about to be stored (false drops it).
    virtual void OnHeadersReceived();
    virtual bool OnBodyData(const char* data, uint32_t n);

    // "http://host[:port]/path?query": the path is URL-encoded, an empty one
    // is "/", the port is 80 unless the host names one; adds "Host: host".
    void SetURL(const char* url, const char* method);
    // For a POST: the body and its Content-Length header.
    void SetPostData(const void* data, uint32_t n);
    // Adds a header line (one trailing line break allowed), replacing one
    // of the same name (ASCII case ignored). False, and the request refused,
    // for a line with a control character in it.
    bool AddHeader(const char* line);
    bool SetUserAgent(const char* agent);
    // 4 while connecting; 1 for a refused request or a failed socket.
    AxoError Connect();
    AxoError SendRequest();

    bool IsHeaderReceived();
    AxoError WaitHeader(uint32_t timeoutMs, bool pump);
    bool IsDownloaded();
    // -1 while the status line is awaited, 0 for one not beginning with
    // "HTTP/1.", else the code.
    int32_t GetStatus() const { return m_status; }
    uint32_t GetDownloadedLength(uint32_t* total);
    // The reply ended before its announced length or its last chunk, or its
    // chunk framing was broken: what came is not the whole body. A file
    // then holds nothing and its reads give no bytes.
    bool IsBodyFailed() const { return m_bodyFailed; }
    // 0, or the text of that failure.
    AxoError GetBodyError() const;

    // The value of a reply header (ASCII case ignored), as received with its
    // leading blank; null when there is none.
    const EString* FindResponseHeader(const char* name) const;
    const EString& GetHost() const { return m_host; }
    const EString& GetPath() const { return m_path; }
    uint16_t GetPort() const { return m_port; }
    bool IsRequestRefused() const { return m_refused; }

    // Reply bytes as if received, and the end of the reply as if the server
    // had closed: the parser without a network.
    void FeedResponse(const void* data, uint32_t n);
    void EndResponse();

protected:
    struct Header {
        EString name;
        EString* value;
        ~Header() { delete value; }
    };

    // Parses what the receive buffer holds; under the socket's lock.
    void ParseResponse();
    void DeliverBody(const uint8_t* data, uint32_t n);
    // Keeps body bytes for the reader (under the socket's lock): in the
    // body buffer, unless a derived class takes them straight away.
    virtual void StoreBody(const uint8_t* data, uint32_t n);
    // The reply's header section is complete (under the socket's lock,
    // before the headers event): a derived class may prepare for the body.
    virtual void BeginBody();
    void DecodeChunks(const uint8_t* data, uint32_t n);
    void Complete();
    void FailIfCutOff();
    void BreakChunks();
    // Ends a reply whose header section exceeds the bounds: no status, no
    // body.
    void RefuseHeaders();

    EString m_method;
    EString m_host;
    EString m_path;
    uint16_t m_port;
    EString m_postData;
    EPtrArray m_requestHeaders;   // owns EString lines
    EPtrArray m_responseHeaders;  // owns Header records, sorted by name
    EString m_lastHeaderName;
    Header* m_lastHeader;
    plat::Handle m_headersEvent;
    plat::Handle m_completeEvent;
    int32_t m_status;
    uint32_t m_contentLength;
    bool m_hasLength;
    uint32_t m_received;
    EStreamBuffer m_bodyBuffer;
    plat::Handle m_bodyEvent;
    bool m_refused;
    bool m_headersDone;
    bool m_chunked;
    int m_chunkState;
    uint32_t m_chunkLeft;
    uint32_t m_chunkLine;
    bool m_chunkDigits;
    uint32_t m_headerBytes;  // of the status and header lines taken so far
    uint32_t m_headerLines;
    std::atomic<bool> m_bodyFailed{false};
};

class ESyncHttpFile : public ESyncStreamFile, public EHttpConnection {
    AXO_DECLARE_CLASS2(ESyncHttpFile, ESyncStreamFile, EHttpConnection)

public:
    using ESyncStreamFile::operator new;
    using ESyncStreamFile::operator delete;

    ESyncHttpFile() = default;
    ~ESyncHttpFile() override;

    // Closes the connection and finishes the stream.
    void Close() override;
    void OnReceive(int error) override;
    void OnClose(int error) override;

    // Requests the URL (a POST when post data is given) and waits for the
    // reply's headers; then the body can be read while it arrives. Answers 0
    // or the text of the failure.
    AxoError Open(const char* url, uint32_t timeoutMs, bool pump, const char* userAgent,
                  const void* postData, uint32_t postLength, const char* contentType);

private:
    // Moves body bytes into the stream once it is begun (any thread; takes
    // the socket's lock, then the file's).
    void TransferBody();
    // A success status begins the stream, with the announced length.
    void BeginBody() override;
    // A read notification once the stream is begun and nothing waits in
    // the connection's buffers, for a body that is not chunked: the socket
    // is read straight into the stream's memory, with no copy in between,
    // up to the announced length. False, with nothing read, when the
    // connection's own path must serve (the socket thread, under the
    // socket's lock).
    bool ReceiveIntoStream();
    // Before the reply's headers are complete: one read of a small piece
    // into the receive buffer, then parsed. False, with nothing read, once
    // the headers are in or when the socket has nothing (the connection's
    // own path serves then).
    bool ReceiveHeadPiece();
    // Once the stream is begun and nothing waits in the body buffer, body
    // bytes go straight into the stream.
    void StoreBody(const uint8_t* data, uint32_t n) override;

    bool m_streamBegun = false;  // under the socket's lock
};
