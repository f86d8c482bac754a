/*
 * Checks how OZAFile reads the header and stream records of a file, using small files built in
 * memory. OzaBytes writes the given records through a WOXFile and rewinds; a test then opens the
 * bytes to a chosen depth and looks at the contents flags, the fields, the error or the position
 * reached. The bytes have to be declared before the OZAFile that reads them, since the container
 * needs its file until it is closed.
 */
#include "media/container/OZAFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The tag must have eight characters, because DescendRecord copies eight bytes without looking for
// a terminator.
struct Record {
    const char* tag;
    Bytes body;
};

// Lays the words out little-endian, as on disk: 0x100 becomes 00 01 00 00.
Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

// Five words, 20 bytes, in the order the first test checks them: version, contents, key frame
// interval, frame count, total time.
Bytes FileHeaderBody(uint32_t version = kOZARecordVersion) {
    return Words({version, 1, 0, 3, 500});
}

// 17 words, 68 bytes. The height of -480 is stored as 0xFFFFFE20 and has to come back signed.
Bytes ImageInfoBody() {
    return Words({0x00020200, kOZALosslessBlockCoding, static_cast<uint32_t>(kOZAHuffmanCode),
                  0x04000001, 640, static_cast<uint32_t>(-480), 32, 0x00FF00FF, 0, 0, 0, 0, 0, 3, 0,
                  0, 0});
}

// An OZA file with the given header and stream records, in memory.
class OzaBytes {
public:
    OzaBytes(const std::vector<Record>& header, const std::vector<Record>& stream) {
        EXPECT_EQ(file.Create(64), 0);
        WOXFileHeader h;
        WOXFile::InitHeader(&h, kWOXArtworkFile, "Overlay Zipped Artwork");
        WOXFile wox;
        EXPECT_EQ(wox.Open(&file, &h), 0);
        Put(wox, kOZATagHeader, header);
        Put(wox, kOZATagStream, stream);
        // Closing stores the final lengths and moves the file position, so the rewind has to
        // follow it.
        wox.Close();
        file.Seek(0, kAxoSeekBegin);
    }
    EMemoryFile file;

private:
    // A function of its own because the ASSERT_ macros return from the function they stand in,
    // which must be void; a constructor cannot use them.
    static void Put(WOXFile& wox, const char* outer, const std::vector<Record>& records) {
        ASSERT_EQ(wox.DescendRecord(outer), 0);
        for (const Record& r : records) {
            ASSERT_EQ(wox.DescendRecord(r.tag), 0);
            if (!r.body.empty()) {
                ASSERT_EQ(wox.Write(r.body.data(), static_cast<uint32_t>(r.body.size())),
                          r.body.size());
            }
            wox.AscendRecord();
        }
        wox.AscendRecord();
    }
};

TEST(OZAFileTest, RecordsReadBackFieldByField) {
    // Three entries of two words, frame then repeat: (0, 2), (1, 5) and (0, 1).
    Bytes sequence = Words({0, 2, 1, 5, 0, 1});
    sequence.push_back(0xEE);  // a partial entry is ignored
    OzaBytes oza(
        {{kOZATagFileHeader, FileHeaderBody()},
         {"unknown!", Bytes(5, 7)},
         {kOZATagImageInfo, ImageInfoBody()},
         {kOZATagPreviewInfo, Words({0x00020100, kOZALosslessBlockCoding, 0xFFFFFFFF, 2, 16, 9, 8,
                                     0, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
         {kOZATagSoundInfo, Words({0x00020100, 5, 0xFFFFFFFF, 2, 44100, 0, 10, 12345, 1, 16})},
         {kOZATagSequence, sequence},
         {kOZATagCopyright, {'(', 'c', ')'}}},
        {});
    OZAFile f;
    ASSERT_EQ(f.Open(&oza.file, OZAFile::kOpenHeader), 0);
    // An exact match: the record tagged "unknown!" must be passed over without setting a flag or
    // hiding the records behind it.
    EXPECT_EQ(f.contents, OZAFile::kFoundFileHeader | OZAFile::kFoundImageInfo |
                              OZAFile::kFoundPreviewInfo | OZAFile::kFoundSoundInfo |
                              OZAFile::kFoundSequence | OZAFile::kFoundCopyright);
    EXPECT_EQ(f.fileHeader.version, kOZARecordVersion);
    EXPECT_EQ(f.fileHeader.contents, 1u);
    EXPECT_EQ(f.fileHeader.keyFrameInterval, 0u);
    EXPECT_EQ(f.fileHeader.frameCount, 3u);
    EXPECT_EQ(f.fileHeader.totalTime, 500u);

    const OZAImageInfo& i = f.imageInfo;
    EXPECT_EQ(i.version, 0x00020200u);
    EXPECT_EQ(i.transformation, kOZALosslessBlockCoding);
    EXPECT_EQ(i.architecture, kOZAHuffmanCode);
    EXPECT_EQ(i.format, 0x04000001u);
    EXPECT_EQ(i.width, 640u);
    EXPECT_EQ(i.height, -480);
    EXPECT_EQ(i.bitsPerPixel, 32u);
    EXPECT_EQ(i.keyColor, 0x00FF00FFu);
    EXPECT_EQ(i.blockingDegree, 3u);
    // Stored as 0xFFFFFFFF; the sound record below expects -1 from the same word.
    EXPECT_EQ(f.previewInfo.architecture, kOZAGammaCode);
    EXPECT_EQ(f.previewInfo.format, 2u);
    EXPECT_EQ(f.previewInfo.height, 9);
    EXPECT_EQ(f.previewInfo.blockingDegree, 1u);

    const OZASoundInfo& s = f.soundInfo;
    EXPECT_EQ(s.transformation, 5u);
    EXPECT_EQ(s.architecture, -1);
    EXPECT_EQ(s.channels, 2u);
    EXPECT_EQ(s.samplesPerSecond, 44100u);
    EXPECT_EQ(s.subbandDegree, 10u);
    EXPECT_EQ(s.totalSamples, 12345u);
    EXPECT_EQ(s.lappedDegree, 1u);
    EXPECT_EQ(s.bitsPerSample, 16u);

    uint32_t count = 0;
    const OZASequenceEntry* table = f.GetSequenceTable(&count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(table[1].frame, 1u);
    EXPECT_EQ(table[1].repeat, 5u);
    EXPECT_EQ(table[2].frame, 0u);
    EXPECT_EQ(table[2].repeat, 1u);
    EXPECT_TRUE(f.copyright == u"(c)");

    // Each record writes back to the bytes it was read from.
    uint8_t out[OZAImageInfo::kSize];
    // One buffer serves all three records, as the image information is the largest; the
    // comparisons look only at the bytes just stored.
    i.Store(out);
    EXPECT_EQ(Bytes(out, out + OZAImageInfo::kSize), ImageInfoBody());
    f.fileHeader.Store(out);
    EXPECT_EQ(Bytes(out, out + OZAFileHeader::kSize), FileHeaderBody());
    OZASoundStreamHead head{OZASoundStreamHead::kSeekPoint, 4096};
    head.Store(out);
    EXPECT_EQ(Bytes(out, out + 8), Words({0x100, 4096}));
}

// A record one byte short (67 of 68, 19 of 20) must not be accepted in part. For the image
// information that gives the same message as a missing record, while a missing file header gives
// the plain error 1.
TEST(OZAFileTest, HeaderProblemsGiveTheirMessages) {
    using plat::testing::Sjis;
    struct Case {
        const char* name;
        std::vector<Record> header;
        AxoError expected;  // 0, 1, or a message compared by text
        const char* message;
    };
    // In the first case sound alone is enough: 40 zero bytes make a full sound record, and no
    // image information is demanded.
    const Case cases[] = {
        {"sound only",
         {{kOZATagFileHeader, FileHeaderBody()}, {kOZATagSoundInfo, Bytes(40, 0)}},
         0,
         nullptr},
        {"no information",
         {{kOZATagFileHeader, FileHeaderBody()}},
         -1,
         "画像情報ヘッダが見つかりませんでした。"},
        {"short information",
         {{kOZATagFileHeader, FileHeaderBody()}, {kOZATagImageInfo, Bytes(67, 0)}},
         -1,
         "画像情報ヘッダが見つかりませんでした。"},
        {"too new",
         {{kOZATagFileHeader, FileHeaderBody(0x00020200)}, {kOZATagImageInfo, ImageInfoBody()}},
         -1,
         "OZA ファイルバージョンが不正です。"},
        {"short file header",
         {{kOZATagFileHeader, Bytes(19, 0)}, {kOZATagImageInfo, ImageInfoBody()}},
         -1,
         "OZA ファイルヘッダを読み込めませんでした。"},
        {"no file header", {{kOZATagImageInfo, ImageInfoBody()}}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OzaBytes oza(c.header, {});
        OZAFile f;
        const AxoError e = f.Open(&oza.file, OZAFile::kOpenStream);
        // Where a message is given, the expected value is not used: the error then carries a text,
        // and the text is what gets compared.
        if (c.message) {
            ASSERT_TRUE(AxoErrorIsText(e));
            EXPECT_EQ(std::string(AxoErrorText(e)), Sjis(c.message));
        } else {
            EXPECT_EQ(e, c.expected);
        }
    }
}

// The bytes FF FE at the start mark 16-bit little-endian text; without them the body is taken as
// narrow text.
TEST(OZAFileTest, DescriptionsAreWideOrNarrowText) {
    struct Case {
        Bytes body;
        const WChar* text;
    };
    const Case cases[] = {
        {{0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}, u"AB"},
        {{0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00, 0x43}, u"AB"},  // a final odd byte is dropped
        {{0x41, 0x42}, u"AB"},
        {{0x82, 0xA0}, u"\u3042"},  // narrow text in the system code page
        {{0xFF, 0xFE}, u""},
    };
    for (const Case& c : cases) {
        OzaBytes oza({{kOZATagFileHeader, FileHeaderBody()},
                      {kOZATagImageInfo, ImageInfoBody()},
                      {kOZATagDescription, c.body}},
                     {});
        OZAFile f;
        ASSERT_EQ(f.Open(&oza.file, OZAFile::kOpenHeader), 0);
        // Set even for the body that holds only the mark and gives an empty text.
        EXPECT_TRUE(f.contents & OZAFile::kFoundDescription);
        EXPECT_TRUE(f.description == c.text);
    }
}

TEST(OZAFileTest, FirstFrameDepthReadsThePalettesOnTheWay) {
    Bytes first = Words({1, 2, 3});
    Bytes second;
    // Entry i holds 0x00010203 times i + 1, so the last one is 0x00102030 and a misplaced entry
    // would show.
    for (uint32_t i = 0; i < 16; i++) {
        const Bytes w = Words({0x00010203u * (i + 1)});
        second.insert(second.end(), w.begin(), w.end());
    }
    Bytes big(2000, 0x55);  // more than 256 entries: the rest is ignored
    OzaBytes oza({{kOZATagFileHeader, FileHeaderBody()}, {kOZATagImageInfo, ImageInfoBody()}},
                 {{kOZATagPalette, first},
                  {"SoundStm", Bytes(8, 0)},
                  {kOZATagPalette, second},
                  {kOZATagImageFrame, {0xAB, 0xCD}},
                  {kOZATagPalette, big}});
    OZAFile f;
    ASSERT_EQ(f.Open(&oza.file, OZAFile::kOpenFirstFrame), 0);
    EXPECT_TRUE(f.contents & OZAFile::kFoundPalette);
    // The second palette has replaced the first, whose entry 0 was 1.
    EXPECT_EQ(f.palette[0], 0x00010203u);
    EXPECT_EQ(f.palette[15], 0x00010203u * 16);
    // The 2000-byte palette stands behind the image frame; zeros from entry 16 on show that
    // opening stopped at the frame without reading it.
    for (uint32_t i = 16; i < 256; i++) EXPECT_EQ(f.palette[i], 0u) << i;
    // Positioned at the frame's first byte, inside its record.
    EXPECT_EQ(f.GetPosition(), 0u);
    EXPECT_EQ(f.GetLength(), 2u);
    uint8_t b[2];
    EXPECT_EQ(f.Read(b, 2), 2u);
    EXPECT_EQ(b[0], 0xAB);

    // A difference frame does not count as the first frame, so the search finds nothing and Open
    // gives 1.
    OzaBytes noFrame({{kOZATagFileHeader, FileHeaderBody()}, {kOZATagImageInfo, ImageInfoBody()}},
                     {{kOZATagPalette, first}, {kOZATagDifferenceFrame, Bytes(4, 0)}});
    OZAFile g;
    EXPECT_EQ(g.Open(&noFrame.file, OZAFile::kOpenFirstFrame), 1);

    // Depth 2 stops at the start of the stream body; depth 0 reads nothing more.
    oza.file.Seek(0, kAxoSeekBegin);
    OZAFile h;
    ASSERT_EQ(h.Open(&oza.file, OZAFile::kOpenStream), 0);
    // Depth 1 is the inside of the stream record; the palettes in it have not been read yet.
    EXPECT_EQ(h.GetRecordDepth(), 1);
    EXPECT_EQ(h.contents & OZAFile::kFoundPalette, 0u);
    oza.file.Seek(0, kAxoSeekBegin);
    OZAFile k;
    ASSERT_EQ(k.Open(&oza.file, OZAFile::kOpenContainer), 0);
    // Not even the file header record is interpreted at this depth.
    EXPECT_EQ(k.contents, 0u);
}

// An entry takes 8 bytes, so a body of 20 gives two entries and the last four bytes are dropped.
TEST(OZAFileTest, SequenceCountComesFromTheBodyAndReopeningClearsIt) {
    OzaBytes oza({{kOZATagFileHeader, FileHeaderBody()},
                  {kOZATagImageInfo, ImageInfoBody()},
                  {kOZATagSequence, Bytes(20, 1)}},
                 {});
    OzaBytes plain({{kOZATagFileHeader, FileHeaderBody()}, {kOZATagImageInfo, ImageInfoBody()}},
                   {});
    OZAFile f;
    ASSERT_EQ(f.Open(&oza.file, OZAFile::kOpenHeader), 0);
    uint32_t count = 0;
    EXPECT_NE(f.GetSequenceTable(&count), nullptr);
    EXPECT_EQ(count, 2u);

    // The same object is opened again on a file without a sequence; a table or flag kept from
    // before would show here.
    ASSERT_EQ(f.Open(&plain.file, OZAFile::kOpenHeader), 0);
    EXPECT_EQ(f.GetSequenceTable(&count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(f.contents & OZAFile::kFoundSequence, 0u);
}

}  // namespace
