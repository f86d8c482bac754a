// Generated pictures and measures for the lossy encoder, motion analysis
// and writer tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "media/image/OZAVEDecoder.h"
#include "media/image/OZAVEEncoder.h"
#include "media/image/tests/ImageTestSupport.h"
#include "media/image/tests/LossyFrameBuilder.h"

namespace image_test {

enum class Scene { kSmooth, kPhoto, kArtwork, kNoise, kTexture };

inline const char* SceneName(Scene s) {
    switch (s) {
        case Scene::kSmooth:
            return "smooth";
        case Scene::kPhoto:
            return "photo";
        case Scene::kArtwork:
            return "artwork";
        case Scene::kTexture:
            return "texture";
        default:
            return "noise";
    }
}

// Smooth noise without period: lattice values, cosine-interpolated.
inline double ValueNoise(double u, double v, uint32_t c) {
    auto lattice = [&](int64_t x, int64_t y) {
        uint64_t h = static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                     static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                     (c + 1) * 0x165667B19E3779F9ull;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return 30.0 + static_cast<double>(h % 196);
    };
    const double fx = std::floor(u), fy = std::floor(v);
    const int64_t x = static_cast<int64_t>(fx), y = static_cast<int64_t>(fy);
    const double tx = (1 - std::cos((u - fx) * 3.14159265358979)) / 2;
    const double ty = (1 - std::cos((v - fy) * 3.14159265358979)) / 2;
    const double top = lattice(x, y) * (1 - tx) + lattice(x + 1, y) * tx;
    const double bottom = lattice(x, y + 1) * (1 - tx) + lattice(x + 1, y + 1) * tx;
    return top * (1 - ty) + bottom * ty;
}

// Paints `scene` into a 24- or 32-bit picture; the fourth byte of 32-bit
// pictures is an alpha ramp. `shift` moves the content right by that many
// pixels (the content at x is what was at x - shift), so motion tests can
// move a scene by a known amount.
inline void Paint(const Image& image, Scene scene, uint32_t seed = 1, double shiftX = 0,
                  double shiftY = 0) {
    std::mt19937 rng(seed);
    const uint32_t bpp = image->bitsPerPixel / 8;
    for (int32_t y = 0; y < image->height; y++)
        for (int32_t x = 0; x < image->width; x++) {
            uint8_t* p = image.At(x, y);
            const double u = x - shiftX, v = y - shiftY;
            for (uint32_t c = 0; c < 3; c++) {
                double value = 0;
                switch (scene) {
                    case Scene::kSmooth:
                        value = 128 + 60 * std::sin(u / 23.0 + c) + 40 * std::cos(v / 17.0 - c);
                        break;
                    case Scene::kPhoto:
                        value = 120 + 50 * std::sin(u / 9.0 + c) * std::cos(v / 13.0) +
                                30 * std::sin((u + v) / 5.0 + 2 * c) + int(rng() % 9) - 4;
                        break;
                    case Scene::kArtwork: {
                        const int cell =
                            (int(std::floor(u / 12)) + 2 * int(std::floor(v / 10))) & 3;
                        static const uint8_t kColours[4][3] = {
                            {250, 250, 250}, {30, 40, 200}, {20, 180, 60}, {200, 50, 40}};
                        value = kColours[cell][c];
                        break;
                    }
                    case Scene::kTexture:
                        value = ValueNoise(u / 5, v / 5, c);
                        break;
                    case Scene::kNoise:
                        value = rng() & 255;
                        break;
                }
                p[c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
            if (bpp == 4)
                p[3] = static_cast<uint8_t>((x * 255) / (image->width > 1 ? image->width - 1 : 1));
        }
}

// PSNR of one byte channel of two pictures of equal size.
inline double ChannelPsnr(const UvoImageBuffer& a, const UvoImageBuffer& b, uint32_t c) {
    const uint32_t ap = a.bitsPerPixel / 8, bp = b.bitsPerPixel / 8;
    double sum = 0;
    uint64_t n = 0;
    for (int32_t y = 0; y < a.height; y++)
        for (int32_t x = 0; x < a.width; x++, n++) {
            const double d = double(a.Row(y)[x * ap + c]) - b.Row(y)[x * bp + c];
            sum += d * d;
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// PSNR of the luma (Rec. 601 weights) of two pictures.
inline double LumaPsnr(const UvoImageBuffer& a, const UvoImageBuffer& b) {
    const uint32_t ap = a.bitsPerPixel / 8, bp = b.bitsPerPixel / 8;
    double sum = 0;
    uint64_t n = 0;
    for (int32_t y = 0; y < a.height; y++)
        for (int32_t x = 0; x < a.width; x++, n++) {
            const uint8_t* p = a.Row(y) + x * ap;
            const uint8_t* q = b.Row(y) + x * bp;
            const double la = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
            const double lb = 0.114 * q[0] + 0.587 * q[1] + 0.299 * q[2];
            sum += (la - lb) * (la - lb);
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / sum);
}

// The information of a lossy image as the encoder takes it (gamma code).
inline OZAImageInfo LossyImageInfo(uint32_t transformation, uint32_t width, int32_t height,
                                   bool alpha = false, uint32_t sampling = 0x00040404) {
    return LossyInfo(transformation, width, height, alpha, sampling, kOZAGammaCode);
}

// Codes `image` as one lossy frame.
inline std::vector<uint8_t> EncodeFrame(OZAVEEncoder& encoder, const UvoImageBuffer& image,
                                        uint32_t flags = 0) {
    return Encoded([&](OZAVEEncodeContext& c) { return encoder.EncodeImage(image, c, flags); });
}

// Decodes one lossy frame into `out` (references for a difference frame).
inline uint32_t DecodeFrame(const OZAImageInfo& info, const std::vector<uint8_t>& bytes,
                            const UvoImageBuffer& out, uint32_t flags = 0,
                            const UvoImageBuffer* first = nullptr,
                            const UvoImageBuffer* second = nullptr) {
    OZAVEDecoder decoder;
    if (decoder.Initialize(info)) return 1;
    decoder.SetReferenceFrames(first, second);
    UvoImageBuffer view = out;
    return Decoded(bytes,
                   [&](OZAVEDecodeContext& c) { return decoder.DecodeImage(view, c, flags); });
}

}  // namespace image_test
