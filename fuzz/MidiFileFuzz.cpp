// Fuzz target: standard MIDI files read by EMidiMusic, then what reads is
// played in a loop through the recorder on the virtual clock for a bounded
// span and stopped.
#include <cstdlib>

#include "base/file/EMemoryFile.h"
#include "media/midi/EMidiMusic.h"
#include "platform/Time.h"
#include "platform/midi/MidiStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        setenv("PELLAMOR_MIDI", "recorder", 1);
        plat::UseVirtualClock(true, 0);
        return true;
    }();
    (void)ready;
    EMemoryFile file;
    file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size));
    EMidiMusic music;
    if (music.ReadMidiFile(&file) != 0) return 0;
    if (music.Play((size & 1) != 0) == 0) {
        // Two seconds of virtual time in 20 ms steps; the stream's thread
        // keeps up as it can.
        for (int i = 0; i < 100; i++) plat::AdvanceVirtualClock(20);
        music.SetVolume(static_cast<uint32_t>(size * 977));
        music.Pause();
        music.Restart();
        music.Stop();
    }
    music.Delete();
    plat::midirecorder::Take();
    return 0;
}
