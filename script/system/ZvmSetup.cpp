// The Setup object: install runs, the copy thread, progress and the log.
#include "script/system/ZvmSetup.h"

#include "base/file/AxoFileObject.h"
#include "base/file/ERawFile.h"
#include "base/file/EStreamBuffer.h"
#include "base/text/TextEncoding.h"
#include "platform/Message.h"
#include "platform/Time.h"
#include "script/runtime/ZvmContext.h"

namespace {

const WChar kCopying[] = u"ファイルをコピーしています";
const WChar kCancelled[] = u"キャンセルしました。";
const WChar kReadFailed[] = u"ファイルの読み込みに失敗しました。";
const WChar kWriteFailed[] = u"ファイルの書き出しに失敗しました。";
const WChar kChecksumFailed[] = u"ファイルのチェックサムが一致しません。";

}  // namespace

ZvmSetup::ZvmSetup() {
    MD5Init(&m_copyDigest);
}

ZvmSetup::~ZvmSetup() {
    // Stops and joins the copy thread while the lock, lists, archives and events it uses still
    // exist; only then are the members destroyed.
    EndInstall();
}

void ZvmSetup::SetMessage(const EWideString& message) {
    plat::CriticalSectionGuard guard(m_lock);
    m_statusMessage = message;
}

int ZvmSetup::BeginInstall(const WChar* baseFolder) {
    // A run in progress, or a finished one whose thread still runs, stays.
    if (m_cursor || GetThreadHandle()) return 1;
    m_baseFolder = baseFolder ? baseFolder : u"";
    // Names can then be appended directly: "D:\App" is stored as "D:\App\", while a base that
    // already ends in a backslash stays as given.
    if (m_baseFolder.IsEmpty() || m_baseFolder.GetAt(m_baseFolder.GetLength() - 1) != u'\\') {
        m_baseFolder += u"\\";
    }
    {
        // Both pointers refer to elements of m_log, so they are cleared under the same lock as the
        // tree; otherwise StoreDigest could write to a removed element.
        plat::CriticalSectionGuard guard(m_lock);
        m_log.RemoveAllContents();
        m_logFile = nullptr;
        m_logArchive = nullptr;
    }
    m_currentFolder = m_baseFolder;
    m_folderStack.clear();
    m_cursor = m_installList.SearchContent(0, u"setup", nullptr);
    m_cursorIndex = 0;
    m_sourceArchiveOpen = false;
    m_destinationArchiveOpen = false;
    if (m_totalSize == 0) MeasureInstallSize(nullptr);
    // The idle event starts signalled because nothing is being copied yet. EndInstall waits on it
    // without a time-out, so a run that ends before its first file would otherwise hang there.
    m_copyStarted = plat::CreateEvent(true, false);
    m_copyIdle = plat::CreateEvent(true, true);
    const AxoError started = Create(0, 0);
    if (started == 0) {
        plat::WaitForSingleObject(m_copyStarted, plat::kInfinite);
    } else {
        // A cursor left set would make the next BeginInstall return 1 as if a run were in
        // progress.
        m_cursor = nullptr;
    }
    return started == 0 ? 0 : 1;
}

uint32_t ZvmSetup::Run() {
    plat::Msg msg;
    // Peeking makes the system create this thread's message queue. BeginInstall returns only after
    // the event below, so messages posted from then on have a queue to arrive in.
    plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmNoRemove);
    plat::SetEvent(m_copyStarted);
    while (plat::GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kMessageStop) break;
        if (msg.message == kMessageCopy) {
            CopyCurrentFile();
            continue;
        }
        plat::TranslateMessage(&msg);
        plat::DispatchMessage(&msg);
    }
    return 0;
}

void ZvmSetup::CopyCurrentFile() {
    {
        plat::CriticalSectionGuard guard(m_lock);
        m_currentLength = m_source ? m_source->GetLargeLength() : 0;
        m_currentCopied = 0;
        m_statusMessage = kCopying;
        m_statusCode = 5;
    }
    // Signalled after length, count and status are reset, so a thread released by it does not read
    // the previous file's progress. Status 5 lasts until the copy ends with 0 or 2.
    plat::SetEvent(m_copyStarted);
    MD5Init(&m_copyDigest);
    EStreamBuffer local;
    uint8_t* buffer = local.PutBuffer(kCopyBlock);
    if (!buffer) {
        plat::CriticalSectionGuard guard(m_lock);
        m_statusCode = 2;
        m_statusMessage = kReadFailed;
    }
    while (buffer) {
        plat::Msg msg;
        // The stop message is left in the queue: it ends this copy here, and Run then fetches it
        // and leaves its loop.
        if (plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmNoRemove) && msg.message == kMessageStop) {
            plat::CriticalSectionGuard guard(m_lock);
            m_statusCode = 2;
            m_statusMessage = kCancelled;
            break;
        }
        const uint64_t left = m_currentLength - m_currentCopied;
        // A file of 150000 bytes goes in chunks of 65536, 65536 and 18928. With length 0, which
        // also covers a null source, chunk is 0, neither Read nor Write is called, and the copy
        // ends as a success below.
        const uint32_t chunk = static_cast<uint32_t>(left < kCopyBlock ? left : kCopyBlock);
        const uint32_t read = chunk ? m_source->Read(buffer, chunk) : 0;
        const uint32_t written = read ? m_destination->Write(buffer, read) : 0;
        // Feeds the bytes written, not those read, so after a short write the digest still matches
        // what reached the destination.
        MD5Update(&m_copyDigest, buffer, written);
        // Taken only after the read and write, so progress queries do not wait for file access.
        plat::CriticalSectionGuard guard(m_lock);
        m_currentCopied += written;
        m_totalCopied += written;
        if (m_currentCopied >= m_currentLength) {
            m_statusMessage = u"";
            m_statusCode = 0;
            break;
        }
        if (read < chunk) {
            m_statusCode = 2;
            m_statusMessage = kReadFailed;
            break;
        }
        if (written < read) {
            m_statusCode = 2;
            m_statusMessage = kWriteFailed;
            break;
        }
    }

    plat::CriticalSectionGuard guard(m_lock);
    if (m_destinationArchiveOpen) {
        m_destinationArchive.AscendFile();
    } else {
        delete m_ownedDestination;
        m_ownedDestination = nullptr;
        m_destination = nullptr;
    }
    // AscendFile must stay ahead of the status test: the source entry is then left even after a
    // failed copy, while the earlier error keeps its message.
    if (m_sourceArchiveOpen && m_sourceArchive.AscendFile() != 0 && m_statusCode == 0) {
        m_statusCode = 2;
        m_statusMessage = kChecksumFailed;
    }
    if (m_logFile) StoreDigest(m_logFile, &m_copyDigest);
    // Comes last, when the file is released and the digest stored. Waiters wake after failures and
    // cancellations too, so the outcome has to be read with GetLastErrorMsg.
    plat::SetEvent(m_copyIdle);
}

// Taking the pointer by reference clears the caller's member, so one element receives its digest
// once. The context is used up; CopyCurrentFile initialises it again for each file.
void ZvmSetup::StoreDigest(EDescription*& element, MD5Context* context) {
    uint8_t digest[16];
    char text[33];
    MD5Final(context, digest);
    MD5DigestText(text, digest);
    element->SetAttrString(u"md5", EWideString(text).GetText());
    element = nullptr;
}

int ZvmSetup::EndInstall() {
    // A null handle means no run was begun or it has already been ended, which makes a repeated
    // call, such as the destructor's, skip the thread shutdown.
    if (m_copyIdle) {
        if (GetThreadHandle()) plat::PostThreadMessage(GetThreadId(), kMessageStop, 0, 0);
        plat::WaitForSingleObject(m_copyIdle, plat::kInfinite);
        if (GetThreadHandle()) {
            plat::PostThreadMessage(GetThreadId(), kMessageStop, 0, 0);
            // Once the thread has ended, the folders, archives and file objects below can be
            // released without the lock.
            plat::WaitForSingleObject(GetThreadHandle(), plat::kInfinite);
            CloseHandles();
        }
        plat::CloseHandle(m_copyIdle);
        m_copyIdle = nullptr;
    }
    if (m_copyStarted) {
        plat::CloseHandle(m_copyStarted);
        m_copyStarted = nullptr;
    }
    // The run ends here whatever was left: every folder is left, so that an
    // archive being written is finished, and the object is idle again.
    while (!LeaveDirectory()) {
    }
    m_folderStack.clear();
    if (m_ownedDestination) {
        CloseDestinationArchive();
        delete m_ownedDestination;
        m_ownedDestination = nullptr;
    }
    if (m_ownedSource) {
        CloseSourceArchive();
        delete m_ownedSource;
        m_ownedSource = nullptr;
    }
    m_destination = nullptr;
    m_source = nullptr;
    return 0;
}

uint64_t ZvmSetup::GetCurrentCopiedBytes(uint64_t* currentLength) {
    // Length and count are read under one lock, so the pair belongs to the same file.
    plat::CriticalSectionGuard guard(m_lock);
    if (currentLength) *currentLength = m_currentLength;
    return m_currentCopied;
}

uint64_t ZvmSetup::GetTotalCopiedBytes(uint64_t* totalSize) {
    plat::CriticalSectionGuard guard(m_lock);
    if (totalSize) *totalSize = m_totalSize;
    return m_totalCopied;
}

int ZvmSetup::WaitForCurrentCopy(uint32_t timeoutMs, ZvmContext* context) {
    if (context) return context->Wait(m_copyIdle, timeoutMs, 1);
    if (!m_copyIdle) return 1;
    const uint32_t result = plat::WaitForSingleObject(m_copyIdle, timeoutMs);
    if (result == plat::kWaitObject0) return 0;
    return result == plat::kWaitTimeout ? 4 : 1;
}

int ZvmSetup::MeasureInstallSize(uint64_t* total) {
    uint64_t measured = 0;
    // Measured before the lock is taken, so a long list does not hold up the copy thread. On
    // failure the stored total stays and the caller gets 0.
    const int result = m_installList.MeasureInstallSize(&measured);
    plat::CriticalSectionGuard guard(m_lock);
    if (result == 0) m_totalSize = measured;
    if (total) *total = result == 0 ? measured : 0;
    return result;
}

int32_t ZvmSetup::GetLastErrorMsg(EWideString* message) {
    plat::CriticalSectionGuard guard(m_lock);
    if (message) *message = m_statusMessage;
    return m_statusCode;
}

AxoError ZvmSetup::ReadInstalledLog(AxoFileObject* file) {
    if (!file) return 1;
    // A log is outside data: it is read whole into memory, so its size is
    // bounded.
    EStreamBuffer text;
    uint64_t total = 0;
    for (;;) {
        uint8_t* piece = text.PutBuffer(8192);
        if (!piece) return 1;
        const uint32_t n = file->Read(piece, 8192);
        text.Flush(n);
        total += n;
        if (total > kMaxLogSize) return 1;
        // A short piece marks the end: 20000 bytes arrive as 8192, 8192 and 3616, while exactly
        // 16384 need a third read that returns 0.
        if (n < 8192) break;
    }
    // Parsing into a separate list leaves the current log untouched when the text cannot be read,
    // and keeps the lock free meanwhile.
    EFileList read;
    const AxoError result = read.ReadDescription(&text, kDescriptionAutomatic, kEncodingShiftJis);
    if (result != 0) return result;
    plat::CriticalSectionGuard guard(m_lock);
    m_log.CopyFrom(read);
    m_logFile = nullptr;
    m_logArchive = nullptr;
    return 0;
}

AxoError ZvmSetup::WriteInstalledLog(AxoFileObject* file) {
    if (!file) return 1;
    // Held for the whole write, so the copy thread cannot add a digest while the tree is being
    // written out.
    plat::CriticalSectionGuard guard(m_lock);
    return m_log.WriteDescription(file, 0, kDescriptionAutomatic, kEncodingShiftJis);
}
