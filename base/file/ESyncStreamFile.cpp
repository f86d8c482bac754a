#include "base/file/ESyncStreamFile.h"

#include <string.h>

#include <new>

#include "base/AxoHeap.h"
#include "base/file/EMemoryFile.h"
#include "platform/CriticalSection.h"
#include "platform/Memory.h"
#include "platform/Time.h"

namespace {
// Blocks of a stream without a backing file: block b holds 2^b pages from
// the heap while b < kHeapBlocks, and every later block holds
// kLargeBlockPages pages of the system's large pages, so that a long
// stream's fresh memory costs one fault per 2 MB rather than per 4 KB.
constexpr uint32_t kHeapBlocks = 7;
constexpr uint32_t kLargeBlockPages =
    static_cast<uint32_t>(plat::kLargePageSize / ESyncStreamFile::kPageSize);
static_assert(plat::kLargePageSize % ESyncStreamFile::kPageSize == 0, "whole pages");

uint32_t PagesOfBlock(uint32_t block) {
    return block < kHeapBlocks ? 1u << block : kLargeBlockPages;
}

// Large blocks that streams gave back, kept for the next stream, up to
// kKeptBlocks of them: fresh memory costs the system a zero fill of every
// large page, which for a download into memory is dearer than receiving
// its bytes. Kept blocks are offered back to the system (plat::OfferPages),
// which may take them when memory runs short. Their bytes are stale, which
// no reader sees: a stream reads only what it wrote. The lock is taken
// under a stream's lock and calls out to nothing but the system.
constexpr uint32_t kKeptBlocks = 32;

struct KeptBlocks {
    plat::CriticalSection lock;
    void* blocks[kKeptBlocks];
    uint32_t count = 0;
};

KeptBlocks& Kept() {
    static KeptBlocks* kept = new KeptBlocks;  // lives until the process ends
    return *kept;
}

void* AllocateBlock(uint32_t block) {
    const size_t bytes = size_t{PagesOfBlock(block)} * ESyncStreamFile::kPageSize;
    if (block < kHeapBlocks) return axoHeapAllocate(nullptr, bytes, 0);
    KeptBlocks& kept = Kept();
    {
        plat::CriticalSectionGuard guard(kept.lock);
        if (kept.count > 0) return kept.blocks[--kept.count];
    }
    return plat::CommitLargePages(bytes);
}

void ReleaseBlock(uint32_t block, void* memory) {
    const size_t bytes = size_t{PagesOfBlock(block)} * ESyncStreamFile::kPageSize;
    if (block < kHeapBlocks) {
        axoHeapFree(nullptr, memory, 0);
        return;
    }
    KeptBlocks& kept = Kept();
    {
        plat::CriticalSectionGuard guard(kept.lock);
        if (kept.count < kKeptBlocks) {
            // Offered before another stream can take it and write to it.
            plat::OfferPages(memory, bytes);
            kept.blocks[kept.count++] = memory;
            return;
        }
    }
    plat::ReleasePages(memory, bytes);
}
}  // namespace

ESyncStreamFile::Page::~Page() {
    if (data && ownsData) axoHeapFree(nullptr, data, 0);
}

void ESyncStreamFile::Page::Load() {
    if (backing && loadCount == 0 && !data) {
        data = static_cast<uint8_t*>(axoHeapAllocate(nullptr, kPageSize, 0));
        if (data) {
            backing->Lock();
            backing->Seek(static_cast<int32_t>(offset), kAxoSeekBegin);
            backing->Read(data, count);
            backing->Unlock();
        }
    }
    loadCount++;
}

void ESyncStreamFile::Page::Release() {
    if (!backing) return;
    if (loadCount > 1) {
        loadCount--;
        return;
    }
    if (data) {
        Store();
        axoHeapFree(nullptr, data, 0);
        data = nullptr;
    }
    loadCount = 0;
}

void ESyncStreamFile::Page::Store() {
    if (!backing || !data || stored) return;
    backing->Lock();
    backing->Seek(static_cast<int32_t>(offset), kAxoSeekBegin);
    backing->Write(data, count);
    backing->Unlock();
    stored = true;
}

ESyncStreamFile::ESyncStreamFile()
    : m_blockFirstPage(0),
      m_blockPages(0),
      m_currentPage(nullptr),
      m_backingFile(nullptr),
      m_finishedEvent(plat::CreateEvent(true, false)),
      m_dataEvent(plat::CreateEvent(true, false)),
      m_totalLength(-1),
      m_readPosition(0),
      m_writePosition(0),
      m_reservedRoom(0),
      m_unlistedReaders(0) {}

ESyncStreamFile::~ESyncStreamFile() {
    plat::CloseHandle(m_finishedEvent);
    plat::CloseHandle(m_dataEvent);
    FreePages();
}

void ESyncStreamFile::FreePages() {
    for (uint32_t i = m_pages.GetLength(); i > 0; --i) delete PageAt(i - 1);
    m_pages.RemoveAll();
    for (uint32_t i = 0; i < m_blocks.GetLength(); ++i) ReleaseBlock(i, m_blocks.GetAt(i));
    m_blocks.RemoveAll();
    m_blockFirstPage = 0;
    m_blockPages = 0;
    m_currentPage = nullptr;
    m_reservedRoom = 0;
}

uint8_t* ESyncStreamFile::BlockPage(uint32_t index) {
    if (m_blockPages == 0 || index >= m_blockFirstPage + m_blockPages) {
        // Pages are only ever added at the end, one after the other.
        const uint32_t at = m_blocks.GetLength();
        void* block = AllocateBlock(at);
        if (!block) return nullptr;
        m_blocks.SetAt(at, block);
        if (m_blocks.GetAt(at) != block) {
            ReleaseBlock(at, block);
            return nullptr;
        }
        m_blockFirstPage = index;
        m_blockPages = PagesOfBlock(at);
    }
    auto* block = static_cast<uint8_t*>(m_blocks.GetAt(m_blocks.GetLength() - 1));
    return block + (index - m_blockFirstPage) * kPageSize;
}

void ESyncStreamFile::WakeWaitingReaders(bool always) {
    if (always || IsReaderSatisfied()) plat::SetEvent(m_dataEvent);
}

bool ESyncStreamFile::IsReaderSatisfied() const {
    if (m_unlistedReaders > 0) return true;
    for (uint32_t i = 0; i < m_waitingReaders.GetLength(); ++i) {
        if (*static_cast<const uint32_t*>(m_waitingReaders.GetAt(i)) <= m_writePosition) return true;
    }
    return false;
}

void ESyncStreamFile::BeginReaderWait(const uint32_t* position) {
    const uint32_t at = m_waitingReaders.GetLength();
    m_waitingReaders.SetAt(at, const_cast<uint32_t*>(position));
    if (m_waitingReaders.GetAt(at) != position) m_unlistedReaders++;
}

void ESyncStreamFile::EndReaderWait(const uint32_t* position, bool wokenByData) {
    const int32_t at = m_waitingReaders.Find(position);
    if (at >= 0) {
        m_waitingReaders.RemoveAt(static_cast<uint32_t>(at));
    } else if (m_unlistedReaders > 0) {
        m_unlistedReaders--;
    }
    // The event stays set while another waiter's bytes are there, so that
    // it is not put back to sleep before it has seen them.
    if (wokenByData && !IsReaderSatisfied()) plat::ResetEvent(m_dataEvent);
}

void ESyncStreamFile::Begin(int32_t expectedLength, AxoFileObject* backingFile) {
    plat::CriticalSectionGuard guard(lock_);
    plat::ResetEvent(m_finishedEvent);
    plat::ResetEvent(m_dataEvent);
    FreePages();
    m_backingFile = backingFile;
    mode_ = kAxoFileCreate | kAxoFileRead | kAxoFileWrite;
    m_totalLength = expectedLength;
    m_readPosition = 0;
    m_writePosition = 0;
    // A reader still waiting wakes at the next bytes.
    for (uint32_t i = 0; i < m_waitingReaders.GetLength(); ++i) {
        *static_cast<uint32_t*>(m_waitingReaders.GetAt(i)) = 0;
    }
}

void ESyncStreamFile::Finish() {
    plat::CriticalSectionGuard guard(lock_);
    // A page the reader still holds, or the last one never filled, is
    // otherwise never written, and the backing file would lack its bytes.
    for (uint32_t i = 0; i < m_pages.GetLength(); ++i) {
        if (Page* page = PageAt(i)) page->Store();
    }
    plat::SetEvent(m_finishedEvent);
    mode_ = kAxoFileRead;
    m_totalLength = static_cast<int32_t>(m_writePosition);
}

AxoError ESyncStreamFile::SetEndOfFile() {
    Finish();
    return kAxoSuccess;
}

ESyncStreamFile::Page* ESyncStreamFile::WritePage() {
    const uint32_t index = m_writePosition / kPageSize;
    Page* page = PageAt(index);
    if (page) return page;
    page = new (std::nothrow) Page;
    if (!page) return nullptr;
    if (m_backingFile) {
        // Full pages leave memory one by one, so each has its own.
        page->data = static_cast<uint8_t*>(axoHeapAllocate(nullptr, kPageSize, 0));
    } else {
        page->data = BlockPage(index);
        page->ownsData = false;
    }
    if (!page->data) {
        delete page;
        return nullptr;
    }
    page->offset = m_writePosition - m_writePosition % kPageSize;
    page->backing = m_backingFile;
    page->loadCount = 1;
    m_pages.SetAt(index, page);
    if (PageAt(index) != page) {
        delete page;
        return nullptr;
    }
    return page;
}

uint32_t ESyncStreamFile::Write(const void* buffer, uint32_t bytes) {
    plat::CriticalSectionGuard guard(lock_);
    m_reservedRoom = 0;  // a reservation does not outlive other writes
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    uint32_t written = 0;
    while (written < bytes) {
        Page* page = WritePage();
        if (!page || !page->data) break;  // a spilled page is never written again
        uint32_t k = kPageSize - page->count;
        if (k > bytes - written) k = bytes - written;
        memcpy(page->data + m_writePosition % kPageSize, src + written, k);
        page->count += k;
        page->stored = false;
        m_writePosition += k;
        written += k;
        if (page->count == kPageSize && page->backing) page->Release();
    }
    WakeWaitingReaders(bytes == 0);
    return written;
}

uint8_t* ESyncStreamFile::ReserveWrite(uint32_t n, uint32_t* room) {
    plat::CriticalSectionGuard guard(lock_);
    *room = 0;
    m_reservedRoom = 0;
    if (m_backingFile || n == 0) return nullptr;
    // The page at the write position lies in the last block, and the pages
    // after it in that block follow it in memory. A page not begun yet gets
    // its record only with its first committed byte, as with Write.
    const uint32_t index = m_writePosition / kPageSize;
    uint8_t* at = nullptr;
    if (Page* page = PageAt(index)) {
        if (page->data) at = page->data + m_writePosition % kPageSize;
    } else if (uint8_t* storage = BlockPage(index)) {
        at = storage + m_writePosition % kPageSize;
    }
    if (!at) return nullptr;
    const uint64_t blockEnd = (uint64_t{m_blockFirstPage} + m_blockPages) * kPageSize;
    uint64_t k = blockEnd - m_writePosition;
    if (k > n) k = n;
    if (k > UINT32_MAX - m_writePosition) k = UINT32_MAX - m_writePosition;
    if (k == 0) return nullptr;
    m_reservedRoom = static_cast<uint32_t>(k);
    *room = m_reservedRoom;
    return at;
}

uint32_t ESyncStreamFile::CommitWrite(uint32_t n) {
    plat::CriticalSectionGuard guard(lock_);
    if (n > m_reservedRoom) n = m_reservedRoom;
    m_reservedRoom = 0;
    uint32_t committed = 0;
    while (committed < n) {
        // Each page of the room gets its record; its storage is where the
        // bytes were put.
        Page* page = WritePage();
        if (!page || !page->data) break;
        uint32_t k = kPageSize - page->count;
        if (k > n - committed) k = n - committed;
        page->count += k;
        m_writePosition += k;
        committed += k;
    }
    if (committed > 0) WakeWaitingReaders(false);
    return committed;
}

uint32_t ESyncStreamFile::Read(void* buffer, uint32_t bytes) {
    return ReadWithTimeout(buffer, bytes, false, plat::kInfinite);
}

uint32_t ESyncStreamFile::ReadWithTimeout(void* buffer, uint32_t n, bool noWait,
                                          uint32_t timeoutMs) {
    const uint32_t start = plat::TickCount();
    plat::CriticalSectionGuard guard(lock_);
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < n) {
        uint32_t available = m_writePosition - m_readPosition;
        if (available == 0 && !noWait) {
            uint32_t wait = plat::kInfinite;
            if (timeoutMs != plat::kInfinite) {
                const uint32_t spent = plat::TickCount() - start;
                if (spent >= timeoutMs) break;
                wait = timeoutMs - spent;
            }
            plat::Handle handles[2] = {m_dataEvent, m_finishedEvent};
            // Woken once all that is asked for is there; until then the
            // bytes that come in pile up.
            const uint64_t end = uint64_t{m_readPosition} + (n - total);
            uint32_t wanted = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
            BeginReaderWait(&wanted);
            lock_.Leave();
            const uint32_t r = plat::WaitForMultipleObjects(2, handles, false, wait);
            lock_.Enter();
            EndReaderWait(&wanted, r == plat::kWaitObject0);
            if (r != plat::kWaitObject0) {
                // The finished event, a time-out or a failure: nothing more
                // comes in time, but what arrived meanwhile is still taken.
                available = m_writePosition - m_readPosition;
                if (available == 0) break;
            } else {
                continue;
            }
        }
        if (available == 0) break;
        uint32_t k = n - total < available ? n - total : available;
        Page* page = PageAt(m_readPosition / kPageSize);
        if (!page) break;
        if (page != m_currentPage) {
            if (m_currentPage) m_currentPage->Release();
            page->Load();
            m_currentPage = page;
        }
        if (!page->data) break;
        const uint32_t inPage = m_readPosition % kPageSize;
        if (k > page->count - inPage) k = page->count - inPage;
        memcpy(dst + total, page->data + inPage, k);
        m_readPosition += k;
        total += k;
    }
    return total;
}

uint32_t ESyncStreamFile::GetLength() {
    plat::CriticalSectionGuard guard(lock_);
    if (m_totalLength == -1) return m_writePosition;
    const uint32_t announced = static_cast<uint32_t>(m_totalLength);
    return announced > m_writePosition ? announced : m_writePosition;
}

uint32_t ESyncStreamFile::GetPosition() {
    plat::CriticalSectionGuard guard(lock_);
    return m_readPosition;
}

uint32_t ESyncStreamFile::Seek(int32_t offset, uint32_t origin) {
    plat::CriticalSectionGuard guard(lock_);
    uint32_t base = 0;
    if (origin == kAxoSeekCurrent) {
        base = m_readPosition;
    } else if (origin == kAxoSeekEnd) {
        base = m_totalLength == -1 ? m_writePosition : static_cast<uint32_t>(m_totalLength);
    }
    const uint32_t target = base + static_cast<uint32_t>(offset);
    while (target > m_writePosition) {
        plat::Handle handles[2] = {m_dataEvent, m_finishedEvent};
        uint32_t wanted = target;
        BeginReaderWait(&wanted);
        lock_.Leave();
        const uint32_t r = plat::WaitForMultipleObjects(2, handles, false, plat::kInfinite);
        lock_.Enter();
        EndReaderWait(&wanted, r == plat::kWaitObject0);
        if (r != plat::kWaitObject0) {
            if (target > m_writePosition) return m_readPosition;
            break;
        }
    }
    m_readPosition = target;
    return m_readPosition;
}

AxoFileObject* ESyncStreamFile::Duplicate() {
    plat::CriticalSectionGuard guard(lock_);
    EMemoryFile* copy = new EMemoryFile;
    if (!copy) return nullptr;
    if (copy->Create(m_writePosition) != kAxoSuccess) {
        delete copy;
        return nullptr;
    }
    for (uint32_t i = 0; i < m_pages.GetLength(); ++i) {
        Page* page = PageAt(i);
        if (!page) continue;
        page->Load();
        if (page->data) copy->Write(page->data, page->count);
        page->Release();
    }
    copy->Seek(static_cast<int32_t>(m_readPosition), kAxoSeekBegin);
    return copy;
}

uint32_t ESyncStreamFile::GetLoadedPageCount() {
    plat::CriticalSectionGuard guard(lock_);
    uint32_t loaded = 0;
    for (uint32_t i = 0; i < m_pages.GetLength(); ++i) {
        Page* page = PageAt(i);
        if (page && page->data) loaded++;
    }
    return loaded;
}
