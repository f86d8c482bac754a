// Decoding a lossy OZA frame of a photo-like 1280 x 720 picture (chroma
// halved both ways) against libjpeg-turbo decoding a 4:2:0 JPEG of the same
// picture, its quality chosen so that its size is within 10% of the frame's.
// Each pair reports both sizes and PSNRs; the engine also reports the share
// of its time spent in entropy decoding. The frames come from the lossy
// encoder at its default parameters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "bench/JpegSupport.h"
#include "graphics/UvoImageBuffer.h"
#include "media/coder/HuffmanTree.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/image/OZAVEDecoder.h"
#include "media/image/OZAVEEncoder.h"
#include "media/image/tests/LossyFrameBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kWidth = 1280, kHeight = 720;

UvoImageBuffer* MakePicture() {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, kWidth, kHeight, 24, 0);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++) {
            uint8_t* p = image->Row(y) + 3 * x;
            // Smooth light, a few soft shapes, hard edges and sensor noise.
            const double shade = 40 * std::sin(x / 97.0) * std::cos(y / 61.0);
            const bool disc = (x - 820) * (x - 820) + (y - 300) * (y - 300) < 150 * 150;
            const bool bar = x > 200 && x < 420 && y > 400 && y < 650;
            for (int c = 0; c < 3; c++) {
                double v = 70 + x / 10.0 + y / 9.0 + shade + c * 25 + (disc ? 50 - 30 * c : 0) +
                           (bar ? -40 : 0) + static_cast<int>(rng() % 9) - 4;
                p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return image;
}

UvoImageBuffer* Picture() {
    static UvoImageBuffer* picture = MakePicture();
    return picture;
}

OZAImageInfo Info(uint32_t transformation) {
    return image_test::LossyInfo(transformation, kWidth, kHeight, false, oza_lossy::kSampling411,
                                 kOZAGammaCode);
}

const Bytes& OzaFrame(uint32_t transformation) {
    static Bytes frames[2];
    Bytes& f = frames[transformation == 5];
    if (f.empty()) {
        OZAVEEncoder encoder;
        if (encoder.Initialize(Info(transformation)) == 0)
            f = image_test::Encoded(
                [&](OZAVEEncodeContext& c) { return encoder.EncodeImage(*Picture(), c, 0); });
    }
    return f;
}

double Psnr(const UvoImageBuffer* image) {
    return image_test::Psnr(*image, *Picture());
}

// ---- JPEG ----

Bytes JpegFile(int quality) {
    return bench_jpeg::Compress(*Picture(), quality);
}

// The quality whose file size comes nearest to that of the OZA frame of the
// transformation: each frame is measured against a JPEG of its own size.
const Bytes& MatchedJpeg(uint32_t transformation) {
    static Bytes matched[2];
    Bytes& best = matched[transformation == 5];
    if (best.empty()) {
        const double target = static_cast<double>(OzaFrame(transformation).size());
        for (int q = 5; q <= 100; q++) {
            Bytes f = JpegFile(q);
            if (best.empty() || std::fabs(f.size() - target) < std::fabs(best.size() - target))
                best = f;
        }
    }
    return best;
}

bool DecodeJpeg(const Bytes& bytes, UvoImageBuffer* into) {
    return bench_jpeg::Decompress(bytes, into);
}

// ---- OZA ----

uint32_t DecodeOza(OZAVEDecoder& decoder, const Bytes& frame, UvoImageBuffer* into) {
    EMemoryFile file;
    file.Attach(static_cast<const void*>(frame.data()), static_cast<uint32_t>(frame.size()));
    OZAVEDecodeContext context(0x10000);
    context.AttachInputFile(&file);
    return decoder.DecodeImage(*into, context, 0);
}

// The entropy decoding of a frame alone: the same calls on the context that
// the decoder makes, with no transform or output.
void EntropyOnly(const Bytes& frame, uint32_t transformation) {
    EMemoryFile file;
    file.Attach(static_cast<const void*>(frame.data()), static_cast<uint32_t>(frame.size()));
    OZAVEDecodeContext context(0x10000);
    context.AttachInputFile(&file);
    context.FlushBuffer();
    context.GetNBits(32);
    context.GetABit();
    HuffmanTree tree;
    tree.Initialize();
    context.PrepareToDecodeHuffmanCode(0);
    for (int i = 0; i < 128; i++) context.GetHuffmanCode(&tree);
    const uint32_t extra = transformation == 5 ? 1 : 0;
    const uint32_t across = (kWidth + 15) / 16 + extra, down = (kHeight + 15) / 16 + extra;
    const uint32_t row = across * 6 * 64;
    // The parameters' bytes, then each row's in the same place.
    std::vector<uint8_t> buffer(std::max(2 * across * down, row));
    std::vector<uint32_t> nonzero(row);
    context.InitGammaContext();
    context.DecodeGammaCodeBytes(buffer.data(), 2 * across * down);
    // The rows as the decoder takes them: only their nonzero bytes are
    // written, and listed. What the decoder's macroblocks do to clear them
    // again is no part of entropy decoding, and the bytes left over change
    // nothing here, as none is read.
    for (uint32_t y = 0; y < down; y++) {
        uint32_t listed = 0;
        context.DecodeSparseSymbolBytes(buffer.data(), row, nonzero.data(), &listed);
    }
}

template <class F>
double Seconds(F f, int times) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; i++) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Argument: the transformation (1 plain, 5 lapped).
void Lossy_engine(benchmark::State& state) {
    const uint32_t transformation = static_cast<uint32_t>(state.range(0));
    const Bytes& frame = OzaFrame(transformation);
    OZAVEDecoder decoder;
    if (decoder.Initialize(Info(transformation)) != 0) {
        state.SkipWithError("initialize failed");
        return;
    }
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, kWidth, kHeight, 24, 0);
    for (auto _ : state) {
        if (DecodeOza(decoder, frame, image) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(image->pixels);
    }
    state.counters["bytes"] = static_cast<double>(frame.size());
    state.counters["jpeg_bytes"] = static_cast<double>(MatchedJpeg(transformation).size());
    state.counters["psnr"] = Psnr(image);
    const double whole = Seconds([&] { DecodeOza(decoder, frame, image); }, 5);
    const double entropy = Seconds([&] { EntropyOnly(frame, transformation); }, 5);
    state.counters["entropy_share"] = entropy / whole;
    uvoDeleteImage(image);
}

void Lossy_reference(benchmark::State& state) {
    const uint32_t transformation = static_cast<uint32_t>(state.range(0));
    const Bytes& file = MatchedJpeg(transformation);
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, kWidth, kHeight, 24, 0);
    for (auto _ : state) {
        if (!DecodeJpeg(file, image)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(image->pixels);
    }
    state.counters["bytes"] = static_cast<double>(file.size());
    const double frame = static_cast<double>(OzaFrame(transformation).size());
    state.counters["oza_bytes"] = frame;
    state.counters["psnr"] = Psnr(image);
    const double off = std::fabs(double(file.size()) - frame) / frame;
    if (off > 0.1) state.SkipWithError("no JPEG quality gives a size within 10%");
    uvoDeleteImage(image);
}

}  // namespace

// Pairs: OzaLossy/{engine,reference}/transformation.
BENCHMARK(Lossy_engine)->Name("OzaLossy/engine")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Lossy_reference)
    ->Name("OzaLossy/reference")
    ->Arg(1)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);
