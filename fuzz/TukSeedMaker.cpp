// Writes the TUK fuzz seeds: OZA sound files of every stream kind and
// architecture, built record by record, and lone records behind their sound
// information and head, in the two shapes the fuzz target reads.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "media/audio/testing/TUKTestSupport.h"

namespace {

using tuk_test::Bytes;

// Each row of the kinds table becomes two seeds: one generated signal is encoded into records, a
// builder puts all of them into a sound file, and the first is also saved alone. Save writes both
// and reports a short write or a failed close, since buffered bytes may reach the disk only at
// fclose. The first seed that cannot be written ends the program with 1.
bool Save(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_tuk_seed_maker FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/tuk";
    // The results are not tested: a folder that already exists is fine, and one that could not be
    // made shows up as a failed Save.
    mkdir(argv[1], 0777);
    mkdir(folder.c_str(), 0777);
    struct Kind {
        const char* name;
        uint32_t transformation;
        int32_t architecture;
        uint32_t channels, bits, degree;
    };
    const Kind kinds[] = {
        {"lossless8-mono", 0x03020000, -4, 1, 8, 0},
        {"lossless16-stereo", 0x03020000, -4, 2, 16, 0},
        {"separate-gamma-mono", 5, -1, 1, 16, 8},
        {"separate-huffman-stereo", 5, -4, 2, 16, 9},
        {"separate-arithmetic-stereo", 5, -16, 2, 16, 8},
        {"joint-gamma", 0x105, -1, 2, 16, 8},
        {"joint-huffman", 0x105, -4, 2, 16, 10},
        {"joint-arithmetic", 0x105, -16, 2, 16, 9},
    };
    const uint32_t frames = 1500;
    for (const Kind& k : kinds) {
        OZASoundInfo info =
            tuk_test::MakeInfo(k.transformation, k.architecture, k.channels, k.bits, k.degree);
        info.totalSamples = frames;
        std::vector<int16_t> pcm(size_t{frames} * k.channels);
        // The signal is the same on every run: a slow sine, a small repeating scatter and, in the
        // second half, a louder fast sine. The peak is below 6000 + 899 + 9000 = 15899, so the
        // cast to 16 bits cannot overflow.
        for (uint32_t i = 0; i < pcm.size(); i++)
            pcm[i] = static_cast<int16_t>(6000 * std::sin(i * 0.05) + (i * 7919 % 900) +
                                          (i > pcm.size() / 2 ? 9000 * std::sin(i * 0.9) : 0));
        const auto records = tuk_test::EncodeRecords(info, pcm.data(), frames, 400, 2);
        tuk_test::SoundFileBuilder builder(info);
        builder.SetRewindPoint(300);
        builder.AddSoundRecords(records);
        Bytes lone(OZASoundInfo::kSize);
        info.Store(lone.data());
        const Bytes body = records.at(0).Body();
        lone.insert(lone.end(), body.begin(), body.end());
        if (!Save(folder + "/" + k.name + ".oza", builder.Build()) ||
            !Save(folder + "/" + k.name + "-record.bin", lone)) {
            fprintf(stderr, "fuzz_tuk_seed_maker: cannot write the %s seeds\n", k.name);
            return 1;
        }
    }
    return 0;
}
