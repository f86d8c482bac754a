// Image records and generated pictures for the image codec tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/ZykLibrary.h"
#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/container/OZAFile.h"

namespace image_test {

// Owns a full record; `bottomUp` turns it so that row 0 is at the highest
// address, as decoders and bitmaps usually leave it.
class Image {
public:
    Image(uint32_t format, int32_t width, int32_t height, uint32_t bpp, bool bottomUp = false)
        : image_(uvoCreateImageBuffer(format, width, height, bpp, 0)) {
        EXPECT_NE(image_, nullptr);
        if (image_ && bottomUp) uvoReverseImageRows(image_);
    }
    ~Image() {
        if (image_) uvoDeleteImage(image_);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    UvoImageBuffer* get() const { return image_; }
    UvoImageBuffer* operator->() const { return image_; }
    uint8_t* At(int32_t x, int32_t y) const {
        return image_->Row(y) + static_cast<ptrdiff_t>(x) * image_->bitsPerPixel / 8;
    }
    uint32_t RowBytes() const {
        return static_cast<uint32_t>(image_->width) * image_->bitsPerPixel / 8;
    }

    // The pixel bytes of each row, in row order, without the padding.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < image_->height; y++)
            out.insert(out.end(), image_->Row(y), image_->Row(y) + RowBytes());
        return out;
    }
    void Fill(uint8_t value) const {
        for (int32_t y = 0; y < image_->height; y++) memset(image_->Row(y), value, RowBytes());
    }
    // Noise, smooth gradients or flat areas, all reproducible by seed.
    void Noise(uint32_t seed) const {
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < image_->height; y++)
            for (uint32_t i = 0; i < RowBytes(); i++)
                image_->Row(y)[i] = static_cast<uint8_t>(rng());
    }
    void Picture(uint32_t seed) const {
        std::mt19937 rng(seed);
        const uint32_t bpp = image_->bitsPerPixel / 8 ? image_->bitsPerPixel / 8 : 1;
        for (int32_t y = 0; y < image_->height; y++)
            for (int32_t x = 0; x < image_->width; x++) {
                uint8_t* p = image_->Row(y) + x * bpp;
                const bool patch = ((x / 7) + (y / 5)) % 3 == 0;
                for (uint32_t c = 0; c < bpp; c++) {
                    const uint32_t v =
                        patch ? 40 * c + 17 : (x * (c + 1) * 3 + y * 5 + c * 60) + rng() % 4;
                    p[c] = static_cast<uint8_t>(v);
                }
            }
    }

private:
    UvoImageBuffer* image_;
};

inline OZAImageInfo LosslessInfo(uint32_t format, uint32_t width, int32_t height, uint32_t bpp,
                                 int32_t architecture, uint32_t degree = 3,
                                 uint32_t version = kOZARecordVersion2) {
    OZAImageInfo info = {};
    info.version = version;
    info.transformation = kOZALosslessBlockCoding;
    info.architecture = architecture;
    info.format = format;
    info.width = width;
    info.height = height;
    info.bitsPerPixel = bpp;
    info.blockingDegree = degree;
    return info;
}

// Codes one frame with `encode(context)` into memory; empty when it fails.
template <class F>
std::vector<uint8_t> Encoded(F encode) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(256), 0u);
    OZAVEEncodeContext context(4096);
    context.AttachOutputFile(&file);
    if (encode(context) != 0) return {};
    std::vector<uint8_t> out(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

// Runs `decode(context)` over coded bytes.
template <class F>
uint32_t Decoded(const std::vector<uint8_t>& bytes, F decode) {
    EMemoryFile file;
    file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    OZAVEDecodeContext context(4096);
    context.AttachInputFile(&file);
    return decode(context);
}

// Pins the processor-type word for one scope and restores the detected one.
class ProcessorType {
public:
    explicit ProcessorType(uint32_t mask) { zykEnableProcessorType(mask); }
    ~ProcessorType() { zykEnableProcessorType(0); }
};

// The variants the kernels tell apart: plain, MMX only, SSE and later.
constexpr uint32_t kPlain = 0x80000000u;  // no extension bit; nonzero so detection stays off
constexpr uint32_t kMmx = kZykProcessorMMX;
constexpr uint32_t kSse = kZykProcessorMMX | kZykProcessorSSE | kZykProcessorSSE2;

}  // namespace image_test
