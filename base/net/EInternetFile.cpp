/*
 * Downloads a URL through the platform's internet API on a worker thread, into a stream that can
 * be read while it fills. A session supplies the internet handle and, for large or unknown
 * lengths, a temporary file to back the stream. Opening a URL checks the reply's status, chooses
 * the backing and starts the thread, which copies small pieces into the stream until the data
 * ends, a read fails or a stop message arrives. Closing first stops that thread and only then
 * releases the stream, the handles and the temporary file.
 */
#include "base/net/EInternetFile.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/text/EStreamWideString.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/Message.h"
#include "platform/Time.h"

namespace {

constexpr uint32_t kReadPiece = 256;
constexpr int kTempAttempts = 10;

}  // namespace

// Truncating first means that a file whose deletion fails is left behind empty. The handle is
// closed before the delete, since Windows may refuse to delete a file that is still open.
void EInternetTempFile::Remove() {
    Seek(0, kAxoSeekBegin);
    ERawFile::SetEndOfFile();
    ERawFile::Close();
    if (!m_name.IsEmpty()) plat::DeleteFile(m_name.GetText());
}

EInternetSession::EInternetSession() : m_session(nullptr), m_threshold(kDefaultThreshold) {}

EInternetSession::~EInternetSession() {
    Close();
}

AxoError EInternetSession::Open(const char* agent, uint32_t accessType, const char* proxy,
                                const char* proxyBypass, uint32_t flags) {
    Close();
    m_session = plat::InternetOpen(agent, accessType, proxy, proxyBypass, flags);
    return m_session ? kAxoSuccess : kAxoErrorGeneral;
}

void EInternetSession::Close() {
    if (m_session) plat::InternetCloseHandle(m_session);
    m_session = nullptr;
}

// The folder is put in front of the file name with no separator added, so it must already end in
// one. The threshold is the smallest expected size, in bytes, that gets a temporary file.
void EInternetSession::SetTempFolder(const char* folder, uint32_t threshold) {
    m_tempFolder = folder ? folder : "";
    m_threshold = threshold;
}

// Null means the download runs without a temporary file: the size is below the threshold,
// attaching failed, or every attempt lost its name. The caller owns the returned object.
AxoFileObject* EInternetSession::CreateTempFile(uint32_t expectedSize) {
    if (expectedSize < m_threshold) return nullptr;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const EString base = m_tempFolder + EString::FromHexadecimal(plat::TickCount(), 8);
        EString name = base;
        // The tick count alone can repeat within a few milliseconds, so a counter from 1 is
        // appended until the name is free.
        for (int32_t n = 1; plat::FileExists(name.GetText()); ++n) {
            name = base + EString(n, 0);
        }
        // Exclusive: a name that appeared meanwhile (or a planted link) is
        // never opened, the next attempt takes another.
        plat::FileHandle h = plat::CreatePrivateFile(name.GetText());
        if (h == plat::kInvalidFileHandle) continue;
        EInternetTempFile* file = new EInternetTempFile;
        if (!file ||
            file->AttachHandle(h, kAxoFileCreate | kAxoFileRead | kAxoFileWrite) != kAxoSuccess) {
            plat::CloseFile(h);
            plat::DeleteFile(name.GetText());
            delete file;
            return nullptr;
        }
        plat::CloseFile(h);
        file->m_name = name;
        return file;
    }
    return nullptr;
}

void EInternetSession::OnStatus(uintptr_t, uint32_t, void*, uint32_t) {}

namespace {

// The status of an HTTP reply, 0 when there is none (ftp).
uint32_t ReplyStatus(plat::InternetHandle url) {
    char text[16];
    uint32_t size = sizeof text;
    if (!plat::HttpQueryInfo(url, plat::kHttpQueryStatusCode, text, &size)) return 0;
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

// The message names the status; one text per status, kept for good.
AxoError StatusError(uint32_t status) {
    // The cap bounds the texts kept for good: only statuses from 400 up get here, so at most 600
    // distinct ones exist, and 1234 is reported as 999.
    if (status > 999) status = 999;
    const std::string text = std::string(reinterpret_cast<const char*>(u8"サーバからエラー ")) +
                             std::to_string(status) +
                             reinterpret_cast<const char*>(u8" が返されました。");
    return AxoErrorFromText(plat::StaticSjisText(text.c_str()));
}

}  // namespace

EInternetFile::EInternetFile() : m_url(nullptr), m_startedEvent(nullptr), m_tempFile(nullptr) {}

EInternetFile::~EInternetFile() {
    Close();
}

AxoError EInternetFile::Open(EInternetSession* session, const char* url, AxoFileObject* file,
                             const char* headers, uint32_t headersLength, uint32_t flags) {
    Close();
    if (!session || !url) return kAxoErrorGeneral;
    m_url = plat::InternetOpenUrl(session->GetHandle(), url, headers, headersLength, flags,
                                  reinterpret_cast<uintptr_t>(this));
    if (!m_url) return kAxoErrorGeneral;
    // An error page is the server's answer, never the file.
    const uint32_t status = ReplyStatus(m_url);
    if (status >= 400) {
        plat::InternetCloseHandle(m_url);
        m_url = nullptr;
        return StatusError(status);
    }
    int32_t expected = -1;
    // A caller's file is used as the backing with the length left unknown. It is not stored in
    // m_tempFile, so Close never deletes it.
    if (file) return StartDownload(expected, file);
    if (strncmp(url, "http:", 5) == 0 || strncmp(url, "https://", 8) == 0) {
        uint32_t size = 0;
        // With no buffer the query only reports the size needed. The bounds then admit at least
        // one character beside the terminator and keep the text within the 64-byte array.
        plat::HttpQueryInfo(m_url, plat::kHttpQueryContentLength, nullptr, &size);
        if (size > 1 && size < 64) {
            char text[64];
            if (plat::HttpQueryInfo(m_url, plat::kHttpQueryContentLength, text, &size)) {
                EStreamWideString s(text, static_cast<int32_t>(strlen(text)));
                const int32_t value = s.ReadInteger(0);
                if (value >= 0) expected = value;
            }
        }
    }
    // An unknown length is passed as the largest unsigned value, which no threshold exceeds, so it
    // always asks for a temporary file. A known length of 1000 under a threshold of 4096 gets
    // none.
    m_tempFile = static_cast<EInternetTempFile*>(
        session->CreateTempFile(expected < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(expected)));
    return StartDownload(expected, m_tempFile);
}

AxoError EInternetFile::StartDownload(int32_t expectedLength, AxoFileObject* backing) {
    if (!m_url) return kAxoErrorGeneral;
    m_failed = false;
    Begin(expectedLength, backing);
    // The event is manual-reset and stays signalled after a run. Without the reset, the wait below
    // would return before the new thread had started.
    if (m_startedEvent) {
        plat::ResetEvent(m_startedEvent);
    } else {
        m_startedEvent = plat::CreateEvent(true, false);
    }
    AxoError e = EZykThread::Create(0, 0);
    // No thread exists to set the event, so waiting would hang. The URL handle and any temporary
    // file stay held until Close.
    if (e != kAxoSuccess) return e;
    plat::WaitForSingleObject(m_startedEvent, plat::kInfinite);
    return kAxoSuccess;
}

// Takes every message of the thread's queue; true when one asked to stop.
static bool StopAsked() {
    // The queue is emptied even after a stop is found, and other messages are discarded.
    bool stop = false;
    plat::Msg m;
    while (plat::PeekMessage(&m, nullptr, 0, 0, plat::kPmRemove)) {
        if (m.message == EInternetFile::kStopMessage) stop = true;
    }
    return stop;
}

// Ends on a stop, a failed read or the end of data (a successful read of 0 bytes), and finishes
// the stream in each case. A stop does not set m_failed, so GetDownloadError then answers success
// though the data may be partial.
uint32_t EInternetFile::Run() {
    plat::SetEvent(m_startedEvent);
    uint8_t buffer[kReadPiece];
    for (;;) {
        // A server that goes quiet must not keep a stop request waiting.
        bool stop = false;
        // Waits in 50 ms slices and looks for a stop after each one that brings no data.
        while (!plat::InternetWaitForData(m_url, 50)) {
            if ((stop = StopAsked())) break;
        }
        if (stop) break;
        uint32_t n = 0;
        if (!plat::InternetReadFile(m_url, buffer, kReadPiece, &n)) {
            m_failed = true;  // cut off, stalled or broken
            break;
        }
        if (n == 0) break;
        ESyncStreamFile::Write(buffer, n);
        if (StopAsked()) break;
        if (n < kReadPiece) plat::SleepMs(1);
    }
    if (m_failed) Begin(-1, nullptr);  // nothing received passes for the file
    Finish();
    return 0;
}

AxoError EInternetFile::GetDownloadError() const {
    return m_failed ? AXO_ERROR_TEXT(u8"サーバからのデータが途中で途切れました。") : kAxoSuccess;
}

AxoError EInternetFile::WaitForCompletion(uint32_t timeoutMs, bool pump) {
    plat::Handle thread = GetThreadHandle();
    if (!thread) return kAxoErrorGeneral;
    if (!pump) {
        const uint32_t r = plat::WaitForSingleObject(thread, timeoutMs);
        if (r == plat::kWaitObject0) return kAxoSuccess;
        return r == plat::kWaitTimeout ? kAxoErrorTimeout : kAxoErrorGeneral;
    }
    const uint32_t start = plat::TickCount();
    for (;;) {
        const uint32_t r = plat::WaitForSingleObject(thread, 10);
        if (r == plat::kWaitObject0) return kAxoSuccess;
        if (r != plat::kWaitTimeout) return kAxoErrorGeneral;
        for (int i = 0; i < 16; ++i) {
            // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 gives
            // 32 ms. Checking before each message, and taking at most 16 per round, keeps a busy
            // queue from hiding the timeout or the thread's end.
            if (timeoutMs != plat::kInfinite && plat::TickCount() - start >= timeoutMs) {
                return kAxoErrorTimeout;
            }
            plat::Msg m;
            if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::kPmRemove)) break;
            plat::TranslateMessage(&m);
            plat::DispatchMessage(&m);
        }
        if (timeoutMs != plat::kInfinite && plat::TickCount() - start >= timeoutMs) {
            return kAxoErrorTimeout;
        }
    }
}

// The stop is only a request: on a timeout the thread may still be running and using the URL
// handle and the stream.
AxoError EInternetFile::StopDownload(uint32_t timeoutMs, bool pump) {
    if (!GetThreadHandle()) return kAxoErrorGeneral;
    plat::PostThreadMessage(GetThreadId(), kStopMessage, 0, 0);
    return WaitForCompletion(timeoutMs, pump);
}

// The order matters: the thread uses the URL handle and the stream, so it must end first, and the
// stream lets go of its backing before the temporary file is deleted. Cleared pointers allow
// repeated calls, as Open and the destructor make.
void EInternetFile::Close() {
    StopDownload(plat::kInfinite, false);
    Begin(-1, nullptr);
    CloseHandles();
    if (m_url) plat::InternetCloseHandle(m_url);
    m_url = nullptr;
    if (m_startedEvent) plat::CloseHandle(m_startedEvent);
    m_startedEvent = nullptr;
    if (m_tempFile) {
        m_tempFile->Remove();
        delete m_tempFile;
        m_tempFile = nullptr;
    }
}
