// PNG through libpng's simplified interface, which keeps the library's long
// jumps inside libpng.
#include <png.h>

#include <cstring>

#include "platform/image/ImageCodecsInternal.h"

namespace plat::image {

// Converts between PNG bytes and frames, keeping palette and opaque grey pictures as 8-bit indexes
// and others as 32-bit pixels. Decoding reads the header, checks the size, then picks the output
// format from what the file holds. Encoding makes the matching choice from the frame's format and
// palette flags, measures the result and then writes it. The BGRA byte order matches 0xAARRGGBB
// words on a little-endian machine, so 32-bit pixels pass without conversion.
bool DecodePng(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        CodecMessage("libpng", image.message);
        return false;
    }
    if (!AcceptedSize(image.width, image.height)) {
        png_image_free(&image);
        return false;
    }
    Frame frame;
    frame.width = image.width;
    frame.height = image.height;
    // These flags describe the file, and must be read before image.format is overwritten with the
    // layout wanted from the library.
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool mapped = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    bool ok;
    if (mapped || (!colour && !alpha)) {
        // Palette and grey pictures stay indexed.
        image.format = PNG_FORMAT_BGRA | PNG_FORMAT_FLAG_COLORMAP;
        // Sized from the entry count that the header read left in image; finish_read then sets the
        // number really used, which bounds the loop below.
        std::vector<uint8_t> map(PNG_IMAGE_COLORMAP_SIZE(image));
        frame.indexes.resize(size_t(image.width) * image.height);
        // A row stride of 0 means tightly packed rows, which is how the index buffer was sized.
        ok = png_image_finish_read(&image, nullptr, frame.indexes.data(), 0, map.data()) != 0;
        frame.pixelFormat = kPixel8Indexed;
        bool grey = !colour, anyAlpha = false;
        for (uint32_t i = 0; i < image.colormap_entries; ++i) {
            const uint8_t* e = &map[size_t(i) * 4];
            frame.palette.push_back(uint32_t{e[3]} << 24 | uint32_t{e[2]} << 16 | e[1] << 8 | e[0]);
            anyAlpha = anyAlpha || e[3] != 255;
        }
        // The grey flag needs 256 opaque entries where entry i is the grey level i, as 5 is
        // 0x050505. An index then equals its brightness.
        if (grey && !anyAlpha && frame.palette.size() == 256)
            for (uint32_t i = 0; i < 256 && grey; ++i) grey = (frame.palette[i] & 0xFFFFFF) == i * 0x010101u;
        else
            grey = false;
        frame.paletteFlags = anyAlpha ? uint32_t{kPaletteHasAlpha} : grey ? uint32_t{kPaletteGrey} : 0u;
    } else {
        image.format = PNG_FORMAT_BGRA;
        frame.argb.resize(size_t(image.width) * image.height);
        ok = png_image_finish_read(&image, nullptr, frame.argb.data(), 0, nullptr) != 0;
        // The library fills alpha with 255 when the file has none, so the pixels are valid ARGB in
        // either case.
        frame.pixelFormat = alpha ? kPixel32ARGB : kPixel32RGB;
    }
    if (!ok) {
        CodecMessage("libpng", image.message);
        png_image_free(&image);
        return false;
    }
    png_image_free(&image);
    frames.push_back(std::move(frame));
    return true;
}

bool EncodePng(const Frame& frame, Bytes& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = frame.width;
    image.height = frame.height;
    // Declared outside the branches because pixels may point into bgr, and map is used by both
    // write calls.
    std::vector<uint8_t> map, bgr;
    const void* pixels;
    bool greyRamp = frame.Indexed() && (frame.paletteFlags & kPaletteGrey) && frame.palette.size() == 256;
    // The flag alone is not enough: a grey picture stores no palette, so a differing entry would
    // change the colours.
    for (uint32_t i = 0; greyRamp && i < 256; ++i) greyRamp = (frame.palette[i] & 0xFFFFFF) == i * 0x010101u;
    if (greyRamp) {
        // A grey ramp is written as a grey picture.
        image.format = PNG_FORMAT_GRAY;
        pixels = frame.indexes.data();
    } else if (frame.Indexed()) {
        image.format = PNG_FORMAT_BGRA | PNG_FORMAT_FLAG_COLORMAP;
        image.colormap_entries = static_cast<uint32_t>(frame.palette.size());
        for (uint32_t e : frame.palette)
            map.insert(map.end(), {uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16), uint8_t(e >> 24)});
        pixels = frame.indexes.data();
    } else if (!(frame.pixelFormat & kPixelAlpha)) {
        image.format = PNG_FORMAT_BGR;
        // Alpha is left out, with three bytes a pixel: 0xFF123456 becomes 0x56, 0x34, 0x12.
        bgr.reserve(frame.argb.size() * 3);
        for (uint32_t p : frame.argb) bgr.insert(bgr.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
        pixels = bgr.data();
    } else {
        image.format = PNG_FORMAT_BGRA;
        pixels = frame.argb.data();
    }
    png_alloc_size_t size = 0;
    // This macro takes size by name and runs the encoder without an output buffer, just to learn
    // the length.
    if (!png_image_write_get_memory_size(image, size, 0, pixels, 0, map.empty() ? nullptr : map.data())) {
        CodecMessage("libpng", image.message);
        return false;
    }
    out.resize(size);
    // On entry size is the room in out, on return the bytes written, so out is trimmed to it
    // afterwards.
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0,
                                   map.empty() ? nullptr : map.data())) {
        CodecMessage("libpng", image.message);
        return false;
    }
    out.resize(size);
    return true;
}

}  // namespace plat::image
