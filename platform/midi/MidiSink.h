// Where the messages of a MIDI stream go. Private to the stream service.
#pragma once

#include <cstdint>

namespace plat {

class MidiSink {
public:
    virtual ~MidiSink() = default;
    // A whole message: 1-3 bytes for a short one, a system-exclusive message
    // as the block held it. Called with the stream's lock held.
    virtual void Send(const uint8_t* bytes, uint32_t length) = 0;
    // Does what is ready on the stream's scheduler thread, without the
    // stream's lock: a synthesiser renders its next slices here.
    virtual void Pump() {}
    // True when Pump has work. Polled inside clock waits: only reads atomics.
    virtual bool Ready() const { return false; }
};

// The synthesiser sink, rendered into a wave output; null when the
// synthesiser, the sound font or the wave output cannot be opened.
MidiSink* OpenSynthSink();

}  // namespace plat
