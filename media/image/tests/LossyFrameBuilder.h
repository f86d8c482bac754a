// A writer of lossy OZA frames for the tests: every field of the frame is
// stated by the test (header bytes, tables, parameters, motion data and the
// coefficients of every block), so streams no encoder writes can be made. It
// can also code a picture by the plain forward transform with one uniform
// step, for quality checks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/coder/HuffmanTree.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/container/OZAFile.h"
#include "media/image/CosineTransforms.h"
#include "media/image/OZAVELossy.h"
#include "media/image/tests/ImageTestSupport.h"

namespace image_test {

inline OZAImageInfo LossyInfo(uint32_t transformation, uint32_t width, int32_t height,
                              bool alpha = false, uint32_t sampling = oza_lossy::kSampling444,
                              int32_t architecture = kOZAHuffmanCode) {
    OZAImageInfo info = {};
    info.version = kOZARecordVersion2;
    info.transformation = transformation;
    info.architecture = architecture;
    info.format = alpha ? kUvoFormatRGBA : kUvoFormatRGB;
    info.width = width;
    info.height = height;
    info.bitsPerPixel = alpha ? 32 : 24;
    info.sampling = sampling;
    info.blockingDegree = 3;
    return info;
}

class LossyFrame {
public:
    // A frame of `info` with header byte 2 = `byte2` (1: plain transform).
    explicit LossyFrame(const OZAImageInfo& info, uint8_t byte2 = 0) : info_(info) {
        header[2] = byte2;
        lapped_ = info.transformation == kOZALossyLappedCoding && byte2 != 1;
        const uint32_t h = static_cast<uint32_t>(info.height < 0 ? -info.height : info.height);
        pictureAcross = (info.width + 15) / 16;
        pictureDown = (h + 15) / 16;
        across = pictureAcross + (lapped_ ? 1 : 0);
        down = pictureDown + (lapped_ ? 1 : 0);
        const uint32_t channels = info.format == kUvoFormatRGBA ? 4 : 3;
        const bool full = info.sampling == oza_lossy::kSampling444;
        blocks = channels == 3 ? (full ? 12 : 6) : (full ? 16 : 10);
        parameters.assign(2 * across * down, 0);
        coefficients.assign(static_cast<size_t>(across) * down * blocks * 64, 0);
    }

    // Coefficient (row, column) of block b of coded macroblock (x, y).
    int8_t& At(uint32_t x, uint32_t y, uint32_t b, uint32_t row, uint32_t column) {
        return coefficients[((static_cast<size_t>(y) * across + x) * blocks + b) * 64 + row * 8 +
                            column];
    }
    void SetParameters(uint32_t x, uint32_t y, int8_t luminance, int8_t chrominance) {
        parameters[2 * (y * across + x)] = luminance;
        parameters[2 * (y * across + x) + 1] = chrominance;
    }
    // Motion data of the picture's macroblocks; vectors are given as they
    // apply and written as differences, as the stream holds them.
    void SetMotion(std::vector<int8_t> t, std::vector<int8_t> v) {
        header[1] |= 1;
        types = std::move(t);
        vectors = std::move(v);
    }

    uint32_t Write(OZAVEEncodeContext& c) const {
        c.OutNBits(uint32_t{header[0]} << 24 | uint32_t{header[1]} << 16 |
                       uint32_t{header[2]} << 8 | header[3],
                   32);
        c.OutNBits(0, 1);
        if (c.PrepareToEncodeHuffmanCode(0)) return 1;
        HuffmanTree tree;
        tree.Initialize();
        for (uint8_t q : quant) c.OutHuffmanCode(&tree, q);
        if (c.EncodeGammaCodeBytes(parameters.data(), static_cast<uint32_t>(parameters.size())) !=
            parameters.size())
            return 1;
        if (header[1] & 1) {
            std::vector<int8_t> coded = vectors;
            const uint32_t a = pictureAcross, d = pictureDown;
            for (uint32_t r = d; r-- > 0;)
                for (uint32_t x = a; x-- > 0;)
                    for (int k = 0; k < 4; k++) {
                        // Undo the left sum, then the sum from above.
                        int v = vectors[4 * (r * a + x) + k];
                        if (x > 0) v -= vectors[4 * (r * a + x - 1) + k];
                        if (r > 0) v -= vectors[4 * ((r - 1) * a + x) + k];
                        if (r > 0 && x > 0) v += vectors[4 * ((r - 1) * a + x - 1) + k];
                        coded[4 * (r * a + x) + k] = static_cast<int8_t>(v);
                    }
            if (c.EncodeGammaCodeBytes(types.data(), static_cast<uint32_t>(types.size())) !=
                    types.size() ||
                c.EncodeGammaCodeBytes(coded.data(), static_cast<uint32_t>(coded.size())) !=
                    coded.size())
                return 1;
        }
        const bool full = info_.sampling == oza_lossy::kSampling444;
        const bool alpha = info_.format == kUvoFormatRGBA;
        for (uint32_t y = 0; y < down; y++) {
            std::vector<int8_t> row(static_cast<size_t>(across) * blocks * 64);
            for (uint32_t x = 0; x < across; x++) {
                int8_t* s = &row[static_cast<size_t>(x) * blocks * 64];
                const int8_t* f =
                    &coefficients[(static_cast<size_t>(y) * across + x) * blocks * 64];
                for (uint32_t i = 0; i < 64; i++)
                    for (uint32_t b = 0; b < blocks; b++)
                        s[i * blocks + b] = f[b * 64 + oza_lossy::kZigZag[i]];
                if (dcPrediction && !lapped_) {
                    auto code = [&](uint32_t from) {
                        for (uint32_t b = from + 1; b < from + 4; b++)
                            s[b] = static_cast<int8_t>(static_cast<uint8_t>(s[b]) -
                                                       static_cast<uint8_t>(s[from]));
                    };
                    code(0);
                    if (full) {
                        code(4);
                        code(8);
                        if (alpha) code(12);
                    } else if (alpha) {
                        code(6);
                    }
                }
            }
            const uint32_t n = static_cast<uint32_t>(row.size());
            if (c.EncodeSymbolBytes(row.data(), n) != n) return 1;
        }
        return c.Finish();
    }

    std::vector<uint8_t> Bytes() const {
        return Encoded([&](OZAVEEncodeContext& c) { return Write(c); });
    }

    // Codes a 24- or 32-bit picture under the plain transform: colour
    // differences by the inverse of the decoder's conversion, then per block
    // the forward transform, a quarter of it (the inverse transform gives 16
    // times its input and takes a quarter back) and one step for every
    // coefficient. `step` is q + 1 of both tables at parameter 0; the
    // reached coefficients are clamped to a byte.
    void CodePicture(const UvoImageBuffer& picture, uint32_t step) {
        for (uint8_t& q : quant) q = static_cast<uint8_t>(step - 1);
        const bool full = info_.sampling == oza_lossy::kSampling444;
        const uint32_t bpp = picture.bitsPerPixel / 8;
        const int32_t w = picture.width, h = picture.height;
        auto sample = [&](int32_t x, int32_t y, int c) {
            x = x < w ? x : w - 1;
            y = y < h ? y : h - 1;
            return picture.Row(y)[x * bpp + c];
        };
        // Plane values of pixel (x, y): Y, U, V, A.
        auto yuva = [&](int32_t x, int32_t y, double out[4]) {
            const double b = sample(x, y, 0), g = sample(x, y, 1), r = sample(x, y, 2);
            out[0] = 0.125 * b + 0.583333 * g + 0.291667 * r;
            out[1] = (b - out[0]) / 1.75;
            out[2] = (r - out[0]) / 1.5;
            out[3] = bpp == 4 ? sample(x, y, 3) : 255;
        };
        for (uint32_t my = 0; my < down; my++)
            for (uint32_t mx = 0; mx < across; mx++) {
                // Blocks of this macroblock as 8x8 sample arrays.
                std::vector<std::vector<float>> input(blocks, std::vector<float>(64));
                for (uint32_t j = 0; j < 16; j++)
                    for (uint32_t i = 0; i < 16; i++) {
                        double v[4];
                        yuva(16 * mx + i, 16 * my + j, v);
                        const uint32_t quad = (j >> 3) * 2 + (i >> 3), at = (j & 7) * 8 + (i & 7);
                        input[quad][at] = static_cast<float>(v[0]);
                        if (full) {
                            input[4 + quad][at] = static_cast<float>(v[1]);
                            input[8 + quad][at] = static_cast<float>(v[2]);
                            if (blocks == 16) input[12 + quad][at] = static_cast<float>(v[3]);
                        } else {
                            // Half resolution: the mean of each 2x2 group.
                            const uint32_t half = (j >> 1) * 8 + (i >> 1);
                            input[4][half] += static_cast<float>(v[1] / 4);
                            input[5][half] += static_cast<float>(v[2] / 4);
                            if (blocks == 10) input[6 + quad][at] = static_cast<float>(v[3]);
                        }
                    }
                for (uint32_t b = 0; b < blocks; b++) {
                    float rows[64], out[64], x[8], work[8];
                    for (int r = 0; r < 8; r++) {
                        for (int k = 0; k < 8; k++) x[k] = input[b][r * 8 + k];
                        FastDCT(rows + r * 8, 1, x, work, 3);
                    }
                    for (int c = 0; c < 8; c++) {
                        for (int k = 0; k < 8; k++) x[k] = rows[k * 8 + c];
                        FastDCT(out + c, 8, x, work, 3);
                    }
                    for (int k = 0; k < 64; k++) {
                        const double v = std::nearbyint(out[k] / 4.0 / step);
                        At(mx, my, b, k / 8, k % 8) = static_cast<int8_t>(v < -128  ? -128
                                                                          : v > 127 ? 127
                                                                                    : v);
                    }
                }
            }
    }

    uint8_t header[4] = {0x28, 0, 0, 8};
    uint8_t quant[128] = {};  // zig-zag order: luminance, then chrominance
    std::vector<int8_t> parameters;
    std::vector<int8_t> types, vectors;
    std::vector<int8_t> coefficients;
    // Under the plain transform the decoder takes the first coefficients as
    // differences within a channel: the builder writes them so unless told not to.
    bool dcPrediction = true;
    uint32_t pictureAcross, pictureDown, across, down, blocks;

private:
    OZAImageInfo info_;
    bool lapped_;
};

// Peak signal-to-noise ratio over the three colour bytes of two pictures.
inline double Psnr(const UvoImageBuffer& a, const UvoImageBuffer& b) {
    double sum = 0;
    uint64_t n = 0;
    const uint32_t ap = a.bitsPerPixel / 8, bp = b.bitsPerPixel / 8;
    for (int32_t y = 0; y < a.height; y++)
        for (int32_t x = 0; x < a.width; x++)
            for (int c = 0; c < 3; c++, n++) {
                const double d = double(a.Row(y)[x * ap + c]) - b.Row(y)[x * bp + c];
                sum += d * d;
            }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * n / sum);
}

}  // namespace image_test
