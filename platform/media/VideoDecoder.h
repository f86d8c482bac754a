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

// Decodes one video stream of `data`: the stream the container numbers
// `stream` (0 for its first stream of any kind), or with -1 its first video
// stream. Stops with what it has once the frames would pass `maxBytes` or
// the frame size passes `maxPixels`; false when nothing was decoded.
bool DecodeVideo(const uint8_t* data, size_t size, uint64_t maxBytes, uint64_t maxPixels, DecodedVideo& out,
                 int32_t stream = -1);

}  // namespace plat::media
