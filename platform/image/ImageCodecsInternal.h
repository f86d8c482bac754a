// What the codecs share inside the image service: decoded frames and the
// decoders and encoders of each file format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/ImageCodecs.h"

namespace plat::image {

// The largest picture a decoder makes: what an engine image buffer accepts.
constexpr uint64_t kMaxPixels = (1u << 29) / 4;
bool AcceptedSize(uint64_t width, uint64_t height);

// One decoded frame: 32-bit 0xAARRGGBB pixels, or 8-bit indexes into an
// ARGB palette.
struct Frame {
    uint32_t width = 0, height = 0;
    uint32_t pixelFormat = kPixel32ARGB;
    std::vector<uint32_t> argb;
    std::vector<uint8_t> indexes;
    std::vector<uint32_t> palette;
    uint32_t paletteFlags = 0;
    uint32_t delayMs = 0;  // how long an animation shows the frame
    bool Indexed() const { return (pixelFormat & kPixelIndexed) != 0; }
};

using Bytes = std::vector<uint8_t>;

// Decoders append frames; false for data they cannot read.
bool DecodePng(const uint8_t* data, size_t size, std::vector<Frame>& frames);
bool DecodeJpeg(const uint8_t* data, size_t size, std::vector<Frame>& frames, uint32_t scaleDenominator);
bool DecodeTiff(const uint8_t* data, size_t size, std::vector<Frame>& frames);
bool DecodeBmp(const uint8_t* data, size_t size, std::vector<Frame>& frames);
// A DIB as an icon holds it: information header, palette, colour rows and
// the AND mask (the header's height counts both).
bool DecodeIconDib(const uint8_t* data, size_t size, std::vector<Frame>& frames);
bool DecodeIcon(const uint8_t* data, size_t size, std::vector<Frame>& frames);
// Every frame of an animation, composited onto the logical screen.
bool DecodeGif(const uint8_t* data, size_t size, std::vector<Frame>& frames);

// Encoders write one frame; false on failure.
bool EncodePng(const Frame& frame, Bytes& out);
bool EncodeJpeg(const Frame& frame, Bytes& out);
bool EncodeTiff(const Frame& frame, Bytes& out);
bool EncodeBmp(const Frame& frame, Bytes& out);
bool EncodeGif(const Frame& frame, Bytes& out);

// Walks run-length DIB data (RLE8, or RLE4 when `four`), calling
// put(x, y, index) for every pixel it sets; y counts stored rows (bottom-up
// for a bottom-up DIB). Deltas skip pixels; the end-of-picture code or the
// end of the data stops it.
template <class Put>
void WalkRle(const uint8_t* data, size_t size, bool four, uint32_t width, uint32_t height, Put put) {
    uint32_t x = 0, y = 0;
    size_t i = 0;
    auto one = [&](uint32_t value) {
        if (x < width && y < height) put(x, y, value);
        ++x;
    };
    while (i + 1 < size && y < height) {
        const uint8_t count = data[i], value = data[i + 1];
        i += 2;
        if (count) {
            for (uint32_t k = 0; k < count; ++k) one(four ? (k & 1 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 1 >= size) break;
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {
            const size_t bytes = four ? (value + 1u) / 2 : value;
            if (i + bytes > size) break;
            for (uint32_t k = 0; k < value; ++k)
                one(four ? (k & 1 ? data[i + k / 2] & 15 : data[i + k / 2] >> 4) : data[i + k]);
            i += (bytes + 1) & ~size_t{1};
        }
    }
}

// Library messages go to the debug sink.
void CodecMessage(const char* library, const char* text);

}  // namespace plat::image
