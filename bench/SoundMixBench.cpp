// The mixing kernels against plain loops of the same arithmetic, and a
// mixing server adding 16 sources into a stream ("x_realtime": seconds of
// sound mixed per second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/ZykLibrary.h"
#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "media/sound/EWaveMixingServer.h"
#include "media/sound/EWaveSound.h"
#include "media/sound/kernels/PcmKernels.h"

namespace {

// 1470 / 44100 is exactly one thirtieth of a second. PlainConvert's path 2 writes frames in pairs,
// so this count has to stay even for the whole output to be filled.
constexpr uint32_t kFrames = 1470;  // 33 ms at 44100 Hz


// A fixed seed gives the same values on every run, so the engine and reference benchmarks work on
// identical input.
std::vector<int16_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(n);
    // The cast keeps bits 3 to 18 of the draw, so samples span the full 16-bit range, -32768
    // included.
    for (auto& s : v) s = int16_t(rng() >> 3);
    return v;
}

// Clamps instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536.
int16_t Sat(int32_t v) {
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Gains are 16.16 fixed point, 0x10000 being 1.0. Halving the sample first keeps the product
// within 32 bits, and the shift by 15 makes up the rest of the 16: 1000 at 0xB000 is 500 * 45056
// >> 15 = 687. The halving drops the lowest bit, so 1001 at 1.0 adds 1000. values counts both
// channels and must be even.
void PlainMix(int16_t* mix, const int16_t* in, uint32_t values, int32_t gl, int32_t gr) {
    for (uint32_t i = 0; i < values; i += 2) {
        mix[i] = Sat(mix[i] + (((in[i] >> 1) * gl) >> 15));
        mix[i + 1] = Sat(mix[i + 1] + (((in[i + 1] >> 1) * gr) >> 15));
    }
}

// The mix buffer is not restored between iterations, so the same input piles up and samples drift
// towards the 16-bit limits. Mix_reference does likewise, which keeps the two comparable.
void Mix_engine(benchmark::State& state) {
    const WaveFormat f = PcmFormat(44100, 2, 16);
    std::vector<int16_t> mix = Noise(2 * kFrames, 1), in = Noise(2 * kFrames, 2);
    const float v[2] = {0.7f, 0.3f};
    for (auto _ : state) {
        MixSamples(&f, mix.data(), in.data(), v, kFrames);
        benchmark::DoNotOptimize(mix.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void Mix_reference(benchmark::State& state) {
    std::vector<int16_t> mix = Noise(2 * kFrames, 1), in = Noise(2 * kFrames, 2);
    for (auto _ : state) {
        // 0xB000 and 0x5000 are 11/16 and 5/16, the sixteenths nearest to the 0.7 and 0.3 used by
        // Mix_engine.
        PlainMix(mix.data(), in.data(), 2 * kFrames, 0xB000, 0x5000);
        benchmark::DoNotOptimize(mix.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void Remix_engine(benchmark::State& state) {
    const WaveFormat f = PcmFormat(44100, 2, 16);
    std::vector<int16_t> mix = Noise(2 * kFrames, 1), in = Noise(2 * kFrames, 2);
    const float from[2] = {0.004f, 0.004f}, to[2] = {1.0f, 1.0f};
    for (auto _ : state) {
        // The new volumes come before the old ones in the argument list.
        RemixSamples(&f, mix.data(), in.data(), to, from, kFrames);
        benchmark::DoNotOptimize(mix.data());
    }
}

// Changes a source's volume in two passes: a negative gain takes out its old share, then the new
// share is added. 0x100 / 0x10000 is about 0.0039, matching the 0.004 in Remix_engine. Sat also
// acts between the passes.
void Remix_reference(benchmark::State& state) {
    std::vector<int16_t> mix = Noise(2 * kFrames, 1), in = Noise(2 * kFrames, 2);
    for (auto _ : state) {
        PlainMix(mix.data(), in.data(), 2 * kFrames, -0x100, -0x100);
        PlainMix(mix.data(), in.data(), 2 * kFrames, 0x10000, 0x10000);
        benchmark::DoNotOptimize(mix.data());
    }
}

// Each rate path of the conversion: 0 copy, 1 layout (8-bit mono into
// 16-bit stereo), 2 up by two, 3 down by two, 4 interpolation.
struct ConvertPath {
    WaveFormat src;
    const char* name;
};
// The index is the benchmark argument and also the case number in PlainConvert, so the order here,
// that switch and the DenseRange limits must change together.
const ConvertPath kPaths[] = {
    {PcmFormat(44100, 2, 16), "copy"},  {PcmFormat(44100, 1, 8), "layout"}, {PcmFormat(22050, 2, 16), "up2"},
    {PcmFormat(88200, 2, 16), "down2"}, {PcmFormat(32000, 2, 16), "interpolate"},
};

// outCount is in frames, and the output is 16-bit stereo on each path. The caller must supply
// enough input, because nothing here checks its length.
void PlainConvert(int path, const void* in, int16_t* out, uint32_t outCount) {
    const int16_t* s = static_cast<const int16_t*>(in);
    switch (path) {
    case 0:
        memcpy(out, in, size_t(outCount) * 4);
        break;
    case 1: {
        const uint8_t* b = static_cast<const uint8_t*>(in);
        // Unsigned 8-bit sound has its zero at 128: 0 becomes -32768, 128 becomes 0 and 255
        // becomes 32512.
        for (uint32_t i = 0; i < outCount; i++) out[2 * i] = out[2 * i + 1] = int16_t((b[i] - 128) * 256);
        break;
    }
    case 2:
        // Each input frame gives itself and the midpoint to its successor: 100 followed by 200
        // gives 100, 150. The last turn therefore reads one frame beyond outCount / 2.
        for (uint32_t i = 0; i < outCount / 2; i++)
            for (int c = 0; c < 2; c++) {
                const int32_t a = s[2 * i + c], d = (s[2 * (i + 1) + c] - a) >> 1;
                out[4 * i + c] = int16_t(a);
                out[4 * i + 2 + c] = Sat(a + d);
            }
        break;
    case 3:
        // Averages two neighbouring frames, adding in int so that the sum cannot overflow 16 bits.
        for (uint32_t i = 0; i < outCount; i++)
            for (int c = 0; c < 2; c++) out[2 * i + c] = int16_t((s[4 * i + c] + s[4 * i + 2 + c]) >> 1);
        break;
    default: {
        // Source frames per output frame in 16.16 fixed point. For 1470 frames, 1066 + 1 source
        // frames give (1067 << 16) / 1470 = 47569, about 0.726.
        const uint64_t step = (uint64_t(outCount * 32000 / 44100 + 1) << 16) / outCount;
        uint64_t p = 0;
        for (uint32_t k = 0; k < outCount; k++, p += step) {
            // The fraction is cut to 12 bits so that its product with a difference of up to 65535
            // fits in 32 bits. At k = 1, p is 47569, so i = 0 and f = 2973; between 0 and 1000
            // that gives 725.
            const uint32_t i = uint32_t(p >> 16), f = uint32_t(p & 0xFFFF) >> 4;
            for (int c = 0; c < 2; c++) {
                const int32_t a = s[2 * i + c], b = s[2 * (i + 1) + c];
                out[2 * k + c] = int16_t(a + (((b - a) * int32_t(f)) >> 12));
            }
        }
    }
    }
}

void Convert_engine(benchmark::State& state) {
    const ConvertPath& path = kPaths[state.range(0)];
    const WaveFormat dst = PcmFormat(44100, 2, 16);
    // Halving the rate needs the most input, two stereo frames or four values per output frame;
    // the layout path reads the same noise as bytes.
    const std::vector<int16_t> in = Noise(4 * kFrames + 8, 3);
    std::vector<int16_t> out(2 * kFrames);
    for (auto _ : state) {
        ConvertPcmSamples(&dst, out.data(), &path.src, in.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(path.name);
}

void Convert_reference(benchmark::State& state) {
    const std::vector<int16_t> in = Noise(4 * kFrames + 8, 3);
    std::vector<int16_t> out(2 * kFrames);
    for (auto _ : state) {
        PlainConvert(int(state.range(0)), in.data(), out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kPaths[state.range(0)].name);
}

// Sixteen looping sources of several rates mixed into a stream.
void ServerSixteenSources(benchmark::State& state) {
    EStreamBuffer stream;
    EWaveMixingServer server;
    server.OpenToStream(&stream, 500, 33, 44100, 2, 16);
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::unique_ptr<EWaveSound>> sounds;
    const uint32_t rates[4] = {44100, 22050, 32000, 11025};
    for (int i = 0; i < 16; i++) {
        // Rate and channel count step together, giving four combinations, each used four times:
        // 44100 and 32000 mono, 22050 and 11025 stereo.
        const WaveFormat f = PcmFormat(rates[i % 4], uint16_t(1 + i % 2), 16);
        // Half a second of sound per source, with its own seed.
        const std::vector<int16_t> samples = Noise(f.samplesPerSec * f.channels / 2, 10 + i);
        std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
        // Appends the low n bytes of v in little-endian order, as RIFF needs: put(44100, 4) writes
        // 44 AC 00 00.
        auto put = [&](uint32_t v, int n) {
            for (int b = 0; b < n; b++) file.push_back(uint8_t(v >> (8 * b)));
        };
        put(1, 2), put(f.channels, 2), put(f.samplesPerSec, 4), put(f.avgBytesPerSec, 4);
        put(f.blockAlign, 2), put(16, 2);
        file.insert(file.end(), {'d', 'a', 't', 'a'});
        put(uint32_t(samples.size() * 2), 4);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(samples.data());
        file.insert(file.end(), raw, raw + samples.size() * 2);
        files.push_back(file);
        EMemoryFile memory;
        // Attaches to the stored copy, not to the local vector, which is gone after this turn.
        // Growing files moves the inner vectors but leaves their bytes in place.
        memory.Attach(static_cast<const void*>(files.back().data()), uint32_t(files.back().size()));
        sounds.push_back(std::make_unique<EWaveSound>(&server));
        sounds.back()->ReadWaveFile(&memory);
        sounds.back()->SetVolume(0.5f, 0.7f);
        sounds.back()->Play(true, nullptr);
    }
    uint64_t mixed = 0;
    for (auto _ : state) {
        server.MixToStream(kFrames);
        mixed += kFrames;
        // Runs inside the timed loop, so its cost counts in the result.
        stream.Delete();
    }
    // kIsRate divides the seconds of sound by the measured time; one iteration contributes 1/30 s.
    state.counters["x_realtime"] =
        benchmark::Counter(double(mixed) / 44100.0, benchmark::Counter::kIsRate);
    // The sounds were constructed with the server's address, so they are destroyed before it
    // closes.
    sounds.clear();
    server.Close();
}

BENCHMARK(Mix_engine)->Name("SoundMix/engine");
BENCHMARK(Mix_reference)->Name("SoundMix/reference");
BENCHMARK(Remix_engine)->Name("SoundRemix/engine");
BENCHMARK(Remix_reference)->Name("SoundRemix/reference");
// DenseRange includes both ends, so this makes five runs, one per entry of kPaths.
BENCHMARK(Convert_engine)->Name("SoundConvert/engine")->DenseRange(0, 4);
BENCHMARK(Convert_reference)->Name("SoundConvert/reference")->DenseRange(0, 4);
BENCHMARK(ServerSixteenSources)->Name("SoundServer16Sources");

}  // namespace
