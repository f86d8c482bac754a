// Decoding a lossless OZA image file against libpng decoding the same pixels
// saved as PNG, for a photo-like and a flat-colour picture made here. Each
// pair reports the file size ("bytes") and, for the engine, the ratio of its
// file size to the PNG's ("size_vs_png").
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/container/OZAFile.h"
#include "media/image/OZAAnimationWriter.h"
#include "media/image/OZAVEDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kWidth = 640, kHeight = 480;

// Rows of blue, green, red bytes without padding.
Bytes Picture(int kind) {
    Bytes out(static_cast<size_t>(kWidth) * kHeight * 3);
    std::mt19937 rng(static_cast<uint32_t>(kind) + 1);
    for (int32_t y = 0; y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++) {
            uint8_t* p = &out[(static_cast<size_t>(y) * kWidth + x) * 3];
            if (kind == 0) {
                // Smooth light with sensor noise and a few hard edges.
                const bool shade = (x - 420) * (x - 420) + (y - 200) * (y - 200) < 90 * 90;
                const int base = 60 + x / 5 + y / 7 + (shade ? 60 : 0);
                for (int c = 0; c < 3; c++)
                    p[c] = static_cast<uint8_t>(
                        std::min(255, base + c * 20 + static_cast<int>(rng() % 7)));
            } else {
                // Flat colour areas, as drawn artwork has.
                static const uint8_t colours[4][3] = {
                    {250, 250, 250}, {40, 90, 200}, {20, 20, 20}, {90, 200, 240}};
                const int area = ((x / 80) + (y / 60) * 3) % 4;
                memcpy(p, colours[(x > 200 && x < 440 && y > 150 && y < 330) ? 3 - area : area], 3);
            }
        }
    return out;
}

const Bytes& Pixels(int kind) {
    static const Bytes pictures[2] = {Picture(0), Picture(1)};
    return pictures[kind];
}

Bytes OzaFile(int kind, int32_t architecture) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, kWidth, kHeight, 24, 0);
    const Bytes& pixels = Pixels(kind);
    for (int32_t y = 0; y < kHeight; y++)
        memcpy(image->Row(y), &pixels[static_cast<size_t>(y) * kWidth * 3], kWidth * 3);
    OZAImageInfo info = {};
    info.version = kOZARecordVersion2;
    info.transformation = kOZALosslessBlockCoding;
    info.architecture = architecture;
    info.format = kUvoFormatRGB;
    info.width = kWidth;
    info.height = kHeight;
    info.bitsPerPixel = 24;
    info.blockingDegree = 3;
    EMemoryFile file;
    file.Create(1 << 16);
    OZAAnimationWriter writer;
    writer.Open(&file, OZAAnimationWriter::kImage);
    writer.BeginFileHeader(1, 1, 0);
    writer.WriteImageInfo(info);
    writer.EndFileHeader();
    writer.BeginStream();
    writer.WriteImage(*image, 0);
    writer.EndStream(0);
    writer.Close();
    uvoDeleteImage(image);
    Bytes out(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    file.Read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

// One whole file into a buffer made for it, as an image loader does.
bool DecodeOza(const Bytes& bytes, UvoImageBuffer* into) {
    EMemoryFile file;
    file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    OZAFile oza;
    if (oza.Open(&file, OZAFile::kOpenFirstFrame) != 0) return false;
    OZAVEDecoder decoder;
    if (decoder.Initialize(oza.imageInfo) != 0) return false;
    OZAVEDecodeContext context(0x10000);
    context.AttachInputFile(&oza);
    return decoder.DecodeImage(*into, context, 0) == 0;
}

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void PngFlush(png_structp) {}

Bytes PngFile(int kind) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    const Bytes& pixels = Pixels(kind);
    for (int32_t y = 0; y < kHeight; y++)
        png_write_row(png, const_cast<png_bytep>(&pixels[static_cast<size_t>(y) * kWidth * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct PngReader {
    const Bytes* in;
    size_t at;
};

void PngRead(png_structp png, png_bytep data, png_size_t n) {
    PngReader* r = static_cast<PngReader*>(png_get_io_ptr(png));
    if (r->at + n > r->in->size()) png_error(png, "short file");
    memcpy(data, r->in->data() + r->at, n);
    r->at += n;
}

bool DecodePng(const Bytes& bytes, UvoImageBuffer* into) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    PngReader reader{&bytes, 0};
    png_set_read_fn(png, &reader, PngRead);
    png_read_info(png, info);
    png_set_bgr(png);
    for (int32_t y = 0; y < kHeight; y++) png_read_row(png, into->Row(y), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool SamePixels(const UvoImageBuffer* image, int kind) {
    const Bytes& pixels = Pixels(kind);
    for (int32_t y = 0; y < kHeight; y++)
        if (memcmp(image->Row(y), &pixels[static_cast<size_t>(y) * kWidth * 3], kWidth * 3) != 0)
            return false;
    return true;
}

void SetCounters(benchmark::State& state, size_t bytes, size_t reference) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight * 3);
    state.counters["bytes"] = static_cast<double>(bytes);
    if (reference) state.counters["size_vs_png"] = double(bytes) / double(reference);
}

// Arguments: picture (0 photo-like, 1 flat colour), architecture of the code.
void Decode_engine(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const Bytes file = OzaFile(kind, static_cast<int32_t>(state.range(1)));
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, kWidth, kHeight, 24, 0);
    for (auto _ : state) {
        if (!DecodeOza(file, image)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(image->pixels);
    }
    if (!SamePixels(image, kind)) state.SkipWithError("round trip failed");
    uvoDeleteImage(image);
    SetCounters(state, file.size(), PngFile(kind).size());
}

void Decode_reference(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const Bytes file = PngFile(kind);
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, kWidth, kHeight, 24, 0);
    for (auto _ : state) {
        if (!DecodePng(file, image)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(image->pixels);
    }
    if (!SamePixels(image, kind)) state.SkipWithError("round trip failed");
    uvoDeleteImage(image);
    SetCounters(state, file.size(), 0);
}

void Arguments(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1})
        for (int arch : {kOZAGammaCode, kOZAHuffmanCode, kOZAArithmeticCode}) b->Args({kind, arch});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

// Pairs: OzaDecode/{engine,reference}/picture/architecture.
BENCHMARK(Decode_engine)->Name("OzaDecode/engine")->Apply(Arguments);
BENCHMARK(Decode_reference)->Name("OzaDecode/reference")->Apply(Arguments);
