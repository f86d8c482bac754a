/*
 * These tests build BMP, PSD, OZA and AVI data in memory or in a temporary folder, load it through
 * UvoMediaLoader and check formats, sizes, row order and single pixels. The expected values follow
 * from byte patterns and fill colours chosen by the helpers, so a flipped or shifted row shows up
 * as a wrong number. Save calls are mostly checked by comparing the bytes with the source or by
 * reading the result back. The file-based tests share a fixture that deletes what was recorded as
 * written, so a test that creates a file has to record its path.
 */
#include "graphics/loader/UvoMediaLoader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/AxoHeap.h"
#include "base/file/EMemoryFile.h"
#include "graphics/loader/tests/LoaderTestSupport.h"
#include "graphics/loader/PSDFile.h"

namespace {

using loader_test::Bytes;
using loader_test::Contents;

// Keeps the low 16 bits and appends the low byte first, as BMP fields are stored; higher bits are
// dropped, which lets Le32 pass its whole value for the lower half.
void Le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
    Le16(b, v);
    Le16(b, v >> 16);
}

// A BMP file of the given form; pixel bytes follow a pattern.
Bytes Bmp(int32_t width, int32_t height, uint16_t bits, const std::vector<uint32_t>& palette,
          uint32_t compression = 0, uint32_t coloursUsed = 0) {
    // Rounds a row up to a multiple of four bytes. Five pixels at 24 bits take 15 bytes: (120 +
    // 31) / 8 is 18, and clearing the two low bits gives 16.
    const uint32_t stride = ((bits * uint32_t(width) + 31) / 8) & ~3u;
    const uint32_t rows = uint32_t(height < 0 ? -height : height);
    Bytes b = {'B', 'M'};
    // The file header takes 14 bytes and the info header 40, so pixels start at 54 plus four bytes
    // per palette entry: 1078 with 256 entries. The palette's real size counts here, not
    // coloursUsed, so a test can make the two disagree.
    const uint32_t offset = 54 + uint32_t(palette.size()) * 4;
    Le32(b, offset + stride * rows);
    Le32(b, 0);
    Le32(b, offset);
    Le32(b, 40);
    Le32(b, uint32_t(width));
    // A negative height goes out in two's complement, which marks a top-down file; the row count
    // above uses its absolute value.
    Le32(b, uint32_t(height));
    Le16(b, 1);
    Le16(b, bits);
    Le32(b, compression);
    Le32(b, stride * rows);
    Le32(b, 0);
    Le32(b, 0);
    Le32(b, coloursUsed);
    Le32(b, 0);
    for (uint32_t entry : palette) Le32(b, entry);
    // Byte i of stored row y is y * 16 + i + 1, so the rows begin with 1, 17, 33 and so on. Bytes
    // past the pixel data are zero, because the round trip compares the padding too.
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t i = 0; i < stride; ++i) b.push_back(i < (bits * uint32_t(width) + 7) / 8 ? uint8_t(y * 16 + i + 1) : 0);
    return b;
}

// Entry i has i in its three colour bytes and 0xAB in the fourth: entry 7 is 0xAB070707. The
// non-zero fourth byte shows whether a reader ignores it when looking for a grey ramp and whether
// a saved palette keeps it.
std::vector<uint32_t> Ramp(uint32_t count) {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < count; ++i) p.push_back(i * 0x010101u | 0xAB000000u);
    return p;
}

// Holds its own copy of the bytes, so a temporary can be passed in. The bytes are declared before
// the file, so they are built first and destroyed last, and the attached pointer stays valid for
// the file's whole life.
struct Memory {
    explicit Memory(const Bytes& bytes) : data(bytes) {
        file.Attach(static_cast<const void*>(data.data()), uint32_t(data.size()));
    }
    Bytes data;
    EMemoryFile file;
};

// The memory file has to grow while saving: it starts at 64, while the 5 x 3 palette case needs 54
// + 1024 + 24 = 1102 bytes. The check is an EXPECT because an ASSERT cannot be used in a function
// that returns a value.
Bytes SaveBmp(UvoMediaLoader& loader) {
    EMemoryFile out;
    out.Create(64);
    EXPECT_EQ(loader.SaveBMP(&out), 0);
    return Contents(out);
}

// Covers 4, 8, 24 and 32 bits with widths whose rows need padding in all but the 32-bit case.
// Entry 7 of the 8-bit palette is changed so that the image does not count as a grey ramp and has
// to keep its palette.
TEST(UvoMediaLoaderBmpTest, RoundTripsByteForByte) {
    struct Case {
        int32_t width, height;
        uint16_t bits;
        std::vector<uint32_t> palette;
    } cases[] = {
        {5, 3, 8, [] { auto p = Ramp(256); p[7] = 0x123456; return p; }()},
        {5, 3, 24, {}},
        {3, 4, 32, {}},
        {9, 2, 4, Ramp(16)},
    };
    for (const Case& c : cases) {
        const Bytes file = Bmp(c.width, c.height, c.bits, c.palette);
        Memory in(file);
        UvoMediaLoader loader;
        ASSERT_EQ(loader.LoadBMP(&in.file, 0, 0), 0) << c.bits;
        ASSERT_NE(loader.record, nullptr);
        EXPECT_LT(loader.record->stride, 0);
        EXPECT_EQ(loader.GetFrameCount(), 1u);
        // The last stored row is the top of the picture.
        const uint32_t firstByte = uint32_t(c.height - 1) * 16 + 1;
        EXPECT_EQ(loader.record->Row(0)[0], firstByte);
        Bytes saved = SaveBmp(loader);
        Bytes expected = file;
        if (!c.palette.empty()) {
            // The colours-used field names the palette count on writing.
            expected[46] = uint8_t(c.palette.size());
            expected[47] = uint8_t(c.palette.size() >> 8);
        }
        EXPECT_EQ(saved, expected) << c.bits;
    }
}

// An 8-bit image becomes plain grey when all 256 entries have equal colour bytes matching their
// index; the 0xAB in the fourth byte does not matter. A ramp one entry short, or a single blue
// byte of 201 instead of 200, keeps it a palette image.
TEST(UvoMediaLoaderBmpTest, GreyRampRule) {
    struct Case {
        std::vector<uint32_t> palette;
        uint32_t coloursUsed;
        uint32_t format;
    } cases[] = {
        {Ramp(256), 0, kUvoFormatGrey},
        {Ramp(255), 255, kUvoFormatRGB | kUvoFormatPalette},
        {[] { auto p = Ramp(256); p[200] = 0x00C8C8C9; return p; }(), 0, kUvoFormatRGB | kUvoFormatPalette},
    };
    for (const Case& c : cases) {
        Memory in(Bmp(4, 2, 8, c.palette, 0, c.coloursUsed));
        UvoMediaLoader loader;
        ASSERT_EQ(loader.LoadBMP(&in.file, 0, 0), 0);
        EXPECT_EQ(loader.record->format, c.format);
    }
}

// The loader reports a positive height and a negative stride for top-down files as well, so code
// after it sees one layout. Rows 0 and 2 start with 1 and 33, the reverse of a bottom-up file.
TEST(UvoMediaLoaderBmpTest, TopDownKeepsTheFirstStoredRowOnTop) {
    Memory in(Bmp(4, -3, 24, {}));
    UvoMediaLoader loader;
    ASSERT_EQ(loader.LoadBMP(&in.file, 0, 0), 0);
    EXPECT_EQ(loader.record->height, 3);
    EXPECT_EQ(loader.record->Row(0)[0], 1);
    EXPECT_EQ(loader.record->Row(2)[0], 33);
    EXPECT_LT(loader.record->stride, 0);
}

TEST(UvoMediaLoaderBmpTest, RefusesWhatItDoesNotRead) {
    const Bytes good = Bmp(4, 2, 24, {});
    // Returns a copy of the valid file with one 32-bit little-endian field replaced. The offsets
    // used below are 6 for the reserved field, 10 for the pixel offset, 14 for the header size, 18
    // for the width and 22 for the height.
    auto patched = [&](size_t at, uint32_t value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
        return b;
    };
    const Bytes cases[] = {
        Bmp(4, 2, 32, {}, 3),       // bit fields: for the system decoders
        Bmp(4, 2, 8, Ramp(256), 1), // RLE8
        patched(18, 0),             // width 0
        patched(18, uint32_t(-4)),  // negative width
        patched(22, 0),             // height 0
        patched(22, 0x80000000u),   // a height without an absolute value
        patched(10, 53),            // pixels inside the headers
        patched(14, 12),            // an older header form
        patched(6, 1),              // reserved
        Bytes(good.begin(), good.begin() + 40),
        Bmp(4, 2, 2, {}),
        Bmp(4, 2, 8, Ramp(8), 0, 257),
    };
    // A fresh loader per case keeps one result from leaking into the next. The last two cases are
    // a depth of 2 bits and a colour count of 257, one more than 8 bits can address.
    for (const Bytes& bytes : cases) {
        Memory in(bytes);
        UvoMediaLoader loader;
        EXPECT_EQ(loader.LoadBMP(&in.file, 0, 0), 1);
    }
    // A short pixel area leaves the missing rows zero.
    Bytes shortFile = good;
    // Keeps the headers and one 12-byte row of the two. That row is the bottom one, so Row(1) has
    // its data and the top row stays zero while the load still succeeds.
    shortFile.resize(54 + 12);
    Memory in(shortFile);
    UvoMediaLoader loader;
    ASSERT_EQ(loader.LoadBMP(&in.file, 0, 0), 0);
    EXPECT_EQ(loader.record->Row(1)[0], 1);
    EXPECT_EQ(loader.record->Row(0)[0], 0);
}

// The flag changes the format label from RGB to RGBA for 32-bit files; 24-bit files have no fourth
// byte and stay RGB. The first stored byte is still 1 in both, so the pixel data was not
// rewritten.
TEST(UvoMediaLoaderBmpTest, RelabelsAlphaWithoutConverting) {
    for (uint16_t bits : {32, 24}) {
        Memory in(Bmp(3, 2, bits, {}));
        UvoMediaLoader loader;
        ASSERT_EQ(loader.LoadBMP(&in.file, UvoMediaLoader::kRelabelAlpha, 0), 0);
        EXPECT_EQ(loader.record->format, bits == 32 ? kUvoFormatRGBA : kUvoFormatRGB);
        EXPECT_EQ(loader.record->Row(1)[0], 1);
    }
}

TEST(UvoMediaLoaderBmpTest, GetDIBAndSaveBMPWriteRowsInMemoryOrder) {
    UvoMediaLoader loader;
    UvoImageBuffer* image = loader.Create(kUvoFormatGrey, 3, 2, 8, 0);
    ASSERT_NE(image, nullptr);
    // The expectations below depend on a positive stride: row 0 is then first in memory and so
    // first in the DIB.
    ASSERT_GT(image->stride, 0);
    image->Row(0)[0] = 10;
    image->Row(1)[0] = 20;
    uint8_t* bits = nullptr;
    uint8_t* dib = static_cast<uint8_t*>(loader.GetDIB(&bits));
    ASSERT_NE(dib, nullptr);
    // A DIB starts with the 40-byte info header, whose height is at offset 8, followed by 256
    // palette entries of four bytes, which puts the pixels at 40 + 1024. Three 8-bit pixels are
    // padded to four bytes, so the second row begins at bits[4].
    EXPECT_EQ(dib[0], 40);
    EXPECT_EQ(dib[8], 2);
    EXPECT_EQ(bits, dib + 40 + 1024);
    EXPECT_EQ(dib[40 + 4 * 5], 5);  // the grey ramp
    EXPECT_EQ(dib[40 + 4 * 5 + 3], 0);
    EXPECT_EQ(bits[0], 10);  // a positive stride's row 0 comes first
    EXPECT_EQ(bits[4], 20);
    // The block from GetDIB belongs to the caller and goes back to the global heap; bits points
    // into it and is dead after this.
    axoHeapFree(axoGetGlobalHeap(), dib, 0);
    const Bytes saved = SaveBmp(loader);
    EXPECT_EQ(saved[54], 10);  // ... and ends up at the bottom of the picture

    UvoMediaLoader empty;
    // Starts from a non-null value to show that GetDIB clears the pointer even when there is no
    // image to return.
    bits = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(empty.GetDIB(&bits), nullptr);
    EXPECT_EQ(bits, nullptr);
    EMemoryFile out;
    out.Create(16);
    EXPECT_EQ(empty.SaveBMP(&out), 1);
}

// A two-layer document with alpha: a 4 x 4 base, layer 0 covering it with
// half-transparent red, layer 1 a 2 x 2 opaque blue square at (1, 1).
Bytes TwoLayerDocument() {
    UvoImageBuffer* base = uvoCreateImageBuffer(kUvoFormatRGBA, 4, 4, 32, 0);
    uvoFillImage(base, 0x80FF0000);
    UvoImageBuffer* blue = uvoCreateImageBuffer(kUvoFormatRGBA, 2, 2, 32, 0);
    uvoFillImage(blue, 0xFF0000FF);
    EMemoryFile file;
    file.Create(256);
    PSD::File psd;
    EXPECT_EQ(psd.Create(&file, base), 0);
    EXPECT_EQ(psd.AddLayer(base, "red", 0, 0, 0, 0x6E6F726D), 0);
    EXPECT_EQ(psd.AddLayer(blue, "blue", 1, 1, 0, 0x6E6F726D), 0);
    EXPECT_EQ(psd.Write(), 0);
    uvoDeleteImage(base);
    uvoDeleteImage(blue);
    return Contents(file);
}

// The fourth argument selects what is loaded. With -1 it is the stored merged picture, still red
// at (2, 2); with 0 the layers are composited into one image, blue at (2, 2) and red at (0, 0). A
// positive number is an upper limit on separately loaded layers, so 5 yields the two that exist.
TEST(UvoMediaLoaderPsdTest, LayerModes) {
    const Bytes document = TwoLayerDocument();
    {
        Memory in(document);
        UvoMediaLoader loader;
        ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, -1, 0), 0);
        ASSERT_EQ(loader.GetImageCount(), 1u);
        EXPECT_EQ(uvoGetPixel(loader.record, 2, 2), 0x80FF0000u);
    }
    {
        Memory in(document);
        UvoMediaLoader loader;
        ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, 0, 0), 0);
        ASSERT_EQ(loader.GetImageCount(), 1u);
        EXPECT_EQ(loader.record->width, 4);
        EXPECT_EQ(uvoGetPixel(loader.record, 2, 2) & 0xFFFFFF, 0x0000FFu);
        EXPECT_NE(uvoGetPixel(loader.record, 0, 0) & 0xFF0000, 0u);
        EXPECT_EQ(uvoGetPixel(loader.record, 0, 0) & 0xFF, 0u);
    }
    for (int32_t mode : {1, 2, 5}) {
        Memory in(document);
        UvoMediaLoader loader;
        ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, mode, 0), 0);
        EXPECT_EQ(loader.GetImageCount(), mode == 1 ? 1u : 2u);
        EXPECT_EQ(loader.GetFrameCount(), loader.GetImageCount());
        for (uint32_t i = 0; i < loader.GetImageCount(); ++i) {
            // Each layer comes back on a canvas of the document's size, not in its own rectangle;
            // otherwise the blue square would be 2 x 2.
            EXPECT_EQ(loader.GetImage(i)->width, 4);
            EXPECT_EQ(loader.GetImage(i)->height, 4);
        }
        if (mode == 2) {
            // Pixel (0, 0) lies outside the blue square, which covers 1 to 2 in both directions,
            // so layer 1's canvas must have no colour there.
            EXPECT_EQ(uvoGetPixel(loader.GetImage(1), 0, 0) & 0xFFFFFF, 0u);
        }
    }
    {
        // A budget not above one canvas stops after the first.
        Memory in(document);
        UvoMediaLoader loader;
        ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, 2, 16), 0);
        EXPECT_EQ(loader.GetImageCount(), 1u);
    }
}

// Loads both layers as two images and writes them out again. The saver names layers by position
// counted from one, so the layer at index 1 is "Layer 2" and its earlier name "blue" is gone.
TEST(UvoMediaLoaderPsdTest, SavePSDWritesLayersForAlphaOrSeveralImages) {
    Memory in(TwoLayerDocument());
    UvoMediaLoader loader;
    ASSERT_EQ(loader.LoadPSD(&in.file, 0, 0, 2, 0), 0);
    EMemoryFile out;
    out.Create(256);
    ASSERT_EQ(loader.SavePSD(&out), 0);
    // Reading has to begin at the start of the document, so the position is moved back after the
    // save.
    out.Seek(0, kAxoSeekBegin);
    PSD::File again;
    ASSERT_EQ(again.Open(&out), 0);
    EXPECT_EQ(again.GetLayerCount(), 2u);
    PSDLayerInfo info;
    ASSERT_EQ(again.GetLayerInfo(&info, 1), 0);
    EXPECT_EQ(std::string(info.name.GetText()), "Layer 2");
}

TEST(UvoMediaLoaderFileTest, LoadFromFileObjectTriesEachReaderFromTheStart) {
    Bytes bytes = {9, 9, 9};  // a prefix the readers skip by the position
    const Bytes bmp = Bmp(3, 2, 24, {});
    bytes.insert(bytes.end(), bmp.begin(), bmp.end());
    Memory in(bytes);
    // The readers must return to position 3 after a failed try, not to 0, where the three prefix
    // bytes would hide the BMP signature.
    in.file.Seek(3, kAxoSeekBegin);
    UvoMediaLoader loader;
    // The BMP reader sees the file from the remembered position, after the
    // OZA reader failed on it.
    ASSERT_EQ(loader.LoadFromFileObject(&in.file, 0, 0), 0);
    EXPECT_EQ(loader.record->width, 3);

    // Uses the same loader again, so a second load has to replace the first picture: the width
    // goes from 3 to 4.
    Memory psd(TwoLayerDocument());
    ASSERT_EQ(loader.LoadFromFileObject(&psd.file, 0, 0), 0);
    EXPECT_EQ(loader.record->width, 4);

    Memory junk(Bytes(100, 0x55));
    EXPECT_NE(loader.LoadFromFileObject(&junk.file, 0, 0), 0);
}

// Gives each test its own folder under /tmp and removes it afterwards. rmdir works on an empty
// folder only, so files that a test creates without Put have to be added to written_ by hand.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/pel_loader_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        for (const std::string& path : written_) std::remove(path.c_str());
        rmdir(folder_.c_str());
    }
    std::string Put(const char* name, const Bytes& bytes) {
        const std::string path = folder_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        written_.push_back(path);
        return path;
    }
    std::string folder_;
    std::vector<std::string> written_;
};

TEST_F(TempFolder, LoadFileDispatchesByExtension) {
    UvoMediaLoader loader;
    // Extensions in upper or mixed case have to load too. The temporary path string lives until
    // the whole call has finished, so passing its c_str() is valid.
    ASSERT_EQ(loader.LoadFile(Put("UPPER.BMP", Bmp(5, 2, 24, {})).c_str(), 0, 0, 1, 0), 0);
    EXPECT_EQ(loader.record->width, 5);
    ASSERT_EQ(loader.LoadFile(Put("doc.Psd", TwoLayerDocument()).c_str(), 0, 0, 1, 0), 0);
    EXPECT_EQ(loader.GetImageCount(), 1u);
    EXPECT_EQ(loader.record->width, 4);

    // An OZA image named .bmp is read by the fall-back after the BMP reader
    // refuses it; 0x4000000 relabels its 32-bit RGB frames.
    UvoImageBuffer* picture = uvoCreateImageBuffer(kUvoFormatRGB, 3, 3, 32, 0);
    uvoFillImage(picture, 0x00123456);
    UvoImage holder;
    holder.Attach(picture);
    EMemoryFile oza;
    oza.Create(256);
    ASSERT_EQ(holder.SaveAsOZA(&oza, 0, 0, nullptr), 0);
    // The holder gives up the picture before it is deleted, so it does not refer to freed memory
    // when it goes out of scope.
    holder.Release();
    uvoDeleteImage(picture);
    const std::string ozaPath = Put("picture.bmp", Contents(oza));
    ASSERT_EQ(loader.LoadFile(ozaPath.c_str(), 0, 0, 1, 0), 0);
    EXPECT_EQ(loader.record->format, kUvoFormatRGB);
    EXPECT_EQ(uvoGetPixel(loader.record, 1, 1) & 0xFFFFFF, 0x123456u);
    ASSERT_EQ(loader.LoadFile(ozaPath.c_str(), UvoMediaLoader::kRelabelAlpha, 0, 1, 0), 0);
    EXPECT_EQ(loader.record->format, kUvoFormatRGB);

    EXPECT_NE(loader.LoadFile((folder_ + "/missing.bmp").c_str(), 0, 0, 1, 0), 0);
}

}  // namespace

namespace {

class AviLoaderTest : public TempFolder {
protected:
    // An animation of `count` 4 x 3 32-bit frames, each filled with its index.
    void Frames(UvoMediaLoader& loader, uint32_t count, uint32_t totalTime) {
        for (uint32_t i = 0; i < count; ++i) {
            UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 4, 3, 32, 0);
            uvoReverseImageRows(image);
            uvoFillImage(image, 0x00010101u * (i + 1));
            uvoSetPixel(image, 0, 0, 0x00FF0000u);
            ASSERT_TRUE(loader.AddImage(image));
            loader.frameTable.InsertAt(loader.frameTable.GetLength(), reinterpret_cast<void*>(uintptr_t(i)));
        }
        loader.totalTime = totalTime;
        loader.SetCurrentFrame(0);
    }
};

// A limit or budget of 0 means none. A limit of 1 cuts the number of images but not the total
// time, which stays 300 for the whole movie.
TEST_F(AviLoaderTest, SavedFramesReadBackWithLimitAndBudget) {
    UvoMediaLoader source;
    Frames(source, 3, 300);
    const std::string path = folder_ + "/movie.AVI";
    written_.push_back(path);
    ASSERT_EQ(source.SaveAVI(path.c_str()), 0);

    UvoMediaLoader all;
    ASSERT_EQ(all.LoadFile(path.c_str(), 0, 0, 0, 0), 0);
    ASSERT_EQ(all.GetImageCount(), 3u);
    EXPECT_EQ(all.totalTime, 300u);
    EXPECT_LT(all.record->stride, 0);
    EXPECT_EQ(uvoGetPixel(all.record, 0, 0) & 0xFFFFFF, 0xFF0000u);  // the top row stays on top
    EXPECT_EQ(uvoGetPixel(all.GetImage(2), 3, 2) & 0xFFFFFF, 0x030303u);

    UvoMediaLoader limited;
    ASSERT_EQ(limited.LoadAVI(path.c_str(), 0, 0, 1, 0), 0);
    EXPECT_EQ(limited.GetImageCount(), 1u);
    EXPECT_EQ(limited.totalTime, 300u);

    UvoMediaLoader budget;
    // The budget is compared after a frame has been loaded, so one frame arrives however small it
    // is. A frame takes 4 * 3 * 4 = 48 bytes: 10 is used up by the first frame, while 95 is not
    // reached at 48 but is at 96, which gives two.
    ASSERT_EQ(budget.LoadAVI(path.c_str(), 0, 0, 0, 10), 0);
    EXPECT_EQ(budget.GetImageCount(), 1u);
    UvoMediaLoader two;
    ASSERT_EQ(two.LoadAVI(path.c_str(), 0, 0, 0, 4 * 3 * 4 * 2 - 1), 0);
    EXPECT_EQ(two.GetImageCount(), 2u);
}

TEST_F(AviLoaderTest, OnlyFramesOfTheCurrentSizeAreSavedAndNoTimeGives66ms) {
    UvoMediaLoader source;
    Frames(source, 2, 0);
    UvoImageBuffer* other = uvoCreateImageBuffer(kUvoFormatRGB, 2, 2, 32, 0);
    ASSERT_TRUE(source.AddImage(other));
    // The 2 x 2 picture is image 2 and goes in at frame position 1, so the table reads 0, 2, 1.
    // Its pixels are left unset, since a size other than the current frame's keeps them out of the
    // movie.
    source.frameTable.InsertAt(1, reinterpret_cast<void*>(uintptr_t(2)));  // frames: 0, other, 1
    const std::string path = folder_ + "/mixed.avi";
    written_.push_back(path);
    ASSERT_EQ(source.SaveAVI(path.c_str()), 0);
    UvoMediaLoader back;
    ASSERT_EQ(back.LoadAVI(path.c_str(), 0, 0, 0, 0), 0);
    ASSERT_EQ(back.GetImageCount(), 3u);
    // With no total time, each of the three frames counts 66 ms, 198 in all; the frame that was
    // skipped still takes its place in the timing.
    EXPECT_EQ(back.totalTime, 3u * 66);
    // The skipped frame's sample stays empty: a black picture of the size.
    EXPECT_EQ(back.GetImage(1)->width, 4);
    EXPECT_EQ(uvoGetPixel(back.GetImage(1), 1, 1) & 0xFFFFFF, 0u);
    // The third sample is the source's image 1, filled with 2. Pixel (1, 1) is read because (0, 0)
    // carries the red mark.
    EXPECT_EQ(uvoGetPixel(back.GetImage(2), 1, 1) & 0xFFFFFF, 0x020202u);

    UvoMediaLoader none;
    EXPECT_EQ(none.SaveAVI((folder_ + "/empty.avi").c_str()), 1);
    // Recorded although the save fails, so that a file left behind cannot keep the folder from
    // being removed; removing a path that does not exist does no harm.
    written_.push_back(folder_ + "/empty.avi");
    EXPECT_EQ(none.LoadAVI((folder_ + "/missing.avi").c_str(), 0, 0, 0, 0), 1);
}

}  // namespace
