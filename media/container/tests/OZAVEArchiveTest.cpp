/*
 * Writes one sample archive in memory, caches its bytes and reads them back through paths,
 * single-name descents, plain file objects and the WOXFile record layer beneath. The tests share
 * that cached image, and those that damage it work on a copy held by a Reader, which also owns the
 * memory file and the archive. A second group of tests assembles directories byte by byte, so that
 * counts, lengths and offsets can contradict the data they describe. Expected contents come from a
 * seeded generator, so an entry can be compared in full. In the results checked, 0 is success and
 * 1 a refusal, while a progress callback can pass back its own code.
 */
#include "media/container/OZAVEArchive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Directory = OZAVEArchive::EDirectory;
using plat::testing::Sjis;

constexpr uint32_t kRaw = OZAVEArchive::kEncodeRaw;
constexpr uint32_t kCompressed = OZAVEArchive::kEncodeCompressed;
constexpr uint32_t kScrambled = OZAVEArchive::kEncodeScrambled;
constexpr uint32_t kBoth = OZAVEArchive::kEncodeCompressedScrambled;
constexpr uint32_t kDir = OZAVEArchive::kAttributeDirectory;

// Used for both entries written straight into "data". "key" is instead written with an empty pass
// string and read with a null one, so both have to select the same built-in string.
const char kPass[] = "correct horse";

// Text with repeats (so that copies are coded) mixed with noise.
Bytes Content(uint32_t seed, size_t n) {
    // The same seed and length give the same bytes on every run, and so the expected contents need
    // not be stored. A step adds either one noise byte or five letters, which can overshoot n by
    // up to four bytes; the final resize trims that.
    Bytes b;
    uint32_t x = seed * 2654435761u + 1;
    static const char kWords[] = "clock hand alarm face tick tock ";
    while (b.size() < n) {
        x = x * 1103515245u + 12345u;
        if ((x >> 16) % 3 == 0) {
            b.push_back(static_cast<uint8_t>(x >> 24));
        } else {
            // sizeof counts the terminator, so the table of 32 characters gives 33 - 6 = 27 and a
            // start from 0 to 26. The last copy takes characters 26 to 30, and the terminator
            // never gets into the content.
            const size_t at = (x >> 20) % (sizeof kWords - 6);
            b.insert(b.end(), kWords + at, kWords + at + 5);
        }
    }
    b.resize(n);
    return b;
}

// Takes the whole file wherever its position was and leaves it at the start. The empty case skips
// Read, because data() of an empty vector may be null.
Bytes Contents(EMemoryFile& file) {
    Bytes out(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
    file.Seek(0, kAxoSeekBegin);
    return out;
}

// Reads from the current position, not from the start, until Read returns 0. Tests use this to
// show where a file stood, for example after a seek to ten bytes before the end.
Bytes ReadAll(AxoFileObject* file) {
    Bytes out;
    uint8_t buf[3000];  // not a divisor of the coders' piece sizes
    uint32_t n;
    while ((n = file->Read(buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

// For sizes known to be small; anything above 32 bits would be cut silently.
uint32_t U32(size_t n) {
    return static_cast<uint32_t>(n);
}

// The archive every test reads:
//   b.txt (raw), A.png (compressed), c (compressed, 01 02 03 04 05),
//   key (scrambled with the built-in pass string),
//   data\ x (scrambled), y (compressed and scrambled, large), unwritten
//        (declared only), 表\ z.txt (raw), sub\ deep.bin (compressed)
struct Sample {
    // A different seed for each entry makes the contents differ, so an entry opened by mistake for
    // another would show up in the comparison. The lengths run from a single byte to more than one
    // input buffer.
    Bytes b = Content(1, 700);
    Bytes a = Content(2, 20000);  // several 16 KB pieces
    Bytes c = {1, 2, 3, 4, 5};
    Bytes x = Content(3, 33);
    Bytes y = Content(4, 90000);  // more than one 64 KB input buffer
    Bytes z = Content(5, 64);
    Bytes deep = Content(6, 1);
    Bytes key = Content(7, 100);
};

const Sample& TheSample() {
    static const Sample s;
    return s;
}

// The name must already be declared in the current directory of the archive. A failed ASSERT
// leaves only this helper, so the caller carries on with its next entry.
void WriteEntry(OZAVEArchive& ar, const char* name, const Bytes& bytes, const char* pass) {
    ASSERT_EQ(ar.DescendFile(name, pass), 0) << name;
    // Written in uneven pieces, as a writer of files would.
    size_t done = 0;
    // The pieces grow as 1, 4, 13, 40, 121 and so on, the last one cut to what is left. For the
    // 700 bytes of "b.txt" that is six pieces adding up to 543 and a seventh of 157.
    for (size_t step = 1; done < bytes.size(); step = step * 3 + 1) {
        const size_t n = std::min(step, bytes.size() - done);
        ASSERT_EQ(ar.Write(bytes.data() + done, U32(n)), n);
        done += n;
    }
    ASSERT_EQ(ar.AscendFile(), 0);
}

// A directory is declared in full before it is handed to the archive, and its files are then
// written by name. The declaration order differs both from the sorted order and from the order of
// writing, so the result depends on lookup by name and not on position.
Bytes WriteSample() {
    const Sample& s = TheSample();
    EMemoryFile file;
    EXPECT_EQ(file.Create(0), 0);
    Directory root;
    // Eight different bytes, so that a swapped or shortened time would not read back equal.
    const uint64_t stamp = 0x0123456789ABCDEFull;
    root.AddEntry("b.txt", 0x20, kRaw, &stamp);
    root.AddEntry("A.png", 0, kCompressed);
    root.AddEntry("data", kDir, kRaw);
    root.AddEntry("c", 0, kCompressed);
    root.AddEntry("key", 0, kScrambled);
    OZAVEArchive ar;
    EXPECT_EQ(ar.Open(&file, &root), 0);
    WriteEntry(ar, "b.txt", s.b, nullptr);
    WriteEntry(ar, "A.png", s.a, nullptr);
    WriteEntry(ar, "c", s.c, nullptr);
    WriteEntry(ar, "key", s.key, "");  // empty: the built-in pass string

    // The directory "data" was declared in the root above as an entry; its own list is supplied
    // only when it is entered. "unwritten" gets no contents, and a later test expects size and
    // offset 0 for it.
    Directory data;
    data.AddEntry("y", 0, kBoth);
    data.AddEntry("x", 0, kScrambled);
    data.AddEntry("unwritten", 0, kRaw);
    data.AddEntry(Sjis("表").c_str(), kDir, kRaw);
    data.AddEntry("sub", kDir, kRaw);
    EXPECT_EQ(ar.DescendDirectory("data", &data), 0);
    WriteEntry(ar, "x", s.x, kPass);
    WriteEntry(ar, "y", s.y, kPass);
    Directory kanji;
    kanji.AddEntry("z.txt", 0, kRaw);
    EXPECT_EQ(ar.DescendDirectory(Sjis("表").c_str(), &kanji), 0);
    WriteEntry(ar, "z.txt", s.z, nullptr);
    // Returns to "data", because "sub" is declared there and not inside the directory just
    // written.
    EXPECT_EQ(ar.AscendDirectory(), 0);
    Directory sub;
    sub.AddEntry("deep.bin", 0, kCompressed);
    EXPECT_EQ(ar.DescendDirectory("sub", &sub), 0);
    WriteEntry(ar, "deep.bin", s.deep, nullptr);
    // Left open: Close finishes every directory.
    ar.Close();
    return Contents(file);
}

// Built on the first call and shared by the tests after that, so a failure while writing is
// reported in whichever test asks first. The reference is const: a test that changes bytes has to
// copy them.
const Bytes& SampleArchive() {
    static const Bytes bytes = WriteSample();
    return bytes;
}

// An archive opened for reading over bytes that the test may have changed.
struct Reader {
    // The file is attached to the member copy, not to the argument, so a temporary may be passed
    // in. Members are destroyed in reverse order: the archive goes first, then the file, and the
    // bytes they read from last.
    explicit Reader(const Bytes& b) : bytes(b) {
        EXPECT_EQ(file.Attach(static_cast<const void*>(bytes.data()), U32(bytes.size())), 0);
    }
    AxoError Open() { return ar.Open(&file, nullptr); }
    Bytes bytes;
    EMemoryFile file;
    OZAVEArchive ar;
};

// Keeps the order of GetAt, which lets the callers check sorting as well as the names.
std::vector<std::string> Names(const Directory* dir) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < dir->GetLength(); i++) names.push_back(dir->GetAt(i)->GetText());
    return names;
}

TEST(OZAVEArchiveTest, EveryKindOfEntryReadsBackByPath) {
    const Sample& s = TheSample();
    struct Case {
        std::string path;
        const char* pass;
        const Bytes* expected;
    } cases[] = {
        {"b.txt", nullptr, &s.b},
        {"a.PNG", nullptr, &s.a},  // names compare with a-z folded
        {"\\c", nullptr, &s.c},
        {"KEY", nullptr, &s.key},
        {"data\\x", kPass, &s.x},
        {"DATA\\\\Y", kPass, &s.y},                // empty components are skipped
        {Sjis("data\\表\\z.txt"), nullptr, &s.z},  // 表 ends in the byte of '\'
        {"data\\sub\\deep.bin", nullptr, &s.deep},
    };
    Reader r(SampleArchive());
    ASSERT_EQ(r.Open(), 0);
    EXPECT_EQ(r.ar.GetHeader().fileId, kWOXArchiveFile);
    EXPECT_EQ(Names(r.ar.GetCurrentDirectory()),
              (std::vector<std::string>{"A.png", "b.txt", "c", "data", "key"}));
    // Both the folded lookup and the time given to AddEntry are checked here.
    EXPECT_EQ(r.ar.GetCurrentDirectory()->FindEntry("B.TXT")->time, 0x0123456789ABCDEFull);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both ways of opening must give the same bytes: 0 decodes and checks the entry before the
        // call returns, 1 decodes while it is read. Since ReadAll goes to the end, AscendFile has
        // a complete check value and returns 0 in either case.
        for (uint32_t piecewise : {0u, 1u}) {
            ASSERT_EQ(r.ar.OpenFileByPath(c.path.c_str(), c.pass, piecewise), 0);
            EXPECT_EQ(r.ar.GetLargeLength(), c.expected->size());
            EXPECT_EQ(ReadAll(&r.ar), *c.expected);
            EXPECT_EQ(r.ar.GetLargePosition(), c.expected->size());
            EXPECT_EQ(r.ar.AscendFile(), 0);
        }
    }
    // A decoded entry seeks and duplicates like any file.
    ASSERT_EQ(r.ar.OpenFileByPath("data\\y", kPass), 0);
    // The position is left at 89990 of 90000. The duplicate must start at 0 and read the whole
    // entry without moving it, so the last read on the original still gives exactly the final ten
    // bytes.
    EXPECT_EQ(r.ar.Seek(-10, kAxoSeekEnd), s.y.size() - 10);
    AxoFileObject* copy = r.ar.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ReadAll(copy), s.y);
    // The caller owns a duplicate and deletes it; here that happens while the original is still in
    // use.
    delete copy;
    EXPECT_EQ(ReadAll(&r.ar), Bytes(s.y.end() - 10, s.y.end()));
    r.ar.Close();
    EXPECT_EQ(r.ar.GetCurrentDirectory(), nullptr);
    EXPECT_EQ(r.ar.GetRecordDepth(), -1);
}

// The stored form: sizes, offsets and check bytes as a reader of the
// container sees them.
TEST(OZAVEArchiveTest, StoredEntriesCarrySizesAndCheckBytes) {
    Reader r(SampleArchive());
    ASSERT_EQ(r.Open(), 0);
    const Directory* root = r.ar.GetCurrentDirectory();
    const OZAVEArchive::EFileEntry* c = root->FindEntry("c");
    const OZAVEArchive::EFileEntry* b = root->FindEntry("b.txt");
    ASSERT_TRUE(c && b);
    EXPECT_EQ(c->size, 5u);
    EXPECT_EQ(b->size, TheSample().b.size());
    EXPECT_EQ(b->attributes, 0x20u);
    // The stored length counts the terminator: one letter and a zero byte.
    EXPECT_EQ(c->nameLength, 2u);

    // A second file over the same bytes, so that seeking in the raw records does not move the
    // position the archive works with.
    EMemoryFile file;
    file.Attach(static_cast<const void*>(r.bytes.data()), U32(r.bytes.size()));
    WOXFile wox;
    ASSERT_EQ(wox.Open(&file, nullptr), 0);
    // An entry's offset counts from the body that begins after the container header and points at
    // the record header, not at the data. That is why the record is entered after the seek.
    wox.SeekLarge(static_cast<int64_t>(c->offset), kAxoSeekBegin);
    ASSERT_EQ(wox.DescendRecord("filedata"), 0);
    wox.SeekLarge(-4, kAxoSeekEnd);
    uint8_t check[4];
    ASSERT_EQ(wox.Read(check, 4), 4u);
    // The expected bytes equal the content XORed in groups of four: 01 ^ 05 = 04 in the first
    // place, while 02, 03 and 04 have no partner in the second group. They take up the last four
    // bytes of the record and are not part of the entry's size of 5.
    EXPECT_EQ(Bytes(check, check + 4), (Bytes{0x04, 0x02, 0x03, 0x04}));
    wox.AscendRecord();
    wox.SeekLarge(static_cast<int64_t>(b->offset), kAxoSeekBegin);
    ASSERT_EQ(wox.DescendRecord("filedata"), 0);
    EXPECT_EQ(wox.GetLargeLength(), b->size);  // raw: no check

    ASSERT_EQ(r.ar.DescendDirectory("data"), 0);
    const OZAVEArchive::EFileEntry* unwritten = r.ar.GetCurrentDirectory()->FindEntry("unwritten");
    ASSERT_NE(unwritten, nullptr);
    EXPECT_EQ(unwritten->size, 0u);
    EXPECT_EQ(unwritten->offset, 0u);
}

TEST(OZAVEArchiveTest, CheckValueReportsWrongPassAndDamage) {
    const Bytes& good = SampleArchive();
    struct Case {
        const char* name;
        const char* path;
        const char* pass;
        long flipFromEnd;  // byte of the entry's code to flip, from its record end; 0: none
    } cases[] = {
        {"wrong pass string", "data\\x", "wrong", 0},
        {"no pass string", "data\\y", nullptr, 0},
        {"flipped check byte", "c", nullptr, 1},
        {"flipped scrambled byte", "data\\x", kPass, 60},  // in the first block
        {"flipped compressed byte", "A.png", nullptr, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        if (c.flipFromEnd) {
            // The entry's record ends where its body's end lies in the file.
            Reader probe(good);
            ASSERT_EQ(probe.Open(), 0);
            ASSERT_EQ(probe.ar.OpenFileByPath(c.path, c.pass, 1), 0);
            probe.ar.WOXFile::SeekLarge(0, kAxoSeekEnd);
            const uint64_t end = probe.ar.GetUnderlyingFile()->GetLargePosition();
            // One bit is changed, in the copy made for this case; the cached archive stays as it
            // was.
            bytes[static_cast<size_t>(end) - c.flipFromEnd] ^= 0x10;
        }
        Reader r(bytes);
        ASSERT_EQ(r.Open(), 0);
        // Whole: refused, nothing left open, and the archive goes on working.
        EXPECT_EQ(r.ar.OpenFileByPath(c.path, c.pass), 1);
        EXPECT_EQ(r.ar.GetOpenEntry(), nullptr);
        ASSERT_EQ(r.ar.OpenFileByPath("b.txt"), 0);
        EXPECT_EQ(ReadAll(&r.ar), TheSample().b);
        // Piecewise: the bytes come, the mismatch is reported at the end.
        ASSERT_EQ(r.ar.OpenFileByPath(c.path, c.pass, 1), 0);
        ReadAll(&r.ar);
        EXPECT_EQ(r.ar.AscendFile(), 1);
    }
    // An entry read piecewise but not to its end fails its check too.
    Reader r(good);
    ASSERT_EQ(r.Open(), 0);
    ASSERT_EQ(r.ar.OpenFileByPath("A.png", nullptr, 1), 0);
    uint8_t some[100];
    EXPECT_EQ(r.ar.Read(some, sizeof some), sizeof some);
    EXPECT_EQ(r.ar.AscendFile(), 1);
}

// Records the progress calls and answers with a value the test sets: 0 lets decoding go on,
// anything else stops it. The total is compared with the size of "A.png", so opening another entry
// that reports progress would fail here.
class StoppingArchive : public OZAVEArchive {
public:
    AxoError OnProgress(uint32_t done, uint32_t total) override {
        calls.push_back(done);
        EXPECT_EQ(total, TheSample().a.size());
        return answer;
    }
    AxoError answer = 0;
    std::vector<uint32_t> calls;
};

TEST(OZAVEArchiveTest, ProgressIsReportedPerPieceAndCanAbort) {
    EMemoryFile file;
    file.Attach(static_cast<const void*>(SampleArchive().data()), U32(SampleArchive().size()));
    StoppingArchive ar;
    ASSERT_EQ(ar.Open(&file, nullptr), 0);
    ASSERT_EQ(ar.DescendFile("A.png"), 0);
    // The first argument is a running total, not the size of the piece: 16384 after the first 16
    // KB, then 20000 after the remaining 3616 bytes.
    EXPECT_EQ(ar.calls, (std::vector<uint32_t>{16384, 20000}));
    ar.answer = 2;
    ar.calls.clear();
    // The callback's own 2 comes back, not the general 1, and decoding stops after that one call.
    // "A.png" was still open from the descent before; afterwards no entry is open.
    EXPECT_EQ(ar.DescendFile("A.png"), 2);
    EXPECT_EQ(ar.calls.size(), 1u);
    EXPECT_EQ(ar.GetOpenEntry(), nullptr);
    ar.answer = 0;
    ASSERT_EQ(ar.DescendFile("b.txt"), 0);
    EXPECT_EQ(ReadAll(&ar), TheSample().b);
}

TEST(OZAVEArchiveTest, PathsMoveAsLittleAsNeededAndStayInside) {
    Reader r(SampleArchive());
    ASSERT_EQ(r.Open(), 0);
    const Directory* root = r.ar.GetCurrentDirectory();
    ASSERT_EQ(r.ar.OpenFileByPath("data\\x", kPass), 0);
    // Kept as a pointer to see later whether the same directory object is still current.
    const Directory* data = r.ar.GetCurrentDirectory();
    EXPECT_EQ(std::string(data->name.GetText()), "data");
    ASSERT_EQ(r.ar.OpenFileByPath("data\\y", kPass), 0);
    EXPECT_EQ(r.ar.GetCurrentDirectory(), data);  // not read again
    // Paths are taken from the root, not from the current directory: "c" is found while "data" is
    // current, and the root becomes current again.
    ASSERT_EQ(r.ar.OpenFileByPath("c"), 0);
    EXPECT_EQ(r.ar.GetCurrentDirectory(), root);
    ASSERT_EQ(r.ar.OpenFileByPath("data\\sub\\deep.bin"), 0);
    // Goes from one sub-directory of "data" to its sibling, while an entry of the first is still
    // open.
    ASSERT_EQ(r.ar.ChangeDirectory(Sjis("data\\表").c_str()), 0);
    EXPECT_EQ(std::string(r.ar.GetCurrentDirectory()->name.GetText()), Sjis("表"));

    struct Case {
        const char* what;
        const char* path;
    } refused[] = {
        {"parent of the root", "..\\b.txt"},
        {"parent of a directory", "data\\..\\b.txt"},
        {"slash inside the directory part", "data/sub/deep.bin"},
        {"file taken as directory", "b.txt\\x"},
        {"directory taken as file", "data\\sub"},
        {"missing", "data\\nothing"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // Starts each case from the same place, so that a directory entered by the case before
        // cannot influence the result.
        ASSERT_EQ(r.ar.ChangeDirectory(""), 0);
        EXPECT_EQ(r.ar.OpenFileByPath(c.path), 1);
        EXPECT_EQ(r.ar.GetOpenEntry(), nullptr);
    }
    ASSERT_EQ(r.ar.ChangeDirectory("\\"), 0);
    EXPECT_EQ(r.ar.GetCurrentDirectory(), root);
    // The calls that take a single name check the kind of entry as well: a file cannot be entered
    // and a directory cannot be opened as a file.
    EXPECT_EQ(r.ar.DescendDirectory("b.txt"), 1);
    EXPECT_EQ(r.ar.DescendFile("data"), 1);
    EXPECT_EQ(r.ar.AscendDirectory(), 1);  // the root is never left
    ASSERT_EQ(r.ar.DescendDirectory("DATA"), 0);
    EXPECT_EQ(r.ar.AscendDirectory(), 0);
    EXPECT_EQ(r.ar.GetCurrentDirectory(), root);
    // After all these refusals the archive must still find and read an entry.
    ASSERT_EQ(r.ar.DescendFile("b.txt"), 0);
    EXPECT_EQ(ReadAll(&r.ar), TheSample().b);
}

TEST(OZAVEArchiveTest, OpenFileGivesEntriesAsPlainFiles) {
    const Sample& s = TheSample();
    Reader r(SampleArchive());
    ASSERT_EQ(r.Open(), 0);
    ASSERT_EQ(r.ar.DescendFile("c"), 0);  // an open entry does not disturb it
    struct Case {
        const WChar* name;
        const Bytes* expected;
    } cases[] = {{u"B.txt", &s.b}, {u"a.png", &s.a}, {u"c", &s.c}, {u"key", &s.key}};
    for (const Case& c : cases) {
        // The returned file is owned by the caller. No pass string can be given here, so "key" is
        // readable only because it was written with the built-in one.
        AxoFileObject* f = r.ar.OpenFile(c.name, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetLength(), c.expected->size());
        EXPECT_EQ(ReadAll(f), *c.expected);
        delete f;
    }
    EXPECT_EQ(r.ar.OpenFile(u"data", 0), nullptr);
    EXPECT_EQ(r.ar.OpenFile(u"none", 0), nullptr);
    // The whole of "c" must still come, which shows that the files opened meanwhile did not move
    // the position of the entry opened by DescendFile.
    EXPECT_EQ(ReadAll(&r.ar), s.c);
}

// ---------------------------------------------------------------------------
// Archives built byte by byte, as damaged or hostile files would be.

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One directory entry as it is to be stored, true or not. In offset and nameLength a zero asks
// Handmade for the correct value, so a stored zero cannot be produced in those two fields.
struct Stored {
    std::string name;
    uint64_t size = 0;
    uint32_t type = kRaw;
    uint32_t attributes = 0;
    uint64_t offset = 0;      // 0: its own "filedata" record
    uint32_t nameLength = 0;  // 0: the name's own
    uint32_t extraLength = 0;
};

// A record is eight tag bytes, a length of eight bytes and the body. The length covers the body
// alone, so a record takes 16 bytes more than it states. The tag must have at least eight
// characters.
void PutRecord(Bytes& b, const char* tag, const Bytes& body) {
    b.insert(b.end(), tag, tag + 8);
    Put64(b, body.size());
    b.insert(b.end(), body.begin(), body.end());
}

// A root holding `entries`, each with a "filedata" record of `data`.
Bytes Handmade(std::vector<Stored> entries, const Bytes& data, int64_t count = -1) {
    Bytes dir;
    Put32(dir, count < 0 ? U32(entries.size()) : static_cast<uint32_t>(count));
    size_t dirSize = 4;
    // The fixed fields of an entry take 40 bytes, followed by the name and its terminator. Forged
    // lengths do not enter this sum, so the default offsets stay right even when an entry lies
    // about itself.
    for (const Stored& e : entries) dirSize += 40 + e.name.size() + 1;
    // The first "filedata" record follows the directory record. With the single entry "e", the
    // directory body is 4 + 40 + 2 = 46 bytes and the offset 16 + 46 = 62.
    uint64_t next = 16 + dirSize;
    for (const Stored& e : entries) {
        Put64(dir, e.size);
        Put32(dir, e.attributes);
        Put32(dir, e.type);
        Put64(dir, e.offset ? e.offset : next);
        Put64(dir, 0);
        Put32(dir, e.extraLength);
        Put32(dir, e.nameLength ? e.nameLength : U32(e.name.size() + 1));
        dir.insert(dir.end(), e.name.begin(), e.name.end());
        dir.push_back(0);
        next += 16 + data.size();
    }
    WOXFileHeader h;
    WOXFile::InitHeader(&h, 0x7777, nullptr);  // the file id is never checked
    Bytes b(WOXFileHeader::kSize);
    h.Store(b.data());
    PutRecord(b, "DirEntry", dir);
    for (size_t i = 0; i < entries.size(); i++) PutRecord(b, "filedata", data);
    return b;
}

TEST(OZAVEArchiveTest, DirectoriesAreSortedAndKeepDuplicates) {
    Reader r(Handmade({{"b", 3}, {"A", 3}, {"a", 3}, {"C", 3}}, Bytes{'x', 'y', 'z'}));
    ASSERT_EQ(r.Open(), 0);
    const std::vector<std::string> names = Names(r.ar.GetCurrentDirectory());
    ASSERT_EQ(names.size(), 4u);
    // Folded order puts "b" before "C", which plain byte order would reverse. "A" and "a" compare
    // equal and both stay; which of them comes first, or is found by name, is left open, so all
    // four records hold the same data.
    EXPECT_EQ(names[2], "b");
    EXPECT_EQ(names[3], "C");
    ASSERT_EQ(r.ar.DescendFile("a"), 0);
    EXPECT_EQ(ReadAll(&r.ar), (Bytes{'x', 'y', 'z'}));
}

TEST(OZAVEArchiveTest, DamagedDirectoriesAndSizesAreRefused) {
    const Bytes three = {'x', 'y', 'z'};
    // Open: 1 when the directory is refused. Otherwise entry "e" (or
    // directory "d") is refused whole, and piecewise unless `piecewise`.
    enum { kRefused, kOpensPiecewise };
    // A raw size must equal its record's length, so both 4 and 2 are refused against 3 bytes. An
    // extra length of 0xFFFFFFF0 added to the 42 real bytes of the entry would wrap to 26 in 32
    // bits, so such sums need a wider type or a check before adding.
    struct Case {
        const char* what;
        Bytes archive;
        AxoError open;
        int piecewise = kRefused;
    } cases[] = {
        {"count beyond the record", Handmade({{"e", 3}}, three, 0xFFFFFFFFu), 1},
        {"one entry too many", Handmade({{"e", 3}}, three, 2), 1},
        {"name length beyond the record", Handmade({{"e", 3, kRaw, 0, 0, 0xFFFFFFFFu}}, three), 1},
        {"name length past the entry", Handmade({{"e", 3, kRaw, 0, 0, 50}}, three), 1},
        {"extra length beyond the record", Handmade({{"e", 3, kRaw, 0, 0, 0, 0xFFFFFFF0u}}, three),
         1},
        {"raw size beyond its record", Handmade({{"e", 4}}, three), 0},
        {"raw size short of its record", Handmade({{"e", 2}}, three), 0},
        {"scrambled size beyond its code", Handmade({{"e", 40, kScrambled}}, Bytes(36)), 0},
        {"coded entry without a check", Handmade({{"e", 0, kCompressed}}, Bytes(3)), 0},
        {"compressed size beyond memory", Handmade({{"e", 1ull << 40, kCompressed}}, Bytes(64)), 0,
         kOpensPiecewise},
        {"compressed size beyond its code", Handmade({{"e", 1u << 30, kCompressed}}, Bytes(64)), 0,
         kOpensPiecewise},
        {"unknown encode type", Handmade({{"e", 3, 0x12345678}}, three), 0},
        {"offset outside the directory", Handmade({{"e", 3, kRaw, 0, 1ull << 62}}, three), 0},
        {"sub-directory offset outside", Handmade({{"d", 0, kRaw, kDir, 1ull << 62}}, three), 0},
        {"sub-directory without entries", Handmade({{"d", 0, kRaw, kDir}}, three), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(c.archive);
        ASSERT_EQ(r.Open(), c.open);
        if (c.open != 0) {
            EXPECT_EQ(r.ar.GetCurrentDirectory(), nullptr);
            continue;
        }
        // Both names are tried on every archive that opens. The one that is not in it fails simply
        // as missing, so the same lines serve the file cases and the directory cases.
        EXPECT_EQ(r.ar.DescendFile("e"), 1);
        EXPECT_EQ(r.ar.GetOpenEntry(), nullptr);
        EXPECT_EQ(r.ar.DescendDirectory("d"), 1);
        EXPECT_EQ(r.ar.GetRecordDepth(), 0);  // back in the root's body
        if (c.piecewise == kOpensPiecewise) {
            // Decoded as read: the code runs out long before the size.
            ASSERT_EQ(r.ar.DescendFile("e", nullptr, 1), 0);
            // The length still reports the stored size, so a reader must stop when Read returns 0
            // and not count on getting that many bytes.
            EXPECT_LT(ReadAll(&r.ar).size(), r.ar.GetLargeLength());
            EXPECT_EQ(r.ar.AscendFile(), 1);
        } else {
            EXPECT_EQ(r.ar.DescendFile("e", nullptr, 1), 1);
        }
        EXPECT_EQ(r.ar.GetRecordDepth(), 0);
    }
}

TEST(OZAVEArchiveTest, NonArchivesDoNotOpen) {
    const Bytes& good = SampleArchive();
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 64)},
        {"cut inside the root directory", Bytes(good.begin(), good.begin() + 100)},
        {"first record not a directory", Handmade({}, {})},
    };
    // The index refers to the last row above and must follow it if rows are added. Byte 64 is the
    // first after the container header, so this changes only the first letter of the tag: tags are
    // compared with case.
    cases[3].bytes[64] = 'd';  // "direntry"
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(c.bytes);
        // Only failure is required here, not a particular code. Afterwards the archive has no
        // current directory, and a path lookup must return 1 instead of using one.
        EXPECT_NE(r.Open(), 0);
        EXPECT_EQ(r.ar.GetCurrentDirectory(), nullptr);
        EXPECT_EQ(r.ar.OpenFileByPath("b.txt"), 1);
    }
}

}  // namespace
