// A small writer of standard MIDI files for the tests and the fuzz seeds:
// header, tracks, delta times and running status as the file stores them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace midi_test {

inline void PutNumber(std::vector<uint8_t>& b, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) b.push_back(uint8_t(tmp[--n] | 0x80));
    b.push_back(tmp[0]);
}

struct Track {
    std::vector<uint8_t> bytes;

    // An event of the given bytes (a data byte first continues the running
    // status).
    Track& Event(uint32_t delta, std::initializer_list<uint8_t> event) {
        PutNumber(bytes, delta);
        bytes.insert(bytes.end(), event);
        return *this;
    }
    Track& Meta(uint32_t delta, uint8_t type, const std::vector<uint8_t>& data) {
        PutNumber(bytes, delta);
        bytes.push_back(0xFF);
        bytes.push_back(type);
        PutNumber(bytes, uint32_t(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Track& Tempo(uint32_t delta, uint32_t us) {
        return Meta(delta, 0x51, {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
    }
    // A system-exclusive event: status 0xF0 or 0xF7 and the bytes after the
    // length.
    Track& Sysex(uint32_t delta, uint8_t status, const std::vector<uint8_t>& data) {
        PutNumber(bytes, delta);
        bytes.push_back(status);
        PutNumber(bytes, uint32_t(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Track& End(uint32_t delta = 0) { return Meta(delta, 0x2F, {}); }
};

inline void PutBe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

// A file of the tracks, its header claiming `trackCount` tracks, after
// `leading` zero bytes.
inline std::vector<uint8_t> File(uint16_t format, uint16_t trackCount, uint16_t division,
                                 const std::vector<Track>& tracks, size_t leading = 0) {
    std::vector<uint8_t> f(leading, 0);
    f.insert(f.end(), {'M', 'T', 'h', 'd'});
    PutBe(f, 6, 4);
    PutBe(f, format, 2);
    PutBe(f, trackCount, 2);
    PutBe(f, division, 2);
    for (const Track& t : tracks) {
        f.insert(f.end(), {'M', 'T', 'r', 'k'});
        PutBe(f, uint32_t(t.bytes.size()), 4);
        f.insert(f.end(), t.bytes.begin(), t.bytes.end());
    }
    return f;
}

inline std::vector<uint8_t> File(uint16_t division, const std::vector<Track>& tracks) {
    return File(tracks.size() == 1 ? 0 : 1, uint16_t(tracks.size()), division, tracks);
}

}  // namespace midi_test
