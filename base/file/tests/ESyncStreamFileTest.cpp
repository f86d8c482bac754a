#include "base/file/ESyncStreamFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "platform/Memory.h"
#include "platform/Time.h"

namespace {

std::string Pattern(uint32_t n, uint32_t seed = 0) {
    std::string s(n, '\0');
    for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xFF);
    return s;
}

std::string ReadAll(AxoFileObject* f, uint32_t n) {
    std::string s(n, '\0');
    s.resize(f->Read(s.data(), n));
    return s;
}

TEST(ESyncStreamFileTest, GrowingStreamReadByAnotherThreadInFixedPieces) {
    ESyncStreamFile file;
    file.Begin(-1, nullptr);
    const std::string data = Pattern(50000);
    std::string got;
    std::vector<uint32_t> pieces;
    std::thread consumer([&] {
        for (;;) {
            char buf[100];
            uint32_t n = file.Read(buf, sizeof buf);
            pieces.push_back(n);
            got.append(buf, n);
            if (n == 0) break;
        }
    });
    // Odd write sizes cross page borders and read pieces alike.
    for (uint32_t at = 0; at < data.size();) {
        uint32_t n = std::min<uint32_t>(1 + (at % 997), data.size() - at);
        ASSERT_EQ(file.Write(data.data() + at, n), n);
        at += n;
    }
    file.Finish();
    consumer.join();
    EXPECT_EQ(got, data);
    // Every read but the last two gives the full 100 bytes: it waits for them.
    ASSERT_GE(pieces.size(), 2u);
    for (size_t i = 0; i + 2 < pieces.size(); ++i) ASSERT_EQ(pieces[i], 100u) << i;
    EXPECT_EQ(pieces.back(), 0u);
    EXPECT_EQ(file.GetLength(), data.size());
}

TEST(ESyncStreamFileTest, ReadsAfterFinishAnswerTheRestThenNothing) {
    ESyncStreamFile file;
    file.Begin(-1, nullptr);
    file.Write("0123456789", 10);
    file.Finish();
    char buf[100];
    EXPECT_EQ(file.Read(buf, 100), 10u);
    EXPECT_EQ(file.Read(buf, 100), 0u);
    // Begin again discards what was stored.
    file.Begin(-1, nullptr);
    file.Write("ab", 2);
    EXPECT_EQ(file.ReadWithTimeout(buf, 100, true, 0), 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
}

TEST(ESyncStreamFileTest, NoWaitTakesOnlyWhatIsThere) {
    ESyncStreamFile file;
    file.Begin(-1, nullptr);
    char buf[64];
    EXPECT_EQ(file.ReadWithTimeout(buf, 64, true, plat::kInfinite), 0u);
    file.Write("abc", 3);
    EXPECT_EQ(file.ReadWithTimeout(buf, 64, true, plat::kInfinite), 3u);
    EXPECT_EQ(file.GetPosition(), 3u);
}

TEST(ESyncStreamFileTest, TimedReadWithoutProducerGivesNothingWhenTheTimeIsUp) {
    plat::UseVirtualClock(true, 1000);
    ESyncStreamFile file;
    file.Begin(-1, nullptr);
    std::thread clock([] {
        plat::WaitForBlockedClockWaiters(1);
        plat::AdvanceVirtualClock(49);
        plat::WaitForBlockedClockWaiters(1);
        plat::AdvanceVirtualClock(1);
    });
    char buf[16];
    EXPECT_EQ(file.ReadWithTimeout(buf, 16, false, 50), 0u);
    EXPECT_EQ(plat::TickCount(), 1050u);
    clock.join();
    plat::UseVirtualClock(false);
}

TEST(ESyncStreamFileTest, LengthFollowsAnnouncementAndProduction) {
    struct Case {
        int32_t announced;
        uint32_t written;
        uint32_t before;  // before Finish
    } cases[] = {
        {-1, 0, 0}, {-1, 300, 300}, {1000, 0, 1000}, {1000, 400, 1000}, {1000, 1500, 1500},
    };
    for (const Case& c : cases) {
        ESyncStreamFile file;
        file.Begin(c.announced, nullptr);
        const std::string data = Pattern(c.written);
        file.Write(data.data(), c.written);
        EXPECT_EQ(file.GetLength(), c.before) << c.announced << " " << c.written;
        file.Finish();
        EXPECT_EQ(file.GetLength(), c.written) << c.announced << " " << c.written;
    }
}

TEST(ESyncStreamFileTest, BackingFileTakesFullPagesOnceReadPast) {
    EMemoryFile backing;
    ASSERT_EQ(backing.Create(0), kAxoSuccess);
    ESyncStreamFile file;
    file.Begin(-1, &backing);
    const std::string data = Pattern(40000, 3);
    file.Write(data.data(), 40000);
    // Full pages nobody reads went out at once; the last one is still filling.
    EXPECT_EQ(file.GetLoadedPageCount(), 1u);
    EXPECT_EQ(backing.GetLength(), 2 * ESyncStreamFile::kPageSize);

    EXPECT_EQ(ReadAll(&file, 20000), data.substr(0, 20000));
    EXPECT_LE(file.GetLoadedPageCount(), 2u);
    EXPECT_EQ(ReadAll(&file, 20000), data.substr(20000));
    EXPECT_EQ(file.GetLoadedPageCount(), 1u);

    backing.Seek(0, kAxoSeekBegin);
    EXPECT_EQ(ReadAll(&backing, 32768), data.substr(0, 32768));

    AxoFileObject* copy = file.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetPosition(), 40000u);
    copy->Seek(0, kAxoSeekBegin);
    EXPECT_EQ(ReadAll(copy, 50000), data);
    delete copy;
    EXPECT_EQ(file.GetLoadedPageCount(), 1u);
}

// Once the producer finishes, the backing file holds every byte, also of
// pages the reader still had loaded and of a last page never filled.
TEST(ESyncStreamFileTest, FinishStoresEveryPageInTheBackingFile) {
    struct Case {
        const char* name;
        uint32_t length;
        bool readAlong;  // the reader takes each piece as it arrives
    } cases[] = {
        {"last full page held by the reader", 3 * ESyncStreamFile::kPageSize, true},
        {"last page partly filled", 40000, false},
        {"partly filled page held by the reader", 40000, true},
        {"less than a page", 100, false},
    };
    for (const Case& c : cases) {
        EMemoryFile backing;
        ASSERT_EQ(backing.Create(0), kAxoSuccess);
        ESyncStreamFile file;
        file.Begin(-1, &backing);
        const std::string data = Pattern(c.length, 5);
        std::string read;
        for (uint32_t at = 0; at < c.length; at += 1000) {
            const uint32_t n = c.length - at < 1000 ? c.length - at : 1000;
            file.Write(data.data() + at, n);
            if (c.readAlong) read += ReadAll(&file, n);
        }
        file.Finish();
        if (!c.readAlong) read = ReadAll(&file, c.length + 1);
        EXPECT_TRUE(read == data) << c.name;
        EXPECT_EQ(backing.GetLength(), c.length) << c.name;
        backing.Seek(0, kAxoSeekBegin);
        EXPECT_TRUE(ReadAll(&backing, c.length + 1) == data) << c.name;
        // Starting again leaves the stored bytes in the caller's file.
        file.Begin(-1, nullptr);
        EXPECT_EQ(backing.GetLength(), c.length) << c.name;
    }
}

TEST(ESyncStreamFileTest, SeekWaitsForTheTargetOrTheFinish) {
    ESyncStreamFile file;
    file.Begin(1000, nullptr);
    const std::string data = Pattern(1000);
    std::thread producer([&] {
        for (uint32_t at = 0; at < 1000; at += 100) file.Write(data.data() + at, 100);
    });
    EXPECT_EQ(file.Seek(0, kAxoSeekEnd), 1000u);
    producer.join();
    EXPECT_EQ(file.Seek(-10, kAxoSeekCurrent), 990u);
    EXPECT_EQ(ReadAll(&file, 10), data.substr(990));

    std::thread finisher([&] { file.Finish(); });
    EXPECT_EQ(file.Seek(5000, kAxoSeekBegin), 1000u);  // finished first: unchanged
    finisher.join();
}

TEST(ESyncStreamFileTest, DuplicateIsASnapshotAtTheReadPosition) {
    ESyncStreamFile file;
    file.Begin(-1, nullptr);
    const std::string data = Pattern(20000, 9);
    file.Write(data.data(), 20000);
    file.Seek(5000, kAxoSeekBegin);
    AxoFileObject* copy = file.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->IsKindOf("EMemoryFile"));
    EXPECT_EQ(copy->GetLength(), 20000u);
    EXPECT_EQ(copy->GetPosition(), 5000u);
    EXPECT_EQ(ReadAll(copy, 100), data.substr(5000, 100));
    file.Write("more", 4);
    EXPECT_EQ(copy->GetLength(), 20000u);
    delete copy;
}

TEST(ESyncStreamFileTest, LongStreamKeepsEveryByteAcrossItsBlocks) {
    // Without a backing file the pages lie in blocks that grow; 3 MB spans
    // blocks of every size, and odd writes cross their borders.
    ESyncStreamFile file;
    file.Begin(-1, nullptr);
    const std::string data = Pattern(3u << 20, 5);
    for (uint32_t at = 0; at < data.size();) {
        const uint32_t n = std::min<uint32_t>(1 + (at % 40009), data.size() - at);
        ASSERT_EQ(file.Write(data.data() + at, n), n);
        at += n;
    }
    EXPECT_EQ(file.GetLoadedPageCount(), (data.size() + ESyncStreamFile::kPageSize - 1) /
                                             ESyncStreamFile::kPageSize);
    // Reads that straddle pages and blocks, a seek back, and a duplicate.
    EXPECT_EQ(ReadAll(&file, 100000), data.substr(0, 100000));
    const uint32_t back = 16384 * 63 - 7;
    EXPECT_EQ(file.Seek(static_cast<int32_t>(back), kAxoSeekBegin), back);
    EXPECT_EQ(ReadAll(&file, 70000), data.substr(back, 70000));
    AxoFileObject* copy = file.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetPosition(), back + 70000u);
    copy->Seek(0, kAxoSeekBegin);
    EXPECT_EQ(ReadAll(copy, static_cast<uint32_t>(data.size())), data);
    delete copy;
    file.Finish();
    std::string rest = ReadAll(&file, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(rest, data.substr(back + 70000));
}

TEST(ESyncStreamFileTest, TwoWaitingReadersAreBothServed) {
    // One waits to seek far ahead, the other to read a little: each comes
    // back once its own bytes are there, whichever asked first.
    for (int round = 0; round < 50; ++round) {
        ESyncStreamFile file;
        file.Begin(-1, nullptr);
        const std::string data = Pattern(8000, static_cast<uint32_t>(round));
        std::atomic<uint32_t> sought{0};
        std::thread seeker([&] { sought = file.Seek(6000, kAxoSeekBegin); });
        std::string small(10, '\0');
        std::thread reader([&] { small.resize(file.Read(small.data(), 10)); });
        for (uint32_t at = 0; at < data.size(); at += 500) file.Write(data.data() + at, 500);
        reader.join();
        seeker.join();
        EXPECT_GE(sought.load(), 6000u);
        EXPECT_EQ(small.size(), 10u);
        file.Finish();
    }
}

}  // namespace

namespace {

// Fills a stream in place: room for `ask` bytes each turn, of which `take`
// (at most the room) are copied and committed.
void PutInPlace(ESyncStreamFile* file, const std::string& data, uint32_t ask, uint32_t take) {
    for (uint32_t at = 0; at < data.size();) {
        const uint32_t left = static_cast<uint32_t>(data.size()) - at;
        uint32_t room = 0;
        uint8_t* p = file->ReserveWrite(std::min(ask, left), &room);
        ASSERT_NE(p, nullptr) << at;
        ASSERT_GT(room, 0u) << at;
        ASSERT_LE(room, std::min(ask, left)) << at;
        const uint32_t n = std::min(room, take);
        memcpy(p, data.data() + at, n);
        ASSERT_EQ(file->CommitWrite(n), n) << at;
        at += n;
    }
}

}  // namespace

// Bytes put in place from a reservation give the stream that Write gives:
// the same bytes, pages, length, reads across pages and blocks, seeks and
// duplicates, however the room is asked for and used. 5 MB reaches well
// into the 2 MB blocks.
TEST(ESyncStreamFileTest, BytesPutInPlaceMatchWrittenOnes) {
    const std::string data = Pattern(5u << 20, 11);
    ESyncStreamFile written;
    written.Begin(-1, nullptr);
    for (uint32_t at = 0; at < data.size();) {
        const uint32_t n = std::min<uint32_t>(1 + (at % 50021), data.size() - at);
        ASSERT_EQ(written.Write(data.data() + at, n), n);
        at += n;
    }
    struct Case {
        uint32_t ask;
        uint32_t take;
    } cases[] = {{1u << 20, 1u << 20}, {1u << 20, 7001}, {100, 100}, {65536, 1}, {UINT32_MAX, 300001}};
    for (const Case& c : cases) {
        if (c.take == 1) {
            // Byte by byte only over the first blocks: enough for the borders.
            ESyncStreamFile small;
            small.Begin(-1, nullptr);
            const std::string head = data.substr(0, 40000);
            PutInPlace(&small, head, c.ask, c.take);
            small.Finish();
            EXPECT_EQ(ReadAll(&small, 50000), head);
            continue;
        }
        ESyncStreamFile put;
        put.Begin(-1, nullptr);
        PutInPlace(&put, data, c.ask, c.take);
        EXPECT_EQ(put.GetLength(), written.GetLength()) << c.ask << " " << c.take;
        EXPECT_EQ(put.GetLoadedPageCount(), written.GetLoadedPageCount()) << c.ask << " " << c.take;
        EXPECT_TRUE(ReadAll(&put, 3000000) == data.substr(0, 3000000)) << c.ask << " " << c.take;
        const uint32_t back = 16384 * 127 - 5;  // before the first 2 MB block
        EXPECT_EQ(put.Seek(static_cast<int32_t>(back), kAxoSeekBegin), back);
        EXPECT_TRUE(ReadAll(&put, 5000) == data.substr(back, 5000));
        AxoFileObject* copy = put.Duplicate();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetPosition(), back + 5000u);
        copy->Seek(0, kAxoSeekBegin);
        EXPECT_TRUE(ReadAll(copy, static_cast<uint32_t>(data.size())) == data)
            << c.ask << " " << c.take;
        delete copy;
    }
}

// A stream's large blocks are kept for the next stream, which then needs no
// fresh memory for them, and which reads, seeks and duplicates only the bytes
// it wrote itself, never what the blocks held before.
TEST(ESyncStreamFileTest, LaterStreamReusesLargeBlocksAndSeesOnlyItsOwnBytes) {
    // The first 127 pages (about 2 MB) come from the heap, the rest in
    // large blocks of 2 MB: 6 MB takes two of them and fills the second
    // nearly to its end.
    {
        ESyncStreamFile first;
        first.Begin(-1, nullptr);
        const std::string old = Pattern(6u << 20, 3);
        ASSERT_EQ(first.Write(old.data(), static_cast<uint32_t>(old.size())), old.size());
        first.Finish();
    }
    const int64_t inUse = plat::GetPageCounters().bytesInUse;
    ESyncStreamFile second;
    second.Begin(-1, nullptr);
    // Two large blocks again, the second filled to about half.
    const std::string data = Pattern(5u << 20, 17);
    ASSERT_EQ(second.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    // New memory for the heap's part alone, not for the large blocks.
    EXPECT_LT(plat::GetPageCounters().bytesInUse - inUse, int64_t{3} << 20);
    second.Finish();
    EXPECT_EQ(second.GetLength(), data.size());
    EXPECT_TRUE(ReadAll(&second, 6u << 20) == data);
    EXPECT_EQ(ReadAll(&second, 100), "");
    EXPECT_EQ(second.Seek(0, kAxoSeekEnd), data.size());
    AxoFileObject* copy = second.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetLength(), data.size());
    copy->Seek(0, kAxoSeekBegin);
    EXPECT_TRUE(ReadAll(copy, 6u << 20) == data);
    delete copy;
}

// Room is not part of the stream until committed; another write or a new
// Begin voids it; a stream with a backing file offers none.
TEST(ESyncStreamFileTest, ReservedRoomStaysHiddenUntilCommitted) {
    ESyncStreamFile file;
    file.Begin(-1, nullptr);
    uint32_t room = 0;
    // Room that is not used leaves no page behind, as a write of nothing.
    ASSERT_NE(file.ReserveWrite(10, &room), nullptr);
    EXPECT_EQ(file.CommitWrite(0), 0u);
    EXPECT_EQ(file.GetLoadedPageCount(), 0u);
    file.Write("ab", 2);
    uint8_t* p = file.ReserveWrite(10, &room);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(room, 10u);
    memcpy(p, "cdefghijkl", 10);
    EXPECT_EQ(file.GetLength(), 2u);
    char buf[16];
    EXPECT_EQ(file.ReadWithTimeout(buf, sizeof buf, true, 0), 2u);
    EXPECT_EQ(file.CommitWrite(4), 4u);  // the rest of the room is dropped
    EXPECT_EQ(file.GetLength(), 6u);
    EXPECT_EQ(file.CommitWrite(4), 0u);  // used up
    EXPECT_EQ(file.ReadWithTimeout(buf, sizeof buf, true, 0), 4u);
    EXPECT_EQ(std::string(buf, 4), "cdef");

    ASSERT_NE(file.ReserveWrite(10, &room), nullptr);
    file.Write("x", 1);
    EXPECT_EQ(file.CommitWrite(10), 0u);
    ASSERT_NE(file.ReserveWrite(10, &room), nullptr);
    file.Begin(-1, nullptr);
    EXPECT_EQ(file.CommitWrite(10), 0u);
    EXPECT_EQ(file.GetLength(), 0u);

    EMemoryFile backing;
    ASSERT_EQ(backing.Create(0), kAxoSuccess);
    ESyncStreamFile spilled;
    spilled.Begin(-1, &backing);
    room = 7;
    EXPECT_EQ(spilled.ReserveWrite(10, &room), nullptr);
    EXPECT_EQ(room, 0u);
}

// A commit wakes a reader waiting for the bytes it brings.
TEST(ESyncStreamFileTest, CommitWakesAWaitingReader) {
    ESyncStreamFile file;
    file.Begin(-1, nullptr);
    std::string got;
    std::thread reader([&] {
        char buf[8];
        const uint32_t n = file.Read(buf, sizeof buf);
        got.assign(buf, n);
    });
    plat::WaitForBlockedClockWaiters(1);
    uint32_t room = 0;
    uint8_t* p = file.ReserveWrite(8, &room);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(room, 8u);
    memcpy(p, "12345678", 8);
    EXPECT_EQ(file.CommitWrite(8), 8u);
    reader.join();
    EXPECT_EQ(got, "12345678");
}
