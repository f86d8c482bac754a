/*
 * Checks the record container by writing into a memory file, comparing the stored bytes, and
 * reading them back through a second WOXFile. Opening with a header starts a container for
 * writing; opening with a null header reads an existing one. Records nest: entering one limits
 * reads, seeks and searches to its body, and leaving it moves to the byte after it. The later
 * tests build headers by hand, with record lengths that do not fit the file, and check that the
 * limits still hold.
 */
#include "media/container/WOXFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Contents(EMemoryFile& file) {
    Bytes out(file.GetLength());
    // The position is saved and put back, so looking at the bytes does not disturb a container
    // that uses the file.
    const uint32_t at = file.GetPosition();
    file.Seek(0, kAxoSeekBegin);
    if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
    file.Seek(static_cast<int32_t>(at), kAxoSeekBegin);
    return out;
}

// Reads a stored length, lowest byte first, and therefore starts from the highest byte at + 7.
uint64_t U64At(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | b[at + i];
    return v;
}

// Writes only the 16 bytes of a record header. The length is not compared with anything, which
// lets a test announce a body that is not there.
void PutRecord(Bytes& b, const char* tag, uint64_t length) {
    b.insert(b.end(), tag, tag + 8);
    for (int i = 0; i < 8; i++) b.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

Bytes FileHeader() {
    WOXFileHeader h;
    WOXFile::InitHeader(&h, kWOXArtworkFile, nullptr);
    Bytes b(WOXFileHeader::kSize);
    h.Store(b.data());
    return b;
}

// A container written into memory, for the tests to read back.
class Written {
public:
    Written() { EXPECT_EQ(file.Create(16), 0); }
    WOXFile* Open(uint32_t id = kWOXArchiveFile, const char* description = nullptr) {
        WOXFileHeader h;
        WOXFile::InitHeader(&h, id, description);
        EXPECT_EQ(wox.Open(&file, &h), 0);
        return &wox;
    }
    EMemoryFile file;
    WOXFile wox;
};

TEST(WOXFileTest, FreshContainerHeaderIsByteExact) {
    Written w;
    w.Open();
    w.wox.Close();
    const Bytes b = Contents(w.file);
    ASSERT_EQ(b.size(), 64u);
    // Eight signature bytes, then the file id with its lowest byte first, then a reserved word of
    // zero. The description takes the next 32 bytes and an empty record header the last 16, which
    // makes 64.
    const uint8_t start[16] = {'V',  'e',  'm',  'r',  'a', 0x1A, 0, 0,
                               0x00, 0x04, 0x00, 0x02, 0,   0,    0, 0};
    EXPECT_EQ(memcmp(b.data(), start, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 16)), "OZAVE-Archive file");
    EXPECT_EQ(Bytes(b.begin() + 48, b.end()), Bytes(16, 0));  // zero tag, length 0
}

TEST(WOXFileTest, DescriptionsAreCutTo41AndThen32Characters) {
    WOXFileHeader h;
    const std::string forty(40, 'd');
    WOXFile::InitHeader(&h, 0x1234, forty.c_str());
    EXPECT_EQ(std::string(h.description, 40), forty);
    EXPECT_EQ(h.description[40], 0);
    WOXFile::InitHeader(&h, 0x1234, std::string(60, 'e').c_str());
    EXPECT_EQ(std::string(h.description), std::string(41, 'e'));
    WOXFile::InitHeader(&h, 0x1234, nullptr);
    EXPECT_EQ(std::string(h.description), "undefined WOX file");

    Written w;
    w.Open(0x1234, forty.c_str());
    w.wox.Write("abc", 3);
    w.wox.Close();
    const Bytes b = Contents(w.file);
    // All 32 places are filled, leaving no terminator in the field. The string still ends there
    // because the zero tag of the level-0 record follows at byte 48.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 16)), std::string(32, 'd'));
    EXPECT_EQ(U64At(b, 56), 3u);  // the level-0 length after the file header
}

TEST(WOXFileTest, LengthFollowsSeeksAndAscend) {
    Written w;
    WOXFile* wox = w.Open();
    ASSERT_EQ(wox->DescendRecord("filedata"), 0);
    const Bytes body(100, 7);
    EXPECT_EQ(wox->Write(body.data(), 100), 100u);
    // Writing alone does not update the reported length; the next seek does, even one that moves
    // by nothing.
    EXPECT_EQ(wox->GetLargeLength(), 0u);
    EXPECT_EQ(wox->SeekLarge(0, kAxoSeekCurrent), 100u);
    EXPECT_EQ(wox->GetLargeLength(), 100u);
    // A writing level grows when sought beyond its end.
    EXPECT_EQ(wox->SeekLarge(120, kAxoSeekBegin), 120u);
    EXPECT_EQ(wox->GetLargeLength(), 120u);
    wox->SeekLarge(100, kAxoSeekBegin);
    // Cuts the body at the current position, taking back the 20 bytes gained by the seek to 120.
    EXPECT_EQ(wox->SetEndOfFile(), 0);
    EXPECT_EQ(wox->GetLargeLength(), 100u);
    EXPECT_EQ(wox->AscendRecord(), 0);
    EXPECT_EQ(wox->GetLargePosition(), 116u);  // just after the record
    wox->Close();
    const Bytes b = Contents(w.file);
    ASSERT_EQ(b.size(), 64u + 16 + 100);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 64), 8), "filedata");
    // Lengths are nested: the record states its 100 bytes of body, and level 0 states 116 because
    // it also counts the record's 16-byte header.
    EXPECT_EQ(U64At(b, 72), 100u);
    EXPECT_EQ(U64At(b, 56), 116u);
}

// Writes  Header(5 bytes) DirEntry{ filedata(3) filedata(4) } Stream(2)
void WriteNested(WOXFile* wox) {
    wox->DescendRecord("Header  ");
    wox->Write("HHHHH", 5);
    wox->AscendRecord();
    wox->DescendRecord("DirEntry");
    wox->DescendRecord("filedata");
    wox->Write("aaa", 3);
    wox->AscendRecord();
    wox->DescendRecord("filedata");
    wox->Write("bbbb", 4);
    wox->AscendRecord();
    wox->AscendRecord();
    wox->DescendRecord("Stream  ");
    wox->Write("ss", 2);
    wox->Close();
}

std::string ReadBody(WOXFile* wox) {
    // Must be called at the start of a body, because it expects the full length from there. It
    // asks for ten bytes more than that, so a Read that did not stop at the body's end would be
    // caught.
    std::string s(static_cast<size_t>(wox->GetLargeLength()), '?');
    EXPECT_EQ(wox->Read(s.data(), static_cast<uint32_t>(s.size()) + 10), s.size());
    return s;
}

TEST(WOXFileTest, NestedRecordsRoundTrip) {
    Written w;
    WriteNested(w.Open());
    const Bytes b = Contents(w.file);
    // The header, then 16 + 5 for "Header", 16 for the header of "DirEntry", 16 + 3 and 16 + 4 for
    // its two records, and 16 + 2 for "Stream".
    ASSERT_EQ(b.size(), 64u + 21 + 16 + 19 + 20 + 18);
    EXPECT_EQ(U64At(b, 64 + 21 + 8), 39u);  // DirEntry holds its two records

    EMemoryFile in;
    ASSERT_EQ(in.Attach(static_cast<const void*>(b.data()), static_cast<uint32_t>(b.size())), 0);
    WOXFile wox;
    ASSERT_EQ(wox.Open(&in, nullptr), 0);
    EXPECT_EQ(wox.GetHeader().fileId, kWOXArchiveFile);
    EXPECT_EQ(wox.GetLargeLength(), b.size() - 64);
    // A null tag enters the very next record.
    ASSERT_EQ(wox.DescendRecord(nullptr), 0);
    EXPECT_EQ(memcmp(wox.GetRecordTag(), "Header  ", 8), 0);
    EXPECT_EQ(ReadBody(&wox), "HHHHH");
    wox.AscendRecord();
    // A tag skips the siblings that do not match, by their lengths.
    ASSERT_EQ(wox.DescendRecord("Stream  "), 0);
    EXPECT_EQ(ReadBody(&wox), "ss");
    wox.AscendRecord();
    EXPECT_EQ(wox.DescendRecord("Stream  "), 1);  // nothing after it

    // A search only runs forward from the current position, so earlier records can be found again
    // only after seeking back.
    wox.SeekLarge(0, kAxoSeekBegin);
    ASSERT_EQ(wox.DescendRecord("DirEntry"), 0);
    ASSERT_EQ(wox.DescendRecord("filedata"), 0);
    EXPECT_EQ(wox.GetRecordDepth(), 2);
    EXPECT_EQ(ReadBody(&wox), "aaa");
    wox.AscendRecord();
    // AscendRecord has moved just past the first "filedata", so the same tag now finds the second
    // one.
    ASSERT_EQ(wox.DescendRecord("filedata"), 0);
    // Reading mode: seeks stop at the body's end, writes are cut there.
    EXPECT_EQ(wox.SeekLarge(2, kAxoSeekBegin), 2u);
    EXPECT_EQ(wox.Write("xyz", 3), 0u);  // the attached buffer is read-only
    EXPECT_EQ(wox.SeekLarge(50, kAxoSeekBegin), 4u);
    char c;
    EXPECT_EQ(wox.Read(&c, 1), 0u);
    wox.AscendRecord();
    // The search stops at the end of DirEntry, without entering "Stream".
    EXPECT_EQ(wox.DescendRecord("Stream  "), 1);
    EXPECT_EQ(wox.GetRecordDepth(), 1);
    // The failed search has left the level as it was. Ascending goes to the end of "DirEntry",
    // wherever the search stopped, and "Stream" is the next record.
    wox.AscendRecord();
    ASSERT_EQ(wox.DescendRecord("Stream  "), 0);
    EXPECT_EQ(ReadBody(&wox), "ss");
}

TEST(WOXFileTest, WriteInReadingModeIsCutAtTheBodyEnd) {
    Written w;
    WriteNested(w.Open());
    w.file.Seek(0, kAxoSeekBegin);
    WOXFile wox;
    ASSERT_EQ(wox.Open(&w.file, nullptr), 0);  // no header given: reading
    ASSERT_EQ(wox.DescendRecord("Header  "), 0);
    wox.SeekLarge(3, kAxoSeekBegin);
    // The body has five bytes and the position is 3, so two of the four fit. Without the cut, "ZW"
    // would overwrite the header of the record that follows.
    EXPECT_EQ(wox.Write("XYZW", 4), 2u);
    wox.SeekLarge(0, kAxoSeekBegin);
    EXPECT_EQ(ReadBody(&wox), "HHHXY");
}

TEST(WOXFileTest, LengthOfAllOnesRunsToTheEndOfTheFile) {
    Bytes b = FileHeader();
    PutRecord(b, "Outer   ", WOXFile::kToEndOfFile);
    PutRecord(b, "Stream  ", WOXFile::kToEndOfFile);
    b.resize(1000, 0x55);
    EMemoryFile in;
    ASSERT_EQ(in.Attach(static_cast<const void*>(b.data()), 1000), 0);
    WOXFile wox;
    ASSERT_EQ(wox.Open(&in, nullptr), 0);
    ASSERT_EQ(wox.DescendRecord("Outer   "), 0);
    // Each open-ended length is reduced to what is really left: 1000 - 64 - 16 = 920 for the outer
    // record, and 16 less for the one inside it.
    EXPECT_EQ(wox.GetLargeLength(), 920u);
    ASSERT_EQ(wox.DescendRecord(nullptr), 0);
    EXPECT_EQ(wox.GetLargeLength(), 904u);
}

TEST(WOXFileTest, UntrustedLengthsStayInsideTheirBody) {
    // Room for a body is 1000 - 80 = 920 bytes. The last length, 905, fits but leaves 15 bytes,
    // one too few for another record header. The second is -16 as a signed number: a seek by it
    // from the body's start would return to the same record and the search would never end.
    struct Case {
        const char* name;
        uint64_t first;
    } cases[] = {
        {"beyond the file", 5000},
        {"negative as a seek", 0xFFFFFFFFFFFFFFF0ull},
        {"just past the body", 1000 - 64 - 16 - 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = FileHeader();
        PutRecord(b, "aaaaaaaa", c.first);
        b.resize(1000, 0);
        EMemoryFile in;
        ASSERT_EQ(in.Attach(static_cast<const void*>(b.data()), 1000), 0);
        WOXFile wox;
        ASSERT_EQ(wox.Open(&in, nullptr), 0);
        // Skipping it cannot go anywhere: the search fails.
        EXPECT_EQ(wox.DescendRecord("bbbbbbbb"), 1);
        // Entering it gives at most what the enclosing body holds.
        wox.SeekLarge(0, kAxoSeekBegin);
        ASSERT_EQ(wox.DescendRecord("aaaaaaaa"), 0);
        EXPECT_LE(wox.GetLargeLength(), 1000u - 80);
    }
}

TEST(WOXFileTest, BadHeadersAreRefused) {
    struct Case {
        const char* name;
        size_t size;
        size_t corrupt;  // byte to change, or npos
    } cases[] = {
        {"short header", 63, std::string::npos},
        {"empty", 0, std::string::npos},
        {"bad signature", 64, 4},
        {"signature tail", 64, 7},
        {"reserved word", 64, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = FileHeader();
        b.resize(c.size);
        // Changes a single bit, so each of these cases differs from a good header in exactly one
        // byte.
        if (c.corrupt != std::string::npos) b[c.corrupt] ^= 1;
        EMemoryFile in;
        in.Attach(static_cast<const void*>(b.data()), static_cast<uint32_t>(b.size()));
        WOXFile wox;
        EXPECT_EQ(wox.Open(&in, nullptr), 1);
        // -1 means that no level is open, not even level 0, and entering a record must then fail
        // instead of reading.
        EXPECT_EQ(wox.GetRecordDepth(), -1);
        EXPECT_EQ(wox.DescendRecord(nullptr), 1);
    }
    // The file id is never checked.
    Bytes b = FileHeader();
    b[8] = 0x77;
    EMemoryFile in;
    in.Attach(static_cast<const void*>(b.data()), static_cast<uint32_t>(b.size()));
    WOXFile wox;
    EXPECT_EQ(wox.Open(&in, nullptr), 0);
    EXPECT_EQ(wox.IsKindOf("WOXFile"), true);
    EXPECT_EQ(wox.IsKindOf("AxoFileObject"), true);
}

TEST(WOXFileTest, DuplicateReadsIndependently) {
    Written w;
    WriteNested(w.Open());
    w.file.Seek(0, kAxoSeekBegin);
    WOXFile wox;
    ASSERT_EQ(wox.Open(&w.file, nullptr), 0);
    ASSERT_EQ(wox.DescendRecord("DirEntry"), 0);
    ASSERT_EQ(wox.DescendRecord("filedata"), 0);
    // The copy takes over both open levels and the position, but not a link to the original:
    // reading "aaa" from one leaves the other at 0.
    AxoFileObject* copy = wox.Duplicate();
    ASSERT_NE(copy, nullptr);
    WOXFile* dup = CheckedCast<WOXFile>(copy);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(ReadBody(&wox), "aaa");
    EXPECT_EQ(dup->GetLargePosition(), 0u);
    EXPECT_EQ(ReadBody(dup), "aaa");
    // Works only if the copy has its own record of the enclosing level. It leaves the first
    // "filedata" and finds the second inside "DirEntry", while the original stays at depth 2.
    dup->AscendRecord();
    ASSERT_EQ(dup->DescendRecord("filedata"), 0);
    EXPECT_EQ(ReadBody(dup), "bbbb");
    EXPECT_EQ(wox.GetRecordDepth(), 2);
    // dup and copy are the same object, so it is deleted once.
    delete copy;
}

}  // namespace
