/*
 * Builds small device-independent bitmaps by hand, passes them to EWin32IconFile and compares the
 * file it writes byte for byte. The images are added first and WriteFile then lays out a 6-byte
 * header, one 16-byte entry per image and the image data. The cases cover entries derived from the
 * bitmap header, entries given by the caller, and the two ways in which writing fails.
 */
#include "graphics/loader/EWin32IconFile.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/loader/tests/LoaderTestSupport.h"

namespace {

using loader_test::Bytes;
using loader_test::Contents;

// Sets only the header size, dimensions, plane count and depth, little-endian; the rest is zero.
// The height is twice the picture's, as icon data counts colour and mask rows together.
Bytes Dib(int32_t width, int32_t height, uint16_t bits, size_t size) {
    Bytes b(size, 0);
    b[0] = 40;
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = uint8_t(uint32_t(width) >> (8 * i));
        b[8 + i] = uint8_t(uint32_t(height) >> (8 * i));
    }
    b[12] = 1;
    b[14] = uint8_t(bits);
    b[15] = uint8_t(bits >> 8);
    return b;
}

// The top byte is widened before its shift, so that a value of 0x80 or more does not run into the
// sign of an int.
uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(EWin32IconFileTest, DerivesEntriesAndWritesOffsets) {
    // A stored height of 64 is a picture of 32, 4 bits give 16 colours, and 256 does not fit a
    // byte and is written as 0.
    struct Case {
        int32_t width, height;
        uint16_t bits;
        uint8_t entryWidth, entryHeight, colours;
    } cases[] = {
        {32, 64, 32, 32, 32, 0},
        {32, 64, 4, 32, 32, 16},
        {256, 512, 32, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EWin32IconFile icon;
        const Bytes first = Dib(c.width, c.height, c.bits, 60);
        const Bytes second = Dib(16, 32, 8, 44);
        ASSERT_EQ(icon.AddImage(first.data(), uint32_t(first.size()), nullptr), 0);
        ASSERT_EQ(icon.AddImage(second.data(), uint32_t(second.size()), nullptr), 0);
        EMemoryFile file;
        file.Create(64);
        ASSERT_EQ(icon.WriteFile(&file, 1), 0);
        const Bytes out = Contents(file);
        ASSERT_EQ(out.size(), 6u + 32 + 60 + 44);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{0, 0, 1, 0, 2, 0}));
        EXPECT_EQ(out[6], c.entryWidth);
        EXPECT_EQ(out[7], c.entryHeight);
        EXPECT_EQ(out[8], c.colours);
        EXPECT_EQ(Le32(out, 6 + 8), 60u);
        // The data begins after the header and two entries, 6 + 2 * 16 = 38; the second image
        // follows the 60 bytes of the first, at 98.
        EXPECT_EQ(Le32(out, 6 + 12), 38u);
        EXPECT_EQ(Le32(out, 22 + 12), 38u + 60);
        EXPECT_EQ(Bytes(out.begin() + 38, out.begin() + 98), first);
        EXPECT_EQ(Bytes(out.begin() + 98, out.end()), second);
    }
}

TEST(EWin32IconFileTest, GivenEntryIsCopiedAndCursorTypeWritten) {
    EWin32IconFile icon;
    EWin32IconFile::Entry entry{};
    entry[0] = 7;
    entry[4] = 3;  // a cursor's hot spot x
    const Bytes data = Dib(8, 16, 1, 48);
    icon.AddImage(data.data(), uint32_t(data.size()), &entry);
    EMemoryFile file;
    file.Create(64);
    ASSERT_EQ(icon.WriteFile(&file, 2), 0);
    const Bytes out = Contents(file);
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(out[6], 7);
    EXPECT_EQ(out[10], 3);
    // The size in the entry comes from the data even when the caller supplies the entry.
    EXPECT_EQ(Le32(out, 6 + 8), 48u);
}

TEST(EWin32IconFileTest, NothingToWrite) {
    EWin32IconFile icon;
    EMemoryFile file;
    file.Create(16);
    EXPECT_TRUE(AxoErrorIsText(icon.WriteFile(&file, 1)));
    EXPECT_EQ(file.GetLength(), 0u);
    // A file that takes nothing gives the header's message.
    const Bytes data = Dib(8, 16, 1, 48);
    icon.AddImage(data.data(), uint32_t(data.size()), nullptr);
    const uint8_t none = 0;
    EMemoryFile readOnly;
    readOnly.Attach(static_cast<const void*>(&none), 1);
    EXPECT_TRUE(AxoErrorIsText(icon.WriteFile(&readOnly, 1)));
}

}  // namespace
