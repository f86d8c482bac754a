// Runs pel-png2oza on PNG files written here and reads its output back with
// the engine's own OZA reader.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/image/UvoAnimation.h"

namespace {

// Tests the converter as a separate process: each test writes small PNG files into its own
// temporary directory, starts the tool through the shell and checks its exit code. Good output
// goes from Read into an EMemoryFile and on to UvoAnimation, whose pictures PixelAt turns back
// into 0xAARRGGBB values for comparison. Failing runs are judged by exit code and by the absence
// of output bytes. SetUp must have set dir_ before a helper builds a path, and TearDown removes
// the directory with all it holds.
class Png2OzaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/pel-png2oza-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A PNG of w x h straight-alpha RGBA pixels 0xAARRGGBB.
    std::string Png(const char* name, uint32_t w, uint32_t h, const std::vector<uint32_t>& argb,
                    bool alpha) {
        // libpng takes the bytes as R, G, B, A in memory: 0x80112233 becomes 11 22 33 80. Without
        // alpha the top byte is dropped and a pixel takes three bytes.
        std::vector<uint8_t> bytes;
        for (uint32_t v : argb) {
            bytes.push_back(uint8_t(v >> 16));
            bytes.push_back(uint8_t(v >> 8));
            bytes.push_back(uint8_t(v));
            if (alpha) bytes.push_back(uint8_t(v >> 24));
        }
        png_image image;
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        const std::string path = dir_ + "/" + name;
        // The row stride of 0 tells libpng that rows are packed without padding, which is how the
        // loop above laid them out.
        EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr));
        return path;
    }
    int Run(const std::vector<std::string>& args) {
        std::string cmd = PEL_PNG2OZA;
        // Single quotes keep a path with spaces as one shell word; an argument must not contain a
        // single quote itself.
        for (const std::string& a : args) cmd += " '" + a + "'";
        cmd += " 2>/dev/null";
        const int status = system(cmd.c_str());
        // Gives -1 when the command did not end by a normal exit, which matches none of the codes
        // the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A file that cannot be opened reads as empty, just like one of zero length; the bad-input
    // test relies on this.
    std::vector<uint8_t> Read(const std::string& path) {
        std::vector<uint8_t> out;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) return out;
        // An int keeps the byte 0xFF distinct from EOF.
        int c;
        while ((c = fgetc(f)) != EOF) out.push_back(uint8_t(c));
        fclose(f);
        return out;
    }
    std::string dir_;
};

// Rows hold blue first, so the bytes 30 20 10 FF give 0xFF102030. A 24-bit picture leaves the top
// byte 0.
uint32_t PixelAt(const UvoImageBuffer* r, int x, int y) {
    const uint8_t* p = r->Row(y) + x * (r->bitsPerPixel / 8);
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    if (r->bitsPerPixel == 32) v |= uint32_t(p[3]) << 24;
    return v;
}

TEST_F(Png2OzaTest, AStillPictureKeepsItsPixelsPremultiplied) {
    struct Case { bool alpha; std::vector<uint32_t> in, expected; };
    // Expected colours are scaled by alpha: in 0x8000FF00 green becomes 255 * 128 / 255 = 128,
    // giving 0x80008000, and a fully transparent white becomes 0.
    const Case cases[] = {
        {true, {0xFFFF0000, 0x8000FF00, 0x00FFFFFF, 0x400000FF, 0xFF102030, 0xC0FFFFFF},
         {0xFFFF0000, 0x80008000, 0x00000000, 0x40000040, 0xFF102030, 0xC0C0C0C0}},
        {false, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF123456, 0xFF000000, 0xFFFFFFFF},
         {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0x000000, 0xFFFFFF}},
    };
    for (const Case& c : cases) {
        const std::string png = Png("still.png", 3, 2, c.in, c.alpha);
        const std::string oza = dir_ + "/still.oza";
        ASSERT_EQ(Run({oza, png}), 0);
        std::vector<uint8_t> bytes = Read(oza);
        ASSERT_FALSE(bytes.empty());
        EMemoryFile file;
        ASSERT_EQ(file.Attach(static_cast<const void*>(bytes.data()), uint32_t(bytes.size())), 0);
        UvoAnimation a;
        ASSERT_EQ(a.Load(&file, nullptr, nullptr), 0);
        ASSERT_NE(a.record, nullptr);
        EXPECT_EQ(a.record->width, 3);
        EXPECT_EQ(a.record->height, 2);
        // A picture without transparency may be held as 32-bit once read.
        const uint32_t mask = c.alpha ? 0xFFFFFFFFu : 0xFFFFFFu;
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(PixelAt(a.record, i % 3, i / 3) & mask, c.expected[i]) << "pixel " << i;
        // The same input gives the same bytes.
        ASSERT_EQ(Run({dir_ + "/again.oza", png}), 0);
        EXPECT_EQ(Read(dir_ + "/again.oza"), bytes);
    }
}

TEST_F(Png2OzaTest, SeveralPicturesMakeAnAnimationWithRepeatsShared) {
    const std::string open = Png("open.png", 2, 2, {0xFF010203, 0xFF010203, 0xFF010203, 0xFF010203}, true);
    const std::string shut = Png("shut.png", 2, 2, {0x80000000, 0xFF0000FF, 0xFF0000FF, 0}, true);
    const std::string oza = dir_ + "/blink.oza";
    // One path given three times, then another: four frames that need only two stored images.
    ASSERT_EQ(Run({"-t", "2000", oza, open, open, open, shut}), 0);
    std::vector<uint8_t> bytes = Read(oza);
    EMemoryFile file;
    ASSERT_EQ(file.Attach(static_cast<const void*>(bytes.data()), uint32_t(bytes.size())), 0);
    UvoAnimation a;
    ASSERT_EQ(a.Load(&file, nullptr, nullptr), 0);
    EXPECT_EQ(a.GetImageCount(), 2u);
    ASSERT_EQ(a.GetFrameCount(), 4u);
    EXPECT_EQ(a.totalTime, 2000u);
    const uint32_t table[] = {0, 0, 0, 1};
    for (uint32_t f = 0; f < 4; f++) EXPECT_EQ(a.GetImageIndex(f), table[f]);
    EXPECT_EQ(PixelAt(a.GetImage(0), 1, 1), 0xFF010203u);
    // Opaque blue is unchanged by premultiplying, so the value equals the input.
    EXPECT_EQ(PixelAt(a.GetImage(1), 1, 0), 0xFF0000FFu);
}

TEST_F(Png2OzaTest, BadInputFailsWithoutOutput) {
    const std::string small = Png("small.png", 2, 2, {0, 0, 0, 0}, true);
    const std::string big = Png("big.png", 3, 2, {0, 0, 0, 0, 0, 0}, true);
    // The PNG signature is intact but no valid chunk follows, so checking the signature alone
    // would not reject this file.
    FILE* f = fopen((dir_ + "/junk.png").c_str(), "wb");
    fputs("\x89PNG\r\n\x1a\nnot really", f);
    fclose(f);
    struct Case { std::vector<std::string> args; int rc; };
    const std::string out = dir_ + "/out.oza";
    // Code 2 stands for a faulty command line, code 1 for input that is missing, undecodable or of
    // differing sizes (2x2 against 3x2).
    const Case cases[] = {
        {{out}, 2},
        {{"-t", "x", out, small}, 2},
        {{out, dir_ + "/missing.png"}, 1},
        {{out, dir_ + "/junk.png"}, 1},
        {{out, small, big}, 1},
    };
    // The cases share one output path, so a file left by one would also show up in those after it.
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), c.rc) << c.args.back();
        EXPECT_TRUE(Read(out).empty());
    }
}

}  // namespace
