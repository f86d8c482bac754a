// A small FTP client: the control connection, and ftp URLs read as files.
//
// EFtpConnection logs in, sets stream mode and binary type, opens a passive
// data connection and asks for one file. Whole multi-line replies are read,
// so every answer is matched with its command. The data connection goes only
// to the address of the control connection's peer: a passive reply naming
// another host is refused. Paths and credentials of a URL are
// percent-decoded once; a command with a control character in it is refused.
//
// ESyncFtpFile is the data connection and a stream of the file's bytes.
#pragma once

#include <cstdint>

#include "base/EString.h"
#include "base/file/ESyncStreamFile.h"
#include "base/net/ESocket.h"

// The parts of "ftp://[user:password@]host[:port]/path"; false when the URL
// has no host or a decoded part holds a control character.
struct EFtpUrl {
    EString host;
    uint16_t port = 21;
    EString path;
    EString user;
    EString password;
    bool hasUser = false;
};
bool ParseFtpUrl(const char* url, EFtpUrl* parts);

class EFtpConnection : public ESocket {
    AXO_DECLARE_CLASS(EFtpConnection, ESocket)

public:
    static constexpr uint16_t kDefaultPort = 21;

    EFtpConnection() : m_fileSize(0) {}
    ~EFtpConnection() override = default;

    // Connects and reads the greeting, which must begin with "2".
    AxoError ControlConnect(const char* host, uint16_t port, uint32_t timeoutMs);
    // Sends one command and reads its whole reply: 0, 4 when no reply came
    // in time, 2 when the server closed the connection before it had
    // answered, 1 for a command with a control character in it.
    AxoError Command(const char* command, EString* reply, uint32_t timeoutMs);
    AxoError Login(const char* user, const char* password, uint32_t timeoutMs);
    // PASV, then the data socket connected to the port the reply names.
    AxoError OpenDataConnection(ESocket* data, uint32_t timeoutMs);
    AxoError ConnectAndLogin(ESocket* data, const char* host, uint16_t port, const char* user,
                             const char* password, uint32_t timeoutMs);
    // Logs in (the URL's user, else the given one, else "anonymous") and asks
    // for the URL's file on the data socket.
    AxoError Retrieve(ESocket* data, const char* url, const char* user, const char* password,
                      uint32_t timeoutMs);

    uint32_t GetFileSize() const { return m_fileSize; }

    // The six numbers inside the parentheses of a "227" reply: 0 or 1.
    static AxoError ParsePassiveReply(const char* reply, uint32_t numbers[6]);
    // The size after the first "(" of a retrieve reply; 0 without one.
    static uint32_t ParseRetrieveSize(const char* reply);

private:
    AxoError ReadReply(EString* reply, uint32_t timeoutMs);

    uint32_t m_fileSize;
};

class ESyncFtpFile : public ESyncStreamFile, public ESocket {
    AXO_DECLARE_CLASS2(ESyncFtpFile, ESyncStreamFile, ESocket)

public:
    using ESyncStreamFile::operator new;
    using ESyncStreamFile::operator delete;

    ESyncFtpFile() : m_control(nullptr) {}
    ~ESyncFtpFile() override;

    // Sends on the data connection and waits until all is sent.
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    // The size the server announced, 0 without a transfer.
    uint32_t GetLength() override;
    AxoError SetEndOfFile() override;

    // Ends the transfer: the stream is finished, both connections closed.
    void Close() override;
    void OnReceive(int error) override;
    // The server's close of the data connection is the end of the file.
    void OnClose(int error) override;

    AxoError Open(const char* url, const char* user, const char* password, uint32_t timeoutMs);

private:
    void TransferData();

    EFtpConnection* m_control;
};
