// The media loader's AVI reader and writer over the AVI file services.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/AxoError.h"
#include "graphics/loader/LoaderBytes.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "platform/image/AviFile.h"
#include "platform/image/ImageCodecs.h"

namespace {

using namespace uvo_loader;

// The milliseconds a frame lasts when the animation has no total time.
constexpr uint32_t kDefaultFrameTime = 66;

}  // namespace

// Copies the frames of the file's first video stream into the image list, one image per frame, and
// answers 1 if there is no such stream, no decoder for it, or a frame can't be decoded. `limit`
// caps the number of frames when above 0; `budget` caps the bytes kept, with 0 for no cap. The
// file stays open for the caller to release.
int32_t UvoMediaLoader::ReadAviFrames(plat::AviFile* file, uint32_t format, uint32_t bitsPerPixel,
                                      int32_t limit, uint32_t budget) {
    plat::AviFileInfo info;
    if (plat::AVIFileInfoA(file, &info, sizeof info)) return 1;
    plat::AviStream* stream = nullptr;
    // The loop ends at the first video stream, whose reference is kept for use below; streams of
    // another type give theirs back at once.
    for (uint32_t i = 0; i < info.streams && !stream; ++i) {
        plat::AviStream* s = nullptr;
        if (plat::AVIFileGetStream(file, &s, 0, int32_t(i))) continue;
        plat::AviStreamInfo si;
        if (plat::AVIStreamInfoA(s, &si, sizeof si) == 0 && si.type == plat::kAviFourccVideo)
            stream = s;
        else
            plat::AVIStreamRelease(s);
    }
    if (!stream) return 1;
    plat::AviFrameGetter* getter = plat::AVIStreamGetFrameOpen(stream, nullptr);
    // The default output format is tried first, and the best display format only if no decoder
    // offers that.
    if (!getter) getter = plat::AVIStreamGetFrameOpen(stream, plat::kAviBestDisplayFormat);
    int32_t result = 1;
    if (getter) {
        const int32_t length = plat::AVIStreamLength(stream);
        int32_t n = length < 0 ? 0 : length;
        if (limit > 0 && limit < n) n = limit;
        totalTime = static_cast<uint32_t>(plat::AVIStreamSampleToTime(stream, length));
        images.SetLimit(static_cast<uint32_t>(n));
        frameTable.SetLimit(static_cast<uint32_t>(n));
        result = 0;
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* dib = static_cast<const uint8_t*>(plat::AVIStreamGetFrame(getter, i));
            if (!dib) {
                result = 1;
                break;
            }
            const int32_t width = int32_t(Le32(dib + 4)), height = int32_t(Le32(dib + 8));
            const uint32_t bits = dib[14] | uint32_t{dib[15]} << 8;
            uint32_t colours = 0;
            // Pixels follow the colour table, so its length must be right: an 8-bit frame with 16
            // used colours has them at 40 + 16 * 4 = 104. A used count of 0 or above the full
            // table is taken as the full table.
            if (bits <= 8) {
                colours = 1u << bits;
                const uint32_t used = Le32(dib + 32);
                if (used && used <= colours) colours = used;
            }
            // `view` only describes the getter's own frame memory, which the next
            // AVIStreamGetFrame may overwrite; the duplicate is what the list keeps.
            UvoImageBuffer view{};
            view.headerSize = kUvoImageViewHeader;
            view.format = bits <= 8 ? kUvoFormatRGB | kUvoFormatPalette : kUvoFormatRGB;
            view.palette = bits <= 8 ? const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(dib + 40)) : nullptr;
            view.paletteCount = colours;
            view.pixels = const_cast<uint8_t*>(dib + 40 + colours * 4);
            view.width = width;
            view.height = height;
            view.bitsPerPixel = bits;
            view.stride = int32_t(DibStride(bits, width));
            view.imageSize = view.stride * height;
            UvoImageBuffer* copy = uvoDuplicateImage(&view, 0);
            if (!copy) {
                result = 1;
                break;
            }
            // The first stored row of the DIB is the bottom one, and reversing makes the top row
            // row 0, as in the other readers.
            uvoReverseImageRows(copy);
            if (!AddImage(copy)) {
                uvoDeleteImage(copy);
                result = 1;
                break;
            }
            frameTable.InsertAt(frameTable.GetLength(), IndexWord(uint32_t(i)));
            // The frame that uses up the budget is still kept. With a budget of 1000 and frames of
            // 400 bytes it falls to 600, then 200, and the third frame ends the loop. Stopping
            // before the subtraction also keeps the budget from reaching 0, which would mean no
            // cap.
            if (budget) {
                const uint32_t size = uint32_t(view.imageSize);
                if (size >= budget) break;
                budget -= size;
            }
        }
        plat::AVIStreamGetFrameClose(getter);
    }
    plat::AVIStreamRelease(stream);
    if (result) return 1;
    SetCurrentFrame(0);
    return ConvertFrames(format, bitsPerPixel);
}

int32_t UvoMediaLoader::LoadAVI(const char* path, uint32_t format, uint32_t bitsPerPixel,
                                int32_t limit, uint32_t budget) {
    // The COM and AVI services have to be up before the file is opened and are shut down in
    // reverse order after it is released; the single way out keeps the calls paired on failure
    // too.
    plat::CoInitialize(nullptr);
    plat::AVIFileInit();
    Release();
    plat::AviFile* file = nullptr;
    int32_t result = 1;
    if (plat::AVIFileOpenA(&file, path, 0, nullptr) == 0) {
        result = ReadAviFrames(file, format, bitsPerPixel, limit, budget);
        plat::AVIFileRelease(file);
    }
    plat::AVIFileExit();
    plat::CoUninitialize();
    return result;
}

int32_t UvoMediaLoader::SaveAVI(const char* path) {
    uvoStartupGdiplus();
    int32_t result = 1;
    plat::AviFile* file = nullptr;
    if (plat::AVIFileOpenA(&file, path, plat::kAviOpenCreate, nullptr) != 0) {
        AxoTrace("Failed to AVIFileOpen.\n");
    } else {
        plat::AviStream* stream = nullptr;
        if (record) {
            const uint32_t frames = GetFrameCount();
            plat::AviStreamInfo info{};
            info.type = plat::kAviFourccVideo;
            // Without a total time every frame lasts 66 ms, so the rate and
            // scale are never 0.
            info.scale = totalTime ? totalTime : kDefaultFrameTime * (frames ? frames : 1);
            // Rate over scale is frames per second: 30 frames in 2000 ms give 30000 / 2000 = 15.
            info.rate = frames * 1000;
            info.length = frames;
            info.frame.right = record->width;
            info.frame.bottom = record->height;
            if (plat::AVIFileCreateStreamA(file, &stream, &info)) {
                AxoTrace("Failed to AVIFileCreateStream.\n");
                stream = nullptr;
            }
        }
        if (stream) {
            const uint32_t stride = DibStride(record->bitsPerPixel, record->width);
            const uint32_t imageSize = stride * uint32_t(record->height);
            uint8_t header[40] = {};
            Put32(header, 40);
            Put32(header + 4, uint32_t(record->width));
            Put32(header + 8, uint32_t(record->height));
            Put16(header + 12, 1);
            Put16(header + 14, record->bitsPerPixel);
            Put32(header + 20, imageSize);
            if (plat::AVIStreamSetFormat(stream, 0, header, sizeof header)) {
                AxoTrace("Faild to AVIStreamSetFormat.\n");
            } else {
                std::vector<uint8_t> buffer(imageSize);
                const uint32_t rowBytes = std::min<uint32_t>(
                    stride, uint32_t(record->stride < 0 ? -record->stride : record->stride));
                for (uint32_t f = 0; f < GetFrameCount(); ++f) {
                    const UvoImageBuffer* image = GetImage(GetImageIndex(f));
                    // The stream has one format, taken from the current image, so frames of
                    // another size or depth are skipped. Later frames keep their own number, so
                    // the skipped position stays unwritten.
                    if (!image || image->width != record->width || image->height != record->height ||
                        image->bitsPerPixel != record->bitsPerPixel)
                        continue;
                    // A DIB stores the bottom row first, so y = 0 takes picture row height - 1;
                    // going through Row covers either sign of the stride.
                    for (int32_t y = 0; y < image->height; ++y)
                        std::memcpy(&buffer[size_t(y) * stride], image->Row(image->height - 1 - y), rowBytes);
                    if (plat::AVIStreamWrite(stream, int32_t(f), 1, buffer.data(), int32_t(imageSize),
                                             plat::kAviKeyFrame, nullptr, nullptr))
                        AxoTrace("Failed to AVIStreamWrite.(%uth frame)\n", f);
                }
                result = 0;
            }
            plat::AVIStreamRelease(stream);
        }
        plat::AVIFileRelease(file);
    }
    uvoShutdownGdiplus();
    return result;
}
