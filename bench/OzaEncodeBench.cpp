// Encoding a photo-like 1280 x 720 picture as a lossy OZA key frame (chroma
// halved both ways, default parameters) against libjpeg-turbo compressing
// it as a 4:2:0 JPEG whose quality brings its size nearest the frame's; both
// report their size and PSNR. Then the OZA writer's frames per second on a
// 640 x 480 lossy animation with reference distance 3 (no reference).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "bench/JpegSupport.h"
#include "graphics/UvoImageBuffer.h"
#include "media/image/OZAAnimationWriter.h"
#include "media/image/OZAVEDecoder.h"
#include "media/image/OZAVEEncoder.h"
#include "media/image/tests/LossyFrameBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture of light, soft shapes, edges and noise, moved by `shift` pixels.
UvoImageBuffer* MakeScene(int32_t width, int32_t height, int32_t shift) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, width, height, 24, 0);
    uint32_t noise = 2463534242u;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const int32_t u = x - shift;
            uint8_t* p = image->Row(y) + 3 * x;
            const double shade = 40 * std::sin(u / 97.0) * std::cos(y / 61.0);
            const bool disc =
                (u - width * 2 / 3) * (u - width * 2 / 3) + (y - height / 2) * (y - height / 2) <
                (height / 5) * (height / 5);
            for (int c = 0; c < 3; c++) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                const double v = 70 + u / 10.0 + y / 9.0 + shade + c * 25 +
                                 (disc ? 50 - 30 * c : 0) + static_cast<int>(noise % 9) - 4;
                p[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return image;
}

constexpr int32_t kWidth = 1280, kHeight = 720;

UvoImageBuffer* Picture() {
    static UvoImageBuffer* picture = MakeScene(kWidth, kHeight, 0);
    return picture;
}

OZAImageInfo Info(uint32_t transformation, int32_t width, int32_t height) {
    return image_test::LossyInfo(transformation, width, height, false, oza_lossy::kSampling411,
                                 kOZAGammaCode);
}

Bytes Encode(OZAVEEncoder& encoder) {
    return image_test::Encoded(
        [&](OZAVEEncodeContext& c) { return encoder.EncodeImage(*Picture(), c, 0); });
}

double OzaPsnr(uint32_t transformation, const Bytes& frame) {
    OZAVEDecoder decoder;
    if (decoder.Initialize(Info(transformation, kWidth, kHeight))) return 0;
    UvoImageBuffer* out = uvoCreateImageBuffer(kUvoFormatRGB, kWidth, kHeight, 24, 0);
    EMemoryFile file;
    file.Attach(static_cast<const void*>(frame.data()), static_cast<uint32_t>(frame.size()));
    OZAVEDecodeContext context(0x10000);
    context.AttachInputFile(&file);
    const double psnr =
        decoder.DecodeImage(*out, context, 0) ? 0 : image_test::Psnr(*out, *Picture());
    uvoDeleteImage(out);
    return psnr;
}

Bytes Jpeg(int quality) {
    return bench_jpeg::Compress(*Picture(), quality);
}

double JpegPsnr(const Bytes& bytes) {
    UvoImageBuffer* out = uvoCreateImageBuffer(kUvoFormatRGB, kWidth, kHeight, 24, 0);
    const double psnr = bench_jpeg::Decompress(bytes, out) ? image_test::Psnr(*out, *Picture()) : 0;
    uvoDeleteImage(out);
    return psnr;
}

// The quality whose size comes nearest to the plain OZA frame's.
int MatchedQuality(size_t target) {
    static int best = 0;
    if (!best) {
        double nearest = 0;
        for (int q = 5; q <= 100; q++) {
            const double off = std::fabs(double(Jpeg(q).size()) - double(target));
            if (!best || off < nearest) {
                best = q;
                nearest = off;
            }
        }
    }
    return best;
}

// Argument: the transformation (1 plain, 5 lapped).
void Encode_engine(benchmark::State& state) {
    const uint32_t transformation = static_cast<uint32_t>(state.range(0));
    OZAVEEncoder encoder;
    if (encoder.Initialize(Info(transformation, kWidth, kHeight))) {
        state.SkipWithError("initialize failed");
        return;
    }
    Bytes frame;
    for (auto _ : state) {
        frame = Encode(encoder);
        benchmark::DoNotOptimize(frame.data());
    }
    state.counters["bytes"] = static_cast<double>(frame.size());
    state.counters["psnr"] = OzaPsnr(transformation, frame);
}

void Encode_reference(benchmark::State& state) {
    OZAVEEncoder encoder;
    encoder.Initialize(Info(1, kWidth, kHeight));
    const int quality = MatchedQuality(Encode(encoder).size());
    Bytes file;
    for (auto _ : state) {
        file = Jpeg(quality);
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["bytes"] = static_cast<double>(file.size());
    state.counters["quality"] = quality;
    state.counters["psnr"] = JpegPsnr(file);
}

// Frames per second of the writer: key frames, motion-analysed differences
// and bidirectional frames of a panning 640 x 480 scene.
void Writer_lossyAnimation(benchmark::State& state) {
    constexpr int32_t kFrameWidth = 640, kFrameHeight = 480, kFrames = 6;
    std::vector<UvoImageBuffer*> frames;
    for (int i = 0; i < kFrames; i++) frames.push_back(MakeScene(kFrameWidth, kFrameHeight, 3 * i));
    int64_t written = 0;
    for (auto _ : state) {
        EMemoryFile file;
        file.Create(1 << 20);
        OZAAnimationWriter writer;
        writer.Open(&file, OZAAnimationWriter::kAnimation);
        writer.BeginFileHeader(0, 3, 0);
        writer.WriteImageInfo(Info(1, kFrameWidth, kFrameHeight));
        writer.EndFileHeader();
        writer.BeginStream();
        for (UvoImageBuffer* f : frames) writer.WriteImage(*f, 0);
        writer.EndStream(kFrames * 100);
        writer.Close();
        written += kFrames;
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
    for (UvoImageBuffer* f : frames) uvoDeleteImage(f);
}

}  // namespace

// Pairs: OzaEncode/{engine,reference}/transformation (the reference always
// codes one JPEG, matched to the plain frame's size).
BENCHMARK(Encode_engine)->Name("OzaEncode/engine")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Encode_reference)
    ->Name("OzaEncode/reference")
    ->Arg(1)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Writer_lossyAnimation)->Name("OzaWriter/lossy640x480M3")->Unit(benchmark::kMillisecond);
