// The TUK decoder on 30 s of a generated music-like 44.1 kHz stereo signal,
// coded in joint stereo at degree 11 with the default parameters, against
// libvorbis decoding the same signal coded at a bit rate within 10% of TUK's.
// Pairs: Tuk/{engine,reference}/architecture; the counters give the times
// real time, the bit rates, the SNRs and the entropy-decoding share.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/audio/TUKDecoder.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "media/coder/OZAVEDecodeContext.h"

#if defined(PEL_HAVE_VORBIS)
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#endif

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 30;
constexpr uint32_t kFrames = kRate * kSeconds;
// Four blocks of 1 << kDegree = 2048 frames.
constexpr uint32_t kRecordFrames = 8192;
constexpr uint32_t kDegree = 11;

// Notes of a few harmonics with attacks and decays, a bass line, a little
// noise, panned across the two channels.
const std::vector<int16_t>& Music() {
    // Built once and shared: both encoders read this signal and the SNRs are measured against it.
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> s(size_t{kFrames} * 2);
        const double scale[] = {261.6, 293.7, 329.6, 349.2, 392.0, 440.0, 493.9, 523.3};
        uint32_t noise = 12345;
        for (uint32_t i = 0; i < kFrames; i++) {
            const double t = double(i) / kRate;
            // A beat is 11025 frames, a quarter of a second.
            const uint32_t beat = i / (kRate / 4);
            const double since = t - beat * 0.25;
            // Steps of 5 modulo 8 visit all eight notes, and beat / 7 shifts the pattern: beat 8
            // gives 41 % 8 = 1, or 293.7 Hz.
            const double f = scale[(beat * 5 + beat / 7) % 8];
            // A linear attack over 5 ms, then an exponential decay to about 0.22 by the end of the
            // beat. Starting from zero avoids a jump at each note.
            const double env = std::exp(-since * 6) * std::min(1.0, since * 200);
            double melody = 0;
            for (int h = 1; h <= 5; h++) melody += std::sin(2 * M_PI * f * h * t) / (h * h);
            // The bass holds a note for four beats, two octaves below the scale.
            const double bass = std::sin(2 * M_PI * scale[(beat / 4) % 8] / 4 * t);
            noise = noise * 1664525u + 1013904223u;
            // The top 16 bits of the generator, mapped to -200 up to just under 200. It is added
            // to the left and subtracted from the right, so it differs between the channels.
            const double hiss = ((noise >> 16) / 32768.0 - 1.0) * 200;
            const double pan = 0.5 + 0.4 * std::sin(t * 0.7);
            // The harmonics sum to less than 1.47 and pan stays within 0.1 and 0.9, so the peak is
            // below 9000 * 1.47 * 0.9 + 4200, about 16100. The casts to 16 bits below therefore
            // need no clamp.
            const double left = 9000 * melody * env * pan + 4000 * bass + hiss;
            const double right = 9000 * melody * env * (1 - pan) + 4000 * bass - hiss;
            s[2 * i] = static_cast<int16_t>(std::lround(left));
            s[2 * i + 1] = static_cast<int16_t>(std::lround(right));
        }
        return s;
    }();
    return pcm;
}

OZASoundInfo Info(int32_t architecture) {
    OZASoundInfo info = tuk_test::MakeInfo(0x105, architecture, 2, 16, kDegree, kRate);
    info.totalSamples = kFrames;
    return info;
}

// Encodes on the first call for an architecture and returns the stored records afterwards. Callers
// ask before their timed loop, so encoding is not measured. References into the map stay valid
// when another architecture is added.
const std::vector<tuk_test::Record>& Records(int32_t architecture) {
    static std::map<int32_t, std::vector<tuk_test::Record>> cache;
    auto& r = cache[architecture];
    if (r.empty())
        r = tuk_test::EncodeRecords(Info(architecture), Music().data(), kFrames, kRecordFrames, 8);
    return r;
}

// Thousands of bits per second over the fixed 30 s: 480000 bytes give 128.
double Kbps(size_t bytes) {
    return bytes * 8.0 / kSeconds / 1000;
}

// Counts a stream head for each record as well as its data, so the rate covers what is needed to
// decode.
size_t RecordBytes(const std::vector<tuk_test::Record>& records) {
    size_t n = 0;
    for (const auto& r : records) n += r.data.size() + OZASoundStreamHead::kSize;
    return n;
}

// Times one call with a monotonic clock, letting callers leave their own setup out.
template <class F>
double Seconds(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Decodes the records in order into one buffer, with decoder and context carried from record to
// record. out must have room for the samples of all the records, as its size is not checked.
bool DecodeAll(TUKDecoder& decoder, OZAVEDecodeContext& context,
               const std::vector<tuk_test::Record>& records, std::vector<int16_t>& out) {
    int16_t* at = out.data();
    for (const auto& r : records) {
        EMemoryFile file;
        file.Attach(static_cast<const void*>(r.data.data()), static_cast<uint32_t>(r.data.size()));
        context.AttachInputFile(&file);
        if (decoder.DecodeSound(context, r.head, at) != 0) return false;
        // head.samples counts frames, and each frame is two interleaved values.
        at += size_t{r.head.samples} * 2;
    }
    // The context still refers to the last record's file, which was local to the loop and is gone
    // by now.
    context.AttachInputFile(nullptr);
    return true;
}

// The entropy decoding of the records alone: the side information read as
// joint coding lays it out, then the coefficients.
void EntropyOnly(int32_t architecture, const std::vector<tuk_test::Record>& records) {
    // One context serves the whole sequence, so what a record leaves in it is there for the next.
    OZAVEDecodeContext context(0x10000);
    std::vector<uint8_t> bytes;
    const uint32_t n = 1u << kDegree;
    for (const auto& r : records) {
        EMemoryFile file;
        file.Attach(static_cast<const void*>(r.data.data()), static_cast<uint32_t>(r.data.size()));
        context.AttachInputFile(&file);
        context.FlushBuffer();
        context.GetABit();
        // Rounded up, since a partly filled last block is still coded whole: 8192 samples make 4
        // blocks, 4088 make 2.
        const uint32_t blocks = (r.head.samples + n - 1) / n;
        // No two-bit value equals -1, so the first block always counts as a change of k.
        int32_t previous = -1;
        for (uint32_t b = 0; b < blocks; b++) {
            const int32_t k = static_cast<int32_t>(context.GetNBits(2));
            // A change of k after the first block is preceded by an extra group of 2 + 32 + 16
            // bits. The comma operator evaluates left to right, which keeps the reads in stream
            // order.
            if (k != previous && b > 0) context.GetNBits(2), context.GetNBits(32), context.GetNBits(16);
            // k splits the block into 1, 2, 4 or 8 parts, each with one group. The first part
            // after a change has a 2-bit first field instead of 4: a first block with k = 1 reads
            // 2 + 50 + 52 bits.
            for (int i = 0; i < (1 << k); i++)
                context.GetNBits(k != previous && i == 0 ? 2 : 4), context.GetNBits(32),
                    context.GetNBits(16);
            previous = k;
        }
        // A final group follows the last block; a record without blocks has none. Misreading any
        // of these fields would start the coefficients at the wrong bit.
        if (blocks) context.GetNBits(2), context.GetNBits(32), context.GetNBits(16);
        context.GetABit();
        const bool seek = r.head.flags & OZASoundStreamHead::kSeekPoint;
        // Values for both channels over whole blocks: 4 blocks give 16384 values, or 32768 bytes.
        const uint32_t count = 2 * blocks * n;
        bytes.resize(2 * size_t{count});
        if (architecture == kOZAArithmeticCode) {
            // A seek point prepares the arithmetic decoder anew, while other records only reset
            // it.
            if (seek)
                context.PrepareToDecodeArithmeticCode();
            else
                context.ResetArithmeticCode();
            context.DecodeArithmeticCodeWords(reinterpret_cast<int16_t*>(bytes.data()), count);
        } else {
            // A Huffman record that is not a seek point uses the codes already in the context, so
            // the records must be taken in order. Symbols here are bytes, hence twice the count.
            if (seek) context.PrepareToDecodeHuffmanCode(1);
            context.DecodeSymbolBytes(bytes.data(), 2 * count);
        }
        context.AttachInputFile(nullptr);
    }
}

void Tuk_engine(benchmark::State& state) {
    const int32_t architecture = static_cast<int32_t>(state.range(0));
    const auto& records = Records(architecture);
    std::vector<int16_t> out(size_t{kFrames} * 2);
    double seconds = 0;
    for (auto _ : state) {
        // A new decoder and context for each pass, so nothing carries over from the last one.
        // Their setup falls outside the seconds summed below, though the benchmark's own time
        // includes it.
        TUKDecoder decoder;
        OZAVEDecodeContext context(0x10000);
        if (decoder.Initialize(Info(architecture)) != 0) {
            state.SkipWithError("initialize failed");
            return;
        }
        seconds += Seconds([&] {
            if (!DecodeAll(decoder, context, records, out)) state.SkipWithError("decode failed");
        });
        benchmark::DoNotOptimize(out.data());
    }
    const double whole = seconds / state.iterations();
    // Seconds of sound per second of decoding: a 0.1 s pass over 30 s gives 300.
    state.counters["x_real_time"] = kSeconds / whole;
    state.counters["kbit_s"] = Kbps(RecordBytes(records));
    state.counters["snr_db"] = tuk_test::Snr(Music(), out);
    // One separate run of the entropy stage, divided by the mean time of a full decode.
    state.counters["entropy_share"] = Seconds([&] { EntropyOnly(architecture, records); }) / whole;
}

#if defined(PEL_HAVE_VORBIS)

// granules runs parallel to packets, with zeros for the three headers. audioBytes leaves the
// headers out, and empty packets mean that the encoder refused the settings.
struct VorbisStream {
    std::vector<std::vector<uint8_t>> packets;  // headers first
    std::vector<ogg_int64_t> granules;
    size_t audioBytes = 0;
};

VorbisStream EncodeVorbis(long bitrate) {
    VorbisStream out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // Only the nominal rate is set; -1 leaves the maximum and minimum open. The rate obtained can
    // thus differ from the one asked for, which is why MatchedVorbis checks it.
    if (vorbis_encode_init(&vi, 2, kRate, -1, bitrate, -1) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_packet h[3];
    vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
    // The packet memory belongs to libvorbis and is reused, so the bytes are copied out.
    for (ogg_packet& p : h) out.packets.emplace_back(p.packet, p.packet + p.bytes);
    out.granules.assign(3, 0);
    const auto& pcm = Music();
    // Takes out every block that is ready. Each goes through the bitrate manager, which may hold
    // packets back or release them later, so the inner loop runs until it has none left.
    auto drain = [&] {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet p;
            while (vorbis_bitrate_flushpacket(&vd, &p) == 1) {
                out.packets.emplace_back(p.packet, p.packet + p.bytes);
                out.granules.push_back(p.granulepos);
                out.audioBytes += p.bytes;
            }
        }
    };
    for (uint32_t at = 0; at < kFrames; at += 4096) {
        const uint32_t n = std::min<uint32_t>(4096, kFrames - at);
        float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        for (uint32_t i = 0; i < n; i++) {
            // libvorbis wants one float array per channel in -1 to 1, so the interleaved samples
            // are split and scaled.
            buffer[0][i] = pcm[2 * (at + i)] / 32768.0f;
            buffer[1][i] = pcm[2 * (at + i) + 1] / 32768.0f;
        }
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        drain();
    }
    // Zero samples mark the end of the signal; the drain after it collects the remaining packets.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// The signal coded at a bit rate within 10% of TUK's (Huffman records).
const VorbisStream& MatchedVorbis() {
    static const VorbisStream stream = [] {
        const double target = Kbps(RecordBytes(Records(kOZAHuffmanCode)));
        long bitrate = static_cast<long>(target * 1000);
        VorbisStream s;
        // Scales the request by target / got until the result is within 10%: with a target of 100,
        // asking for 100000 and getting 125 leads to 80000. After six tries the last stream is
        // kept, and Tuk_reference tests the rate again.
        for (int attempt = 0; attempt < 6; attempt++) {
            s = EncodeVorbis(bitrate);
            if (s.packets.empty()) break;
            const double got = Kbps(s.audioBytes);
            if (std::fabs(got - target) <= 0.1 * target) break;
            bitrate = static_cast<long>(bitrate * target / got);
        }
        return s;
    }();
    return stream;
}

bool DecodeVorbis(const VorbisStream& s, std::vector<int16_t>& out) {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    bool ok = true;
    // The three header packets must come first and in order, with only the first marked as the
    // beginning. The caller makes sure they exist.
    for (int i = 0; i < 3 && ok; i++) {
        ogg_packet p{};
        p.packet = const_cast<unsigned char*>(s.packets[i].data());
        p.bytes = static_cast<long>(s.packets[i].size());
        p.b_o_s = i == 0;
        p.packetno = i;
        ok = vorbis_synthesis_headerin(&vi, &vc, &p) == 0;
    }
    vorbis_dsp_state vd;
    vorbis_block vb;
    size_t frames = 0;
    if (ok && vorbis_synthesis_init(&vd, &vi) == 0) {
        vorbis_block_init(&vd, &vb);
        for (size_t i = 3; i < s.packets.size(); i++) {
            ogg_packet p{};
            p.packet = const_cast<unsigned char*>(s.packets[i].data());
            p.bytes = static_cast<long>(s.packets[i].size());
            p.packetno = static_cast<ogg_int64_t>(i);
            p.granulepos = s.granules[i];
            // The end mark and the granule position let libvorbis trim the padding after the last
            // real sample.
            p.e_o_s = i + 1 == s.packets.size();
            // A packet that fails to decode is passed over and does not make the function return
            // false.
            if (vorbis_synthesis(&vb, &p) == 0) vorbis_synthesis_blockin(&vd, &vb);
            float** pcm;
            int n;
            while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
                // The limit on frames protects out, which holds kFrames; any surplus is still
                // reported as read below, so that the outer loop can end.
                for (int j = 0; j < n && frames < kFrames; j++, frames++)
                    for (int c = 0; c < 2; c++) {
                        // Rounds and then clamps, because decoded peaks can pass full scale: 1.0
                        // becomes 32768 and is stored as 32767.
                        const float v = std::nearbyint(pcm[c][j] * 32768.0f);
                        out[2 * frames + c] =
                            static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
                    }
                vorbis_synthesis_read(&vd, n);
            }
        }
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
    } else {
        ok = false;
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return ok;
}

void Tuk_reference(benchmark::State& state) {
    // Encoding happens here, ahead of the timed loop. The stream is matched to the Huffman records
    // whatever the argument, while target below is the rate of the architecture asked for; the
    // check at the end compares these two.
    const auto& s = MatchedVorbis();
    const double target = Kbps(RecordBytes(Records(static_cast<int32_t>(state.range(0)))));
    // Fewer than four packets means there is no audio after the headers, and DecodeVorbis relies
    // on the headers being present.
    if (s.packets.size() < 4) {
        state.SkipWithError("libvorbis refused the encoding");
        return;
    }
    std::vector<int16_t> out(size_t{kFrames} * 2);
    double seconds = 0;
    for (auto _ : state) {
        seconds += Seconds([&] {
            if (!DecodeVorbis(s, out)) state.SkipWithError("decode failed");
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_real_time"] = kSeconds / (seconds / state.iterations());
    state.counters["kbit_s"] = Kbps(s.audioBytes);
    state.counters["tuk_kbit_s"] = target;
    state.counters["snr_db"] = tuk_test::Snr(Music(), out);
    if (std::fabs(Kbps(s.audioBytes) - target) > 0.1 * target)
        state.SkipWithError("no libvorbis bit rate within 10% of TUK's");
}

#else

// Keeps the benchmark's name registered when libvorbis is absent, with the reason in place of a
// result.
void Tuk_reference(benchmark::State& state) {
    for (auto _ : state) break;
    state.SkipWithError("built without libvorbis (libvorbis-dev)");
}

#endif

}  // namespace

// The argument is the architecture value passed to Records, and the engine and reference runs must
// use the same two values to form pairs.
BENCHMARK(Tuk_engine)->Name("Tuk/engine")->Arg(-4)->Arg(-16)->Unit(benchmark::kMillisecond);
BENCHMARK(Tuk_reference)->Name("Tuk/reference")->Arg(-4)->Arg(-16)->Unit(benchmark::kMillisecond);
