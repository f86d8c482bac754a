// Fuzz target: OZA image files, from the records to the decoded pixels.
//
// Inputs that are containers already are read as they are. Inputs that start
// with the lossy mark hold the shape of a small lossy image and its coded
// frames, decoded one after another as a key frame and difference frames on
// one or two references. Any other input picks the shape of a small lossless
// image, which the engine's writer turns into a valid file; the rest of the
// input is then mixed into the file's coded frames, so that damaged streams
// reach deep into the decoder.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ZykLibrary.h"
#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/container/OZAFile.h"
#include "media/image/FrameKernels.h"
#include "media/image/OZAAnimationWriter.h"
#include "media/image/OZAVEDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Shape {
    uint32_t format, bpp;
};
const Shape kShapes[] = {{kUvoFormatGrey, 8}, {kUvoFormatRGB | kUvoFormatPalette, 8},
                         {kUvoFormatRGB, 16}, {kUvoFormatRGB, 24},
                         {kUvoFormatRGB, 32}, {kUvoFormatRGBA, 32}};
const int32_t kArchitectures[] = {kOZAGammaCode, kOZAHuffmanCode, kOZAArithmeticCode};

// A two-frame animation shaped by the first input bytes.
Bytes MakeFile(const uint8_t* data, size_t size) {
    auto at = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0; };
    const Shape& shape = kShapes[at(0) % 6];
    OZAImageInfo info = {};
    info.version = at(1) & 1 ? kOZARecordVersion : kOZARecordVersion2;
    info.transformation = kOZALosslessBlockCoding;
    info.architecture = kArchitectures[at(2) % 3];
    info.format = shape.format;
    info.width = 1 + at(3) % 40;
    const int32_t height = 1 + static_cast<int32_t>(at(4) % 40);
    info.height = at(1) & 2 ? -height : height;
    info.bitsPerPixel = shape.bpp;
    info.blockingDegree = 1 + at(5) % 4;

    EMemoryFile file;
    if (file.Create(1024)) return {};
    UvoImageBuffer* image =
        uvoCreateImageBuffer(shape.format, static_cast<int32_t>(info.width), height, shape.bpp, 0);
    if (!image) return {};
    OZAAnimationWriter writer;
    writer.Open(&file, OZAAnimationWriter::kAnimation);
    writer.BeginFileHeader(0, 1, 0);
    writer.WriteImageInfo(info);
    writer.EndFileHeader();
    writer.BeginStream();
    for (int frame = 0; frame < 2; frame++) {
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < image->stride; x++)
                image->Row(y)[x] =
                    static_cast<uint8_t>(x * 7 + y * 3 + frame * (x == y ? 50 : 1) + at(6 + x % 8));
        writer.WriteImage(*image, (at(1) & 0x30));
    }
    writer.EndStream(100);
    writer.Close();
    uvoDeleteImage(image);

    Bytes out(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
    // The rest of the input lands on the stream, past the header records.
    const size_t skip = out.size() > 240 ? 240 : out.size();
    for (size_t i = 14; i < size && skip + i - 14 < out.size(); i++) out[skip + i - 14] ^= data[i];
    return out;
}

void Decode(const Bytes& bytes) {
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size())))
        return;
    OZAFile oza;
    if (oza.Open(&file, OZAFile::kOpenStream) != 0) return;
    if (!(oza.contents & OZAFile::kFoundImageInfo)) return;
    const OZAImageInfo& info = oza.imageInfo;
    OZAVEDecoder decoder;
    if (decoder.Initialize(info) != 0) return;
    // The destination is the caller's: only images of a sane size get one.
    const int64_t height = info.height < 0 ? -static_cast<int64_t>(info.height) : info.height;
    if (info.width > 4096 || height > 4096 || info.width * height > (1 << 20)) return;
    uint32_t bpp = info.bitsPerPixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) bpp = 32;
    UvoImageBuffer* frames[2] = {uvoCreateImageBuffer(info.format, static_cast<int32_t>(info.width),
                                                      static_cast<int32_t>(height), bpp, 0),
                                 uvoCreateImageBuffer(info.format, static_cast<int32_t>(info.width),
                                                      static_cast<int32_t>(height), bpp, 0)};
    UvoImageBuffer* reduced = uvoCreateImageBuffer(info.format, 64, 64, bpp, 0);
    if (frames[0] && frames[1] && reduced) {
        int budget = 64;
        for (int i = 0; budget-- > 0 && oza.DescendRecord(nullptr) == 0; oza.AscendRecord()) {
            const uint8_t* tag = oza.GetRecordTag();
            const bool key = memcmp(tag, kOZATagImageFrame, 8) == 0;
            const bool difference = memcmp(tag, kOZATagDifferenceFrame, 8) == 0;
            if (!key && !difference) continue;
            OZAVEDecodeContext context(4096);
            context.AttachInputFile(&oza);
            uint32_t flags = i & 1 ? OZAVEDecoder::kTurnOver : 0;
            if (difference) {
                decoder.SetReferenceFrames(frames[(i + 1) % 2], nullptr);
                flags |= OZAVEDecoder::kDifferenceFrame;
            }
            decoder.DecodeImage(*frames[i % 2], context, flags);
            // The same record again as the reduced image.
            oza.SeekLarge(0, kAxoSeekBegin);
            OZAVEDecodeContext again(4096);
            again.AttachInputFile(&oza);
            decoder.DecodeImage(*reduced, again, OZAVEDecoder::kPixelPerBlock);
            i++;
        }
        uvoSmoothImageBlocks(frames[0], frames[1], nullptr, 16);
    }
    for (UvoImageBuffer* b : {frames[0], frames[1], reduced})
        if (b) uvoDeleteImage(b);
}

// Lossy input: the mark, then
//   shape: bit 0 lapped, bit 1 4:1:1, bit 2 alpha, bit 3 height negative,
//          bit 4 32-bit destinations, bit 5 a second reference, bit 6 a
//          post-filter image, bit 7 decode turned over;
//   width - 1, height - 1 (up to 64 each);
//   processor type (0 plain, 1 MMX, 2 SSE, else as detected);
//   decode flags: bit 0 0x100, bit 1 0x200, bit 2 0x400, bit 3 0x800;
//   then frames, each a 16-bit little-endian length and its bytes: the
//   first a key frame, the others difference frames.
constexpr uint8_t kLossyMark = 0xF5;

void DecodeLossy(const uint8_t* data, size_t size) {
    if (size < 6) return;
    const uint8_t shape = data[1];
    OZAImageInfo info = {};
    info.version = kOZARecordVersion2;
    info.transformation = shape & 1 ? kOZALossyLappedCoding : kOZALossyTransformCoding;
    info.architecture = kOZAHuffmanCode;
    const bool alpha = (shape & 4) != 0;
    info.format = alpha ? kUvoFormatRGBA : kUvoFormatRGB;
    info.bitsPerPixel = alpha ? 32 : 24;
    info.sampling = shape & 2 ? 0x00040101 : 0x00040404;
    info.blockingDegree = 3;
    const int32_t width = 1 + data[2] % 64, height = 1 + data[3] % 64;
    info.width = static_cast<uint32_t>(width);
    info.height = shape & 8 ? -height : height;
    static const uint32_t kTypes[3] = {0x80000000u, kZykProcessorMMX,
                                       kZykProcessorMMX | kZykProcessorSSE | kZykProcessorSSE2};
    zykEnableProcessorType(data[4] < 3 ? kTypes[data[4]] : 0);
    uint32_t flags = shape & 0x80 ? OZAVEDecoder::kTurnOver : 0;
    if (data[5] & 1) flags |= OZAVEDecoder::kNotForDisplay;
    if (data[5] & 2) flags |= OZAVEDecoder::kForDisplay;
    if (data[5] & 4) flags |= OZAVEDecoder::kNoPostFilter;
    if (data[5] & 8) flags |= OZAVEDecoder::kDisplayCopy;

    OZAVEDecoder decoder;
    const uint32_t bpp = shape & 0x10 || alpha ? 32 : 24;
    UvoImageBuffer* images[4] = {};
    for (UvoImageBuffer*& image : images)
        image = uvoCreateImageBuffer(info.format, width, height, bpp, 0);
    if (decoder.Initialize(info) == 0 && images[0] && images[1] && images[2] && images[3]) {
        size_t at = 6;
        for (int frame = 0; frame < 4 && at + 2 <= size; frame++) {
            const size_t length = data[at] | data[at + 1] << 8;
            at += 2;
            const size_t n = length < size - at ? length : size - at;
            EMemoryFile file;
            if (file.Attach(static_cast<const void*>(data + at), static_cast<uint32_t>(n))) break;
            at += n;
            OZAVEDecodeContext context(4096);
            context.AttachInputFile(&file);
            uint32_t f = flags;
            if (frame > 0) {
                f |= OZAVEDecoder::kDifferenceFrame;
                // The previous frame, and the one before it when asked;
                // frame 3 predicts from its own destination.
                if (frame < 3)
                    decoder.SetReferenceFrames(images[(frame + 1) % 2],
                                               shape & 0x20 ? images[frame % 2] : nullptr);
                else
                    decoder.SetReferenceFrames(nullptr, nullptr);
            }
            if (shape & 0x40) decoder.SetPostFilterImage(images[3]);
            decoder.DecodeImage(*images[frame < 3 ? frame % 2 : 1], context, f);
        }
    }
    for (UvoImageBuffer* image : images)
        if (image) uvoDeleteImage(image);
    zykEnableProcessorType(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    if (size >= 1 && data[0] == kLossyMark) {
        DecodeLossy(data, size);
    } else if (size >= 5 && memcmp(data, "Vemra", 5) == 0) {
        Decode(Bytes(data, data + size));
    } else {
        Decode(MakeFile(data, size));
    }
    return 0;
}
