// Downloads through the system's internet service, read like files while
// they arrive.
//
// EInternetSession holds one session of the service and decides where large
// downloads go: one whose expected size reaches the threshold, or whose size
// is unknown, is paged out to a temporary file of the session's folder,
// created exclusively and readable by the user only. EInternetFile is a
// synchronous stream file filled by its own download thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/EString.h"
#include "base/EZykThread.h"
#include "base/file/ERawFile.h"
#include "base/file/ESyncStreamFile.h"
#include "platform/Internet.h"

// A temporary download file that knows its name, so it can be removed.
class EInternetTempFile : public ERawFile {
    AXO_DECLARE_CLASS(EInternetTempFile, ERawFile)

public:
    const EString& GetName() const { return m_name; }
    // Empties, closes and deletes the file.
    void Remove();

private:
    friend class EInternetSession;
    EString m_name;
};

class EInternetSession : public AxoObject {
    AXO_DECLARE_CLASS(EInternetSession, AxoObject)

public:
    static constexpr uint32_t kDefaultThreshold = 0x100000;

    EInternetSession();
    ~EInternetSession() override;

    // The folder (with its trailing separator) for temporary files, and the
    // expected size from which they are used.
    virtual void SetTempFolder(const char* folder, uint32_t threshold);
    // Null below the threshold or when no file can be made in ten attempts.
    // The name is the folder and the millisecond count as eight upper-case
    // hexadecimal digits, with the smallest number from 1 on appended when
    // that name is taken.
    virtual AxoFileObject* CreateTempFile(uint32_t expectedSize);
    virtual void OnStatus(uintptr_t context, uint32_t status, void* info, uint32_t infoLength);

    AxoError Open(const char* agent, uint32_t accessType, const char* proxy,
                  const char* proxyBypass, uint32_t flags);
    void Close();
    plat::InternetHandle GetHandle() const { return m_session; }

private:
    plat::InternetHandle m_session;
    EString m_tempFolder;
    uint32_t m_threshold;
};

class EInternetFile : public ESyncStreamFile, public EZykThread {
    AXO_DECLARE_CLASS2(EInternetFile, ESyncStreamFile, EZykThread)

public:
    using ESyncStreamFile::operator new;
    using ESyncStreamFile::operator delete;
    static constexpr uint32_t kStopMessage = plat::kWmUser + 1;

    EInternetFile();
    ~EInternetFile() override;

    // The download loop of the thread.
    uint32_t Run() override;

    // Opens the URL and starts the download; with a caller's file (not
    // owned) the pages go there, else to a temporary file or memory.
    AxoError Open(EInternetSession* session, const char* url, AxoFileObject* file,
                  const char* headers, uint32_t headersLength, uint32_t flags);
    AxoError StartDownload(int32_t expectedLength, AxoFileObject* backing);
    // 0 once the download thread has ended, 4 on time-out, 1 without one.
    AxoError WaitForCompletion(uint32_t timeoutMs, bool pump);
    AxoError StopDownload(uint32_t timeoutMs, bool pump);
    // Stops the download and removes the temporary file.
    void Close();

    // The transfer failed before the end of the data (cut off, stalled past
    // the receive time-out, broken): the file then holds nothing and its
    // reads give no bytes. 0 or the text of that failure.
    bool IsDownloadFailed() const { return m_failed; }
    AxoError GetDownloadError() const;

    // The temporary file in use, or null.
    EInternetTempFile* GetTempFile() const { return m_tempFile; }

private:
    plat::InternetHandle m_url;
    plat::Handle m_startedEvent;
    EInternetTempFile* m_tempFile;
    std::atomic<bool> m_failed{false};
};
