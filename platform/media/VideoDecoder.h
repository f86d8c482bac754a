// The media graph's video decoding: a container held in memory goes through
// "decodebin" and comes out of an app sink as 32-bit frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::media {

struct DecodedVideo {
    uint32_t width = 0, height = 0;
    // Each frame is width x height pixels 0xXXRRGGBB, rows top-down.
    std::vector<std::vector<uint32_t>> frames;
};

// True when the media graph starts and has the elements decoding needs.
bool VideoDecodingAvailable();

// Decodes the first video stream of `data`. Stops with what it has once
// the frames would pass `maxBytes` or the frame size passes `maxPixels`;
// false when nothing was decoded.
bool DecodeVideo(const uint8_t* data, size_t size, uint64_t maxBytes, uint64_t maxPixels, DecodedVideo& out);

}  // namespace plat::media
