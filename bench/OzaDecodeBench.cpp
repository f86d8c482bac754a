// Decoding a lossless OZA image file against libpng decoding the same pixels
// saved as PNG, for a photo-like, a flat-colour and a larger real-looking
// picture made here. Each
// pair reports the file size ("bytes") and, for the engine, the ratio of its
// file size to the PNG's ("size_vs_png").
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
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

// Pictures 0 and 1 are 640x480; picture 2, a larger scene, is 1920x1080;
// picture 3, the photo-like one at 32x32, is as small as a skin's images,
// where setting up the decoder weighs most.
int32_t WidthOf(int kind) {
    return kind == 2 ? 1920 : kind == 3 ? 32 : 640;
}
int32_t HeightOf(int kind) {
    return kind == 2 ? 1080 : kind == 3 ? 32 : 480;
}

// A landscape as a camera sees it: a sky graded towards the horizon with
// soft clouds, hills whose ridges are made of several waves, grass textured
// by value noise at two scales, a lit house with hard edges, and sensor noise
// over everything.
class Scene {
public:
    // The fixed seeds here and in Paint give the same picture on every run, so file sizes and
    // times can be compared between runs. Lattice values run from 0 to 1 inclusive.
    Scene(int32_t width, int32_t height) : w_(width), h_(height), lattice_(64 * 64) {
        std::mt19937 rng(7);
        for (float& v : lattice_) v = static_cast<float>(rng() % 1024) / 1023.0f;
    }

    void Paint(Bytes& out) const {
        std::mt19937 rng(11);
        for (int32_t y = 0; y < h_; y++)
            for (int32_t x = 0; x < w_; x++) {
                float rgb[3];
                Colour(static_cast<float>(x) / w_, static_cast<float>(y) / h_, rgb);
                uint8_t* p = &out[(static_cast<size_t>(y) * w_ + x) * 3];
                for (int c = 0; c < 3; c++) {
                    // rgb[2 - c] stores blue first. The noise adds -2 to 2, so a full channel can
                    // reach 257 and a black one -2; without the clamp the cast to a byte would
                    // wrap them round.
                    const int v = static_cast<int>(rgb[2 - c] * 255.0f) +
                                  static_cast<int>(rng() % 5) - 2;
                    p[c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
            }
    }

private:
    // Smoothly interpolated lattice noise, 0 to 1.
    float Noise(float x, float y) const {
        const float fx = std::floor(x), fy = std::floor(y);
        // The mask wraps the 64 x 64 lattice, so that any coordinate has four neighbours: x =
        // 63.25 lies between columns 63 and 0.
        const int ix = static_cast<int>(fx) & 63, iy = static_cast<int>(fy) & 63;
        const float tx = x - fx, ty = y - fy;
        // These weights have zero slope at both ends of a cell, which hides the lattice lines. A
        // fraction of 0.25 becomes 0.0625 * 2.5 = 0.15625.
        const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        auto at = [&](int i, int j) { return lattice_[((iy + j) & 63) * 64 + ((ix + i) & 63)]; };
        const float a = at(0, 0) + (at(1, 0) - at(0, 0)) * sx;
        const float b = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
        return a + (b - a) * sy;
    }

    void Colour(float u, float v, float rgb[3]) const {
        // v grows downwards, so the sky is where v is less than ridge. The waves and noise keep
        // the ridge between 0.45 and 0.65 of the height.
        const float ridge = 0.55f + 0.06f * std::sin(u * 7.0f) + 0.03f * std::sin(u * 23.0f + 1.0f) +
                            0.02f * (Noise(u * 40.0f, 3.0f) - 0.5f);
        if (v < ridge) {
            // Noise up to 0.5 leaves clear sky, since 0.5 * 1.4 - 0.7 is 0; the thickest cloud
            // adds 0.7.
            const float cloud = std::max(0.0f, Noise(u * 8.0f, v * 5.0f) * 1.4f - 0.7f);
            rgb[0] = 0.35f + 0.4f * v + cloud;
            rgb[1] = 0.55f + 0.3f * v + cloud;
            rgb[2] = 0.95f - 0.1f * v + cloud * 0.3f;
        } else {
            const float grass = 0.6f * Noise(u * 120.0f, v * 90.0f) + 0.4f * Noise(u * 15.0f, v * 12.0f);
            // Light is 1.1 at the ridge and falls with the distance below it: with the ridge at
            // 0.55, the bottom edge gets about 0.65.
            const float light = 1.1f - (v - ridge);
            rgb[0] = (0.15f + 0.2f * grass) * light;
            rgb[1] = (0.35f + 0.3f * grass) * light;
            rgb[2] = (0.1f + 0.1f * grass) * light;
        }
        // The house: a wall, a window and a roof, with a shadow on one side.
        if (u > 0.62f && u < 0.78f && v > ridge - 0.12f && v < ridge + 0.05f) {
            // The house's heights are measured from the ridge of the same column, so it follows
            // the hill's outline instead of standing on a level line.
            const bool window = u > 0.67f && u < 0.71f && v > ridge - 0.08f && v < ridge - 0.03f;
            const float shade = u > 0.74f ? 0.7f : 1.0f;
            rgb[0] = window ? 1.0f : 0.8f * shade;
            rgb[1] = window ? 0.85f : 0.7f * shade;
            rgb[2] = window ? 0.4f : 0.6f * shade;
        } else if (u > 0.60f && u < 0.80f && v > ridge - 0.2f && v <= ridge - 0.12f &&
                   std::fabs(u - 0.70f) < (v - (ridge - 0.2f)) * 1.25f) {
            // The roof is a triangle around u = 0.70 that widens by 1.25 times the depth below its
            // tip. At its foot, 0.08 down, the half width is 0.10, which just meets the limits
            // 0.60 and 0.80.
            rgb[0] = 0.55f;
            rgb[1] = 0.2f;
            rgb[2] = 0.15f;
        }
        // Clouds and light can push a channel above 1, so it is limited before Paint scales it to
        // a byte.
        for (int c = 0; c < 3; c++) rgb[c] = std::clamp(rgb[c], 0.0f, 1.0f);
    }

    int32_t w_, h_;
    std::vector<float> lattice_;
};

// Rows of blue, green, red bytes without padding.
Bytes Picture(int kind) {
    const int32_t width = WidthOf(kind), height = HeightOf(kind);
    Bytes out(static_cast<size_t>(width) * height * 3);
    if (kind == 2) {
        Scene(width, height).Paint(out);
        return out;
    }
    std::mt19937 rng(static_cast<uint32_t>(kind) + 1);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 3];
            if (kind == 0 || kind == 3) {
                // Smooth light with sensor noise and a few hard edges.
                const bool shade = (x - 420) * (x - 420) + (y - 200) * (y - 200) < 90 * 90;
                // The gradient alone reaches 60 + 127 + 68 = 255 in the last corner of a 640x480
                // picture, so the sum below is capped at 255 before the cast. The disc around
                // (420, 200) lies outside the 32x32 picture, which therefore has only the gradient
                // and noise.
                const int base = 60 + x / 5 + y / 7 + (shade ? 60 : 0);
                for (int c = 0; c < 3; c++)
                    p[c] = static_cast<uint8_t>(
                        std::min(255, base + c * 20 + static_cast<int>(rng() % 7)));
            } else {
                // Flat colour areas, as drawn artwork has.
                static const uint8_t colours[4][3] = {
                    {250, 250, 250}, {40, 90, 200}, {20, 20, 20}, {90, 200, 240}};
                // Blocks of 80 x 60 pixels cycle through the four colours, and the order is
                // reversed inside the central rectangle. At (250, 200) area is (3 + 9) % 4 = 0, so
                // colour 3 is used.
                const int area = ((x / 80) + (y / 60) * 3) % 4;
                memcpy(p, colours[(x > 200 && x < 440 && y > 150 && y < 330) ? 3 - area : area], 3);
            }
        }
    return out;
}

const Bytes& Pixels(int kind) {
    // The first call builds all four pictures, whichever one is asked for. They stay unchanged
    // afterwards, so the returned references remain valid and later comparisons see the pixels
    // that were encoded.
    static const Bytes pictures[4] = {Picture(0), Picture(1), Picture(2), Picture(3)};
    return pictures[kind];
}

Bytes OzaFile(int kind, int32_t architecture) {
    const int32_t width = WidthOf(kind), height = HeightOf(kind);
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, width, height, 24, 0);
    const Bytes& pixels = Pixels(kind);
    // The source rows are packed without padding; going through Row() leaves the spacing of the
    // image's rows to the image.
    for (int32_t y = 0; y < height; y++)
        memcpy(image->Row(y), &pixels[static_cast<size_t>(y) * width * 3], width * 3);
    OZAImageInfo info = {};
    info.version = kOZARecordVersion2;
    info.transformation = kOZALosslessBlockCoding;
    info.architecture = architecture;
    info.format = kUvoFormatRGB;
    info.width = width;
    info.height = height;
    info.bitsPerPixel = 24;
    info.blockingDegree = 3;
    EMemoryFile file;
    file.Create(1 << 16);
    OZAAnimationWriter writer;
    // The calls follow the order of the file: header with the image info, then the stream with its
    // one picture. The length is taken only after Close.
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
    // Writing has moved the file position on, so it goes back to the start before the whole file
    // is read out.
    file.Seek(0, kAxoSeekBegin);
    file.Read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

// One whole file into a buffer made for it, as an image loader does.
bool DecodeOza(const Bytes& bytes, UvoImageBuffer* into) {
    EMemoryFile file;
    file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    OZAFile oza;
    // Open and Initialize return 0 on success. Open has to come first, because the decoder is set
    // up from the imageInfo it reads.
    if (oza.Open(&file, OZAFile::kOpenFirstFrame) != 0) return false;
    OZAVEDecoder decoder;
    if (decoder.Initialize(oza.imageInfo) != 0) return false;
    // The file, container, decoder and context are made anew on each call, so their setup is part
    // of the measured time. The context is declared last and so is destroyed before the container
    // it reads from.
    OZAVEDecodeContext context(0x10000);
    context.AttachInputFile(&oza);
    return decoder.DecodeImage(*into, context, 0) == 0;
}

// libpng's output callback; the io pointer is the Bytes that PngFile registered, and each piece is
// appended to it.
void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void PngFlush(png_structp) {}

Bytes PngFile(int kind) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, and the caller then gets an empty file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Made after the jump point, so that no value a jump back could lose
    // is held across it.
    const int32_t width = WidthOf(kind), height = HeightOf(kind);
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG stores red first while the pictures hold blue first, so libpng swaps the channels as it
    // writes. DecodePng asks for the same swap when reading.
    png_set_bgr(png);
    const Bytes& pixels = Pixels(kind);
    for (int32_t y = 0; y < height; y++)
        png_write_row(png, const_cast<png_bytep>(&pixels[static_cast<size_t>(y) * width * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The compressed bytes and the position of the next one to hand to libpng.
struct PngReader {
    const Bytes* in;
    size_t at;
};

void PngRead(png_structp png, png_bytep data, png_size_t n) {
    PngReader* r = static_cast<PngReader*>(png_get_io_ptr(png));
    // png_error doesn't return: it jumps to the setjmp in DecodePng, so the copy below runs only
    // when n bytes are left.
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
    // The number of rows comes from the target image, not the PNG header, so the image must have
    // the PNG's dimensions. Both callers' sizes come from WidthOf and HeightOf.
    for (int32_t y = 0; y < into->height; y++) png_read_row(png, into->Row(y), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool SamePixels(const UvoImageBuffer* image, int kind) {
    const int32_t width = WidthOf(kind), height = HeightOf(kind);
    const Bytes& pixels = Pixels(kind);
    // Only the width * 3 pixel bytes of a row are compared, so any padding after them can't cause
    // a mismatch.
    for (int32_t y = 0; y < height; y++)
        if (memcmp(image->Row(y), &pixels[static_cast<size_t>(y) * width * 3], width * 3) != 0)
            return false;
    return true;
}

void SetCounters(benchmark::State& state, int kind, size_t bytes, size_t reference) {
    // Throughput counts decoded pixel bytes, not file bytes, so the two formats can be compared
    // directly: a 640x480 picture counts as 921,600 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(WidthOf(kind)) *
                            HeightOf(kind) * 3);
    state.counters["bytes"] = static_cast<double>(bytes);
    // A reference size of 0 means there is nothing to compare with, and the ratio is left out.
    if (reference) state.counters["size_vs_png"] = double(bytes) / double(reference);
}

// Arguments: picture (0 photo-like, 1 flat colour, 2 a 1920x1080 landscape,
// 3 photo-like at 32x32), architecture of the code.
void Decode_engine(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    // Encoding happens before the timed loop, so only decoding is measured.
    const Bytes file = OzaFile(kind, static_cast<int32_t>(state.range(1)));
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, WidthOf(kind), HeightOf(kind), 24, 0);
    for (auto _ : state) {
        if (!DecodeOza(file, image)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(image->pixels);
    }
    // The check runs once, on the result of the last iteration, to keep the comparison out of the
    // timing.
    if (!SamePixels(image, kind)) state.SkipWithError("round trip failed");
    uvoDeleteImage(image);
    // The PNG is made here only for its size, after the timing has ended.
    SetCounters(state, kind, file.size(), PngFile(kind).size());
}

void Decode_reference(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    // Only the picture argument is read here; the PNG is the same for every architecture.
    const Bytes file = PngFile(kind);
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, WidthOf(kind), HeightOf(kind), 24, 0);
    for (auto _ : state) {
        if (!DecodePng(file, image)) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(image->pixels);
    }
    if (!SamePixels(image, kind)) state.SkipWithError("round trip failed");
    uvoDeleteImage(image);
    SetCounters(state, kind, file.size(), 0);
}

void Arguments(benchmark::internal::Benchmark* b) {
    // Four pictures times three architectures give twelve runs for each benchmark.
    for (int kind : {0, 1, 2, 3})
        for (int arch : {kOZAGammaCode, kOZAHuffmanCode, kOZAArithmeticCode}) b->Args({kind, arch});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

// Pairs: OzaDecode/{engine,reference}/picture/architecture.
BENCHMARK(Decode_engine)->Name("OzaDecode/engine")->Apply(Arguments);
// The reference takes the same argument list, although the architecture doesn't affect it, so that
// every engine run has a reference run with matching arguments.
BENCHMARK(Decode_reference)->Name("OzaDecode/reference")->Apply(Arguments);
