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

// Encoders write one frame; false on failure.
bool EncodePng(const Frame& frame, Bytes& out);
bool EncodeJpeg(const Frame& frame, Bytes& out);
bool EncodeTiff(const Frame& frame, Bytes& out);
bool EncodeBmp(const Frame& frame, Bytes& out);

// Library messages go to the debug sink.
void CodecMessage(const char* library, const char* text);

}  // namespace plat::image
