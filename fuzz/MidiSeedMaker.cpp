// Writes the MIDI fuzz seeds with the tests' file writer: formats 0 and 1,
// a leading block, running status, tempo changes, long texts and dumps, a
// loop mark and a track without its end event.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media/midi/tests/MidiFileWriter.h"

namespace {

bool Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    using midi_test::File;
    using midi_test::Track;
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_midi_seed_maker FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/midi";
    mkdir(argv[1], 0777);
    mkdir(folder.c_str(), 0777);

    Track notes;
    notes.Event(0, {0xC0, 4}).Event(0, {0xB0, 7, 90}).Event(0, {0x90, 60, 100});
    notes.Event(48, {62, 100}).Event(48, {0x80, 60, 0}).Event(0, {62, 0}).End(10);
    Track tempo;
    tempo.Tempo(0, 400000).Meta(0, 0x03, std::vector<uint8_t>(200, 't')).Tempo(96, 700000).End();
    Track dumps;
    std::vector<uint8_t> dump(300, 0x11);
    dumps.Sysex(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).Sysex(10, 0xF0, dump);
    dumps.Sysex(5, 0xF7, {1, 2, 3}).Event(5, {0xE1, 0, 64});  // no end event
    Track loop;
    loop.Event(0, {0x90, 1, 1}).Sysex(96, 0xF0, {}).Event(0, {0x91, 2, 2}).Event(96, {0x81, 2, 0});
    loop.End(96);

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } seeds[] = {
        {"format0.mid", File(96, {notes})},
        {"leading-block.mid", File(0, 1, 96, {notes}, 128)},
        {"format1.mid", File(480, {tempo, notes, dumps})},
        {"loop.mid", File(96, {loop})},
    };
    for (const auto& s : seeds) {
        if (!Save(folder + "/" + s.name, s.bytes)) {
            perror(s.name);
            return 1;
        }
    }
    return 0;
}
