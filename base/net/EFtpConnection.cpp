/*
 * Fetches a file over FTP with two sockets: commands and replies run on the control connection,
 * and the file's bytes arrive on a data socket that the caller passes in. Retrieve drives the
 * sequence of URL, connection, login, transfer settings, passive data connection and RETR, and
 * stops at the first step that fails. The stream class is itself that data socket: its
 * notifications move received bytes into the stream, and its close ends the stream. It owns the
 * control connection and deletes it when the transfer is closed.
 */
#include "base/net/EFtpConnection.h"

#include <stdio.h>
#include <string.h>

#include "platform/Time.h"

namespace {

// The most lines one reply may have before it counts as broken.
constexpr int kMaxReplyLines = 200;

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool HasControl(const EString& s) {
    for (uint32_t i = 0; i < s.GetLength(); ++i) {
        if (IsControl(static_cast<unsigned char>(s.GetAt(i)))) return true;
    }
    return false;
}

// "%XX" becomes its byte; a "%" without two hexadecimal digits stays.
EString PercentDecode(const EString& s) {
    EString out;
    for (uint32_t i = 0; i < s.GetLength(); ++i) {
        char c = s.GetAt(i);
        // "%41" gives 4 * 16 + 1 = 65, the letter A. Decoded output is not scanned again, so
        // "%2541" becomes "%41" and stops there.
        if (c == '%' && HexDigitValue(s.GetAt(i + 1)) >= 0 && HexDigitValue(s.GetAt(i + 2)) >= 0) {
            c = static_cast<char>(HexDigitValue(s.GetAt(i + 1)) * 16 +
                                  HexDigitValue(s.GetAt(i + 2)));
            i += 2;
        }
        out += EString(c);
    }
    return out;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Cuts the text from left to right: scheme, slashes, host up to the next slash, then the path.
// After a false return *parts may be filled in only partly.
bool ParseFtpUrl(const char* url, EFtpUrl* parts) {
    const char* p = url ? url : "";
    // The four characters are tested one after another, so a shorter URL is not read past its
    // terminator.
    if (CompareNoCase(EString(p, p[0] && p[1] && p[2] && p[3] ? 4 : 0).GetText(), "ftp:") == 0) {
        p += 4;
    }
    if (p[0] == '/' && p[1] == '/') p += 2;
    const char* slash = strchr(p, '/');
    EString host = slash ? EString(p, static_cast<int32_t>(slash - p)) : EString(p);
    EString path = slash ? EString(slash) : EString("/");
    *parts = EFtpUrl();
    const int32_t at = host.GetLength() > 1 ? host.Find("@", 1) : -1;
    if (at > 0) {
        // With "u:p@h:2121" the "@" is at 3 and the colon at 1, which gives user "u", password "p"
        // and host "h:2121". Decoding comes after the split, so "%40" or "%3A" can stand inside a
        // name or password without acting as a separator.
        const int32_t colon = host.Left(at).Find(':');
        if (colon >= 0) {
            parts->user = PercentDecode(host.Left(colon));
            parts->password = PercentDecode(host.Middle(colon + 1, at - colon - 1));
            parts->hasUser = true;
            host = host.Middle(at + 1);
        }
    }
    // Searched for after the credentials are cut off, since their colon would otherwise pass for
    // the one before the port.
    const int32_t colon = host.Find(':');
    if (colon >= 0) {
        const EString tail = host.Middle(colon + 1);
        uint32_t port = 0;
        // Five digits reach 99999 at most, so the sum cannot overflow and the range test below
        // sees the true number.
        bool ok = tail.GetLength() > 0 && tail.GetLength() <= 5;
        for (uint32_t i = 0; ok && i < tail.GetLength(); ++i) {
            ok = IsDigit(tail.GetAt(i));
            port = port * 10 + static_cast<uint32_t>(tail.GetAt(i) - '0');
        }
        if (!ok || port == 0 || port > 65535) return false;
        parts->port = static_cast<uint16_t>(port);
        host = host.Left(colon);
    }
    parts->host = host;
    parts->path = PercentDecode(path);
    if (host.IsEmpty()) return false;
    // Tested after decoding, because "%0D%0A" in a path turns into a line end, which would split
    // the command it is put into.
    return !HasControl(host) && !HasControl(parts->path) && !HasControl(parts->user) &&
           !HasControl(parts->password);
}

// The time limit covers the whole reply and not each line: with 5000 allowed and 1200 spent, the
// next line may take 3800. After a failure *reply may hold the lines read so far.
AxoError EFtpConnection::ReadReply(EString* reply, uint32_t timeoutMs) {
    const uint32_t start = plat::TickCount();
    auto left = [&]() -> uint32_t {
        if (timeoutMs == plat::kInfinite) return plat::kInfinite;
        // The unsigned difference stays right when the tick count wraps past zero.
        const uint32_t spent = plat::TickCount() - start;
        return spent >= timeoutMs ? 0 : timeoutMs - spent;
    };
    // No whole line: the server closed the connection, or kept quiet too long.
    auto noLine = [this]() {
        return plat::WaitForSingleObject(m_closedEvent, 0) == plat::kWaitObject0
                   ? kAxoErrorAborted
                   : kAxoErrorTimeout;
    };
    EString line;
    if (ReceiveLineWait(&line, timeoutMs, false) < 0) return noLine();
    *reply = line;
    // "123-" opens a reply that runs to the line beginning "123 ".
    if (line.GetLength() >= 4 && IsDigit(line.GetAt(0)) && IsDigit(line.GetAt(1)) &&
        IsDigit(line.GetAt(2)) && line.GetAt(3) == '-') {
        const EString end = line.Left(3) + " ";
        for (int n = 0;; ++n) {
            // With an infinite timeout the clock cannot end this loop, so the line count must.
            if (n >= kMaxReplyLines) return kAxoErrorGeneral;
            if (ReceiveLineWait(&line, left(), false) < 0) return noLine();
            *reply += line;
            if (line.GetLength() >= 4 && line.Left(4) == end) break;
        }
    }
    return kAxoSuccess;
}

// Each of the three waits gets the full timeoutMs, so together they may last three times that
// long. The result of Connect is tested for the general error alone; WaitConnect settles the rest.
AxoError EFtpConnection::ControlConnect(const char* host, uint16_t port, uint32_t timeoutMs) {
    if (Create(0, plat::kSockStream, plat::kFdAllEvents, nullptr) != kAxoSuccess) {
        return kAxoErrorGeneral;
    }
    if (ESocket::Connect(host, port) == kAxoErrorGeneral) return kAxoErrorGeneral;
    AxoError e = WaitConnect(timeoutMs, false);
    if (e != kAxoSuccess) return e;
    e = WaitReceive(timeoutMs, false);
    if (e != kAxoSuccess) return e;
    EString greeting;
    e = ReadReply(&greeting, timeoutMs);
    if (e != kAxoSuccess) return e;
    if (greeting.GetLength() < 3) {
        Close();
        return kAxoErrorGeneral;
    }
    return greeting.GetAt(0) == '2' ? kAxoSuccess : kAxoErrorGeneral;
}

// Success means that a reply was read, not that the server agreed: callers look at its first digit
// themselves. Blanks and controls at the end are cut first, so a command may be passed with its
// line end.
AxoError EFtpConnection::Command(const char* command, EString* reply, uint32_t timeoutMs) {
    EString line(command ? command : "");
    line.TrimRight();
    uint32_t n = line.GetLength();
    while (n > 0 && static_cast<unsigned char>(line.GetAt(n - 1)) <= 0x20) --n;
    line = line.Left(static_cast<int32_t>(n));
    // A line end inside an argument would make two commands of one, and the extra reply would be
    // taken for the next command's. Nothing has been sent at this point.
    if (HasControl(line)) return kAxoErrorGeneral;
    line += "\r\n";
    Send(line.GetText(), line.GetLength());
    return ReadReply(reply, timeoutMs);
}

// PASS follows even when USER alone was answered with a "2", and the answer to PASS decides.
AxoError EFtpConnection::Login(const char* user, const char* password, uint32_t timeoutMs) {
    EString reply;
    AxoError e = Command((EString("USER ") + (user ? user : "")).GetText(), &reply, timeoutMs);
    if (e != kAxoSuccess) return e;
    if (reply.GetAt(0) != '2' && reply.GetAt(0) != '3') return kAxoErrorGeneral;
    e = Command((EString("PASS ") + (password ? password : "")).GetText(), &reply, timeoutMs);
    if (e != kAxoSuccess) return e;
    return reply.GetAt(0) == '2' ? kAxoSuccess : kAxoErrorGeneral;
}

// Blanks between the numbers are skipped. The array may be partly filled when the result is an
// error.
AxoError EFtpConnection::ParsePassiveReply(const char* reply, uint32_t numbers[6]) {
    if (!reply || strncmp(reply, "227", 3) != 0) return kAxoErrorGeneral;
    const char* p = strchr(reply, '(');
    if (!p) return kAxoErrorGeneral;
    ++p;
    int count = 0;
    uint32_t value = 0;
    bool digits = false;
    for (;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0) return kAxoErrorGeneral;
        if (c == ')' || c == ',') {
            if (count >= 6) return kAxoErrorGeneral;
            // Tells a written 0 from an empty field, so "(1,,2" is refused.
            if (!digits) return kAxoErrorGeneral;
            numbers[count++] = value;
            value = 0;
            digits = false;
            if (c == ')') break;
        } else if (IsDigit(static_cast<char>(c))) {
            // Tested before the next digit is added, so value stays at or below 255 * 10 + 9 =
            // 2559. A number such as 999 gets through here and is refused by the last loop.
            if (value > 255) return kAxoErrorGeneral;  // no part of an address or port
            value = value * 10 + (c - '0');
            digits = true;
        } else if (c > 32) {
            return kAxoErrorGeneral;
        }
    }
    if (count != 6) return kAxoErrorGeneral;
    for (int i = 0; i < 6; ++i) {
        if (numbers[i] > 255) return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}

AxoError EFtpConnection::OpenDataConnection(ESocket* data, uint32_t timeoutMs) {
    EString reply;
    AxoError e = Command("PASV", &reply, timeoutMs);
    if (e != kAxoSuccess) return e;
    uint32_t n[6];
    if (ParsePassiveReply(reply.GetText(), n) != kAxoSuccess) return kAxoErrorGeneral;
    // The data connection goes to the server we talk to, nowhere else.
    uint32_t peer = 0;
    if (!GetPeerAddress(&peer)) return kAxoErrorGeneral;
    // The first number goes into the lowest byte: 1,2,3,4 gives 0x04030201.
    const uint32_t named = n[0] | (n[1] << 8) | (n[2] << 16) | (n[3] << 24);
    if (named != peer) return kAxoErrorGeneral;
    char dotted[20];
    snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", n[0], n[1], n[2], n[3]);
    if (data->Create(0, plat::kSockStream, plat::kFdAllEvents, nullptr) != kAxoSuccess) {
        return kAxoErrorGeneral;
    }
    // Both numbers are at most 255, so the port fits 16 bits: 4 and 1 give 4 * 256 + 1 = 1025.
    if (data->Connect(dotted, static_cast<uint16_t>(n[4] * 256 + n[5])) == kAxoErrorGeneral) {
        return kAxoErrorGeneral;
    }
    return data->WaitConnect(timeoutMs, false);
}

// A null user skips the login. Each reply is read before the next command goes out, so that PASV
// gets its own answer.
AxoError EFtpConnection::ConnectAndLogin(ESocket* data, const char* host, uint16_t port,
                                         const char* user, const char* password,
                                         uint32_t timeoutMs) {
    AxoError e = ControlConnect(host, port, timeoutMs);
    if (e != kAxoSuccess) return e;
    if (user) {
        e = Login(user, password, timeoutMs);
        if (e != kAxoSuccess) return e;
    }
    EString reply;
    e = Command("MODE S", &reply, timeoutMs);
    if (e != kAxoSuccess) return e;
    e = Command("TYPE I", &reply, timeoutMs);
    if (e != kAxoSuccess) return e;
    return OpenDataConnection(data, timeoutMs);
}

// "150 Opening (1234 bytes)" gives 1234; a sign before the digits is skipped.
uint32_t EFtpConnection::ParseRetrieveSize(const char* reply) {
    const char* p = reply ? strchr(reply, '(') : nullptr;
    if (!p) return 0;
    ++p;
    while (*p && static_cast<unsigned char>(*p) <= 32) ++p;
    if (*p == '+' || *p == '-') ++p;
    uint64_t v = 0;
    for (; IsDigit(*p); ++p) {
        v = v * 10 + static_cast<uint32_t>(*p - '0');
        // Holding v at the 32-bit maximum after each digit keeps the 64-bit product from
        // overflowing, however long the number is.
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

AxoError EFtpConnection::Retrieve(ESocket* data, const char* url, const char* user,
                                  const char* password, uint32_t timeoutMs) {
    EFtpUrl parts;
    if (!ParseFtpUrl(url, &parts)) return kAxoErrorGeneral;
    EString u, pw;
    // The caller's user goes before the one in the URL. The URL's password is used with the URL's
    // user alone.
    if (user) {
        u = user;
        pw = password ? password : "";
    } else if (parts.hasUser) {
        u = parts.user;
        pw = parts.password;
    } else {
        u = "anonymous";
        pw = password ? password : "";
    }
    AxoError e = ConnectAndLogin(data, parts.host.GetText(), parts.port, u.GetText(), pw.GetText(),
                                 timeoutMs);
    if (e != kAxoSuccess) return e;
    EString reply;
    e = Command((EString("RETR ") + parts.path).GetText(), &reply, timeoutMs);
    if (e != kAxoSuccess) return e;
    if (reply.GetAt(0) != '1' && reply.GetAt(0) != '2') return kAxoErrorGeneral;
    m_fileSize = ParseRetrieveSize(reply.GetText());
    return kAxoSuccess;
}

ESyncFtpFile::~ESyncFtpFile() {
    ESyncFtpFile::Close();
}

// Clearing m_control lets Close be called again; it then just closes the data socket.
void ESyncFtpFile::Close() {
    if (m_control) {
        Finish();
        m_control->Close();
        delete m_control;
        m_control = nullptr;
    }
    ESocket::Close();
}

uint32_t ESyncFtpFile::Write(const void* buffer, uint32_t bytes) {
    const uint32_t n = Send(buffer, bytes);
    WaitSendComplete(plat::kInfinite, false);
    return n;
}

uint32_t ESyncFtpFile::GetLength() {
    return m_control ? m_control->GetFileSize() : 0;
}

// In stream mode the close of the data connection marks the end of the file, so it comes before
// the control connection is dropped.
AxoError ESyncFtpFile::SetEndOfFile() {
    ESocket::Close();
    Finish();
    if (m_control) {
        m_control->Close();
        delete m_control;
        m_control = nullptr;
    }
    return kAxoSuccess;
}

void ESyncFtpFile::TransferData() {
    plat::CriticalSectionGuard guard(m_socketLock);
    uint32_t count = 0;
    uint8_t* view = m_receiveBuffer.GetBuffer(0, &count);
    if (view && count > 0) {
        // The base is named because a plain Write would reach the override above and send the
        // received bytes back to the server. The lock is held until Release, as view points into
        // the buffer.
        ESyncStreamFile::Write(view, count);
        m_receiveBuffer.Release(count);
    }
    plat::ResetEvent(ESocket::m_dataEvent);
}

void ESyncFtpFile::OnReceive(int error) {
    ESocket::OnReceive(error);
    TransferData();
}

void ESyncFtpFile::OnClose(int error) {
    ESocket::OnClose(error);
    // The last bytes must reach the stream before it is finished, or the file would lose its end.
    TransferData();
    Finish();
}

AxoError ESyncFtpFile::Open(const char* url, const char* user, const char* password,
                            uint32_t timeoutMs) {
    Close();
    m_control = new EFtpConnection;
    if (!m_control) return kAxoErrorGeneral;
    // The stream begins before Retrieve, since data may arrive as soon as the data socket is
    // connected, before the reply to RETR is read. The -1 stands for a length not yet known.
    Begin(-1, nullptr);
    AxoError e = m_control->Retrieve(this, url, user, password, timeoutMs);
    if (e != kAxoSuccess) Close();
    return e;
}
