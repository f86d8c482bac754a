// Small GIF files written with giflib, for the codec and loader tests.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace gif_test {

using Bytes = std::vector<uint8_t>;

// One image of an animation as giflib writes it.
struct Image {
    int left, top, width, height;
    std::vector<uint8_t> indexes;
    int delay = 0;  // hundredths of a second
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
    bool interlace = false;
};

inline int Append(GifFileType* gif, const GifByteType* data, int bytes) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + bytes);
    return bytes;
}

// Colours: 0 black, 1 red, 2 green, 3 blue.
inline Bytes MakeGif(int width, int height, const std::vector<Image>& images) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 2, 0, map), GIF_OK);
    for (const Image& im : images) {
        GraphicsControlBlock control{im.disposal, false, im.delay, im.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
        EXPECT_EQ(EGifPutImageDesc(gif, im.left, im.top, im.width, im.height, im.interlace, nullptr), GIF_OK);
        // Interlaced images are written pass by pass.
        std::vector<int> order;
        if (im.interlace) {
            static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int row = kStart[pass]; row < im.height; row += kStep[pass]) order.push_back(row);
        } else {
            for (int row = 0; row < im.height; ++row) order.push_back(row);
        }
        for (int row : order) {
            std::vector<GifPixelType> line(im.indexes.begin() + row * im.width,
                                           im.indexes.begin() + (row + 1) * im.width);
            EXPECT_EQ(EGifPutLine(gif, line.data(), im.width), GIF_OK);
        }
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(map);
    return out;
}

// Three frames of 4 × 4 with delays of 10, 20 and 30 hundredths.
inline Bytes ThreeFrames() {
    return MakeGif(4, 4, {
        {0, 0, 4, 4, std::vector<uint8_t>(16, 1), 10},
        // Index 0 is transparent: the red shows through at (1,1).
        {1, 1, 2, 2, {0, 2, 2, 2}, 20, DISPOSE_BACKGROUND, 0},
        {0, 0, 1, 1, {3}, 30},
    });
}

}  // namespace gif_test
