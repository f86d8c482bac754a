// RIFF WAVE files: read, then whatever reads is played through a server
// that mixes into a stream, once whole and looped, once in streamed blocks,
// for a bounded number of samples.
#include <cstddef>
#include <cstdint>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "media/sound/EWaveMixingServer.h"
#include "media/sound/EWaveSound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    EMemoryFile file;
    file.Attach(static_cast<const void*>(data), uint32_t(size));
    EStreamBuffer stream;
    EWaveMixingServer server;
    if (server.OpenToStream(&stream, 100, 33, 8000, 2, 16) != 0) return 0;
    {
        EWaveSound sound(&server);
        if (sound.ReadWaveFile(&file) == 0) {
            sound.PlayEx(16, true, nullptr, 33, 8);
            server.MixToStream(3000);
            sound.SetVolume(0.5f, 0.25f);
            sound.Pause();
            server.MixToStream(500);
            sound.Restart();
            server.MixToStream(3000);
            sound.PlayStreamed(0, -1, true, 4);
            server.MixToStream(6000);
            sound.Stop();
            stream.Delete();
        }
    }
    server.Close();
    return 0;
}
