// Fuzz target: TUK sound, from OZA sound files to decoded blocks.
//
// The whole input is read as an OZA sound file by an unthreaded dynamic
// player, driven by a short script taken from the input's last bytes:
// blocks at chosen samples, next blocks and end tests. Then the input's head
// is taken as sound information and a record head, and its tail decoded as
// that one record.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/audio/TUKDecoder.h"
#include "media/audio/TUKDynamicPlayer.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/container/OZAFile.h"

namespace {

constexpr uint32_t kMaxCalls = 24;
// Samples per record decoded alone: enough to reach every path, small
// enough to keep each run short.
constexpr uint32_t kMaxLoneSamples = 1u << 16;

void PlayFile(const uint8_t* data, size_t size) {
    EMemoryFile file;
    file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size));
    TUKDynamicPlayer player;
    if (player.Open(&file, -1) != 0) return;
    const uint32_t total = player.GetTotalSamples();
    const size_t scriptBytes = size < 2 * kMaxCalls ? size / 2 : kMaxCalls;
    const uint8_t* script = data + size - scriptBytes;
    for (size_t i = 0; i < scriptBytes; i++) {
        uint32_t bytes = 0, skip = 0;
        void* block = nullptr;
        switch (script[i] & 3) {
        case 0:
        case 1: {
            // A sample inside the stream or just past it.
            const uint32_t span = total ? total + total / 8 + 1 : 65536;
            const uint32_t sample =
                (script[i] >> 2) * 0x9E3779B1u % span + (i + 1 < scriptBytes ? script[i + 1] : 0);
            block = player.DecodeBlockAt(sample, &bytes, &skip);
            if (block && skip > bytes) abort();
            break;
        }
        case 2:
            block = player.DecodeNextBlock(&bytes);
            break;
        default:
            player.IsEndOfStream();
            break;
        }
        if (block) {
            // Every byte of the block is there to read.
            volatile uint8_t sink = 0;
            for (uint32_t b = 0; b < bytes; b += 97) sink = sink ^ static_cast<uint8_t*>(block)[b];
            (void)sink;
            player.FreeSoundBuffer(block);
        }
    }
}

void DecodeLoneRecord(const uint8_t* data, size_t size) {
    if (size < OZASoundInfo::kSize + OZASoundStreamHead::kSize) return;
    OZASoundInfo info;
    info.Load(data);
    OZASoundStreamHead head;
    head.Load(data + OZASoundInfo::kSize);
    if (head.samples > kMaxLoneSamples) head.samples %= kMaxLoneSamples;
    head.flags |= OZASoundStreamHead::kSeekPoint;
    TUKDecoder decoder;
    if (decoder.Initialize(info) != 0) return;
    const size_t bytes = size_t{head.samples} * info.channels * info.bitsPerSample / 8;
    std::vector<uint8_t> out(bytes + 1);
    EMemoryFile record;
    const size_t at = OZASoundInfo::kSize + OZASoundStreamHead::kSize;
    record.Attach(static_cast<const void*>(data + at), static_cast<uint32_t>(size - at));
    OZAVEDecodeContext context(0x10000);
    context.AttachInputFile(&record);
    decoder.DecodeSound(context, head, out.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    PlayFile(data, size);
    DecodeLoneRecord(data, size);
    return 0;
}
