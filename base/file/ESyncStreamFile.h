// A file that one thread fills while others read it.
//
// The producer (a download thread) appends bytes; a consumer reads them
// like a file and blocks until the bytes it asks for have arrived or the
// producer has finished. Bytes live in pages of 16 KB; without a backing
// file the pages are cut from blocks that double in size up to 64 pages,
// then from blocks of 2 MB on the system's large pages, so a long stream
// takes few allocations and few page faults. With a backing file,
// a full page that no reader holds is written there and leaves memory, so a
// long stream keeps about two pages in memory. When the producer finishes,
// the pages still in memory are written too, so the backing file then holds
// the whole stream.
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "base/file/AxoFileObject.h"
#include "platform/Sync.h"

class ESyncStreamFile : public AxoFileObject {
    AXO_DECLARE_CLASS(ESyncStreamFile, AxoFileObject)

public:
    static constexpr uint32_t kPageSize = 16384;

    ESyncStreamFile();
    ~ESyncStreamFile() override;

    // A memory file holding what was produced so far, positioned at the
    // read position; owned by the caller.
    AxoFileObject* Duplicate() override;
    // Reads without a time limit.
    uint32_t Read(void* buffer, uint32_t bytes) override;
    // Appends (producer); 0 bytes only wake the readers.
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    uint32_t GetLength() override;
    // Waits until the target has been produced; when the producer finishes
    // first, the position stays.
    uint32_t Seek(int32_t offset, uint32_t origin) override;
    uint32_t GetPosition() override;
    // Finishes the stream; 0.
    AxoError SetEndOfFile() override;

    // Producer: discards what was stored and starts receiving. A length of
    // -1 is unknown; the backing file (not owned) takes full pages.
    void Begin(int32_t expectedLength, AxoFileObject* backingFile);
    // Producer: nothing more will come; the backing file gets every page it
    // lacks.
    void Finish();
    // Reads up to n bytes, waiting at most timeoutMs in all (plat::kInfinite:
    // without limit), or not at all with noWait.
    uint32_t ReadWithTimeout(void* buffer, uint32_t n, bool noWait, uint32_t timeoutMs);

    // Producer, without a backing file: room at the write position for up
    // to n bytes, contiguous in memory (*room gets its size, which may be
    // less than n), for the producer to fill in place, say straight from a
    // socket, and then hand over with CommitWrite. Null (and 0) with a
    // backing file or when memory runs out: Write serves then. Readers see
    // none of the room until it is committed.
    uint8_t* ReserveWrite(uint32_t n, uint32_t* room);
    // Producer: the first n bytes of the room reserved last become the
    // stream's next bytes, as if written; any other write or a Begin in
    // between voids the room. Answers the bytes taken.
    uint32_t CommitWrite(uint32_t n);

    // Pages whose bytes are in memory now (for inspection).
    uint32_t GetLoadedPageCount();

private:
    struct Page {
        uint8_t* data = nullptr;
        bool ownsData = true;  // false: `data` lies in one of m_blocks
        uint32_t count = 0;
        uint32_t offset = 0;
        AxoFileObject* backing = nullptr;
        uint32_t loadCount = 0;
        bool stored = false;  // the backing file holds these bytes
        ~Page();
        void Load();
        void Release();
        void Store();
    };

    void FreePages();
    // The page at the write position, made when there is none yet; null
    // when memory runs out.
    Page* WritePage();
    // Storage for the page at `index` of a stream without a backing file,
    // cut from the current block or from a new one; null when memory runs
    // out.
    uint8_t* BlockPage(uint32_t index);
    // Wakes the readers when one waits for what has arrived now.
    void WakeWaitingReaders(bool always);
    // Whether a waiting reader's bytes are all there.
    bool IsReaderSatisfied() const;
    // A reader registers the position it waits for (its own variable)
    // before it waits and takes it back after; EndReaderWait also answers
    // the data event for the remaining waiters after a wake by it.
    void BeginReaderWait(const uint32_t* position);
    void EndReaderWait(const uint32_t* position, bool wokenByData);
    Page* PageAt(uint32_t index) const { return static_cast<Page*>(m_pages.GetAt(index)); }

    EPtrArray m_pages;   // owns its Page records
    EPtrArray m_blocks;  // heap blocks that pages of m_pages lie in
    uint32_t m_blockFirstPage;  // index of the first page of the last block
    uint32_t m_blockPages;      // pages in the last block (0: none)
    Page* m_currentPage;
    AxoFileObject* m_backingFile;
    plat::Handle m_finishedEvent;
    plat::Handle m_dataEvent;
    int32_t m_totalLength;
    uint32_t m_readPosition;
    uint32_t m_writePosition;
    uint32_t m_reservedRoom;  // of the last ReserveWrite, 0 once used or void
    // The positions that blocked readers wait for (each the reader's own
    // variable), and readers that could not be listed (they count as
    // satisfied by any bytes).
    EPtrArray m_waitingReaders;
    uint32_t m_unlistedReaders;
};
