/*
 * Loads pictures into the image list and frame table of the animation, and writes them back as a
 * DIB, BMP or PSD. LoadFile picks its first reader by extension and LoadFromFileObject tries
 * readers in turn; both end with the system codecs. The BMP and PSD readers replace the old
 * images, fill `images` and `frameTable`, make one image current in `record`, and finish in
 * ConvertFrames for the wanted format and depth. GetDIB and SaveBMP export `record`, while SavePSD
 * can add the whole list as layers.
 */
#include "graphics/loader/UvoMediaLoader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/AxoHeap.h"
#include "base/EString.h"
#include "base/file/AxoFileObject.h"
#include "base/file/ERawFile.h"
#include "graphics/UvoDrawContext.h"
#include "graphics/loader/LoaderBytes.h"
#include "graphics/loader/PSDFile.h"

namespace {

using namespace uvo_loader;

constexpr uint32_t kOpenRead = kAxoFileRead | kAxoFileShareRead;

// The 40-byte information header of a record as a DIB describes it.
void MakeInfoHeader(uint8_t* h, const UvoImageBuffer& image, uint32_t coloursUsed) {
    std::memset(h, 0, 40);
    Put32(h, 40);
    Put32(h + 4, static_cast<uint32_t>(image.width));
    Put32(h + 8, static_cast<uint32_t>(image.height));
    Put16(h + 12, 1);
    Put16(h + 14, image.bitsPerPixel);
    Put32(h + 20, static_cast<uint32_t>(image.height) * DibStride(image.bitsPerPixel, image.width));
    Put32(h + 32, coloursUsed);
}

// The palette a DIB of the record carries: its own with the palette flag, a
// grey ramp for grey, else none.
std::vector<uint32_t> DibPalette(const UvoImageBuffer& image) {
    // An 8-bit DIB holds indexes, so grey needs a table too: entry 0x80 becomes 0x808080. An empty
    // result means the pixels directly follow the header.
    std::vector<uint32_t> palette;
    if ((image.format & kUvoFormatPalette) && image.palette) {
        palette.assign(image.palette, image.palette + image.paletteCount);
    } else if (image.format == kUvoFormatGrey) {
        for (uint32_t i = 0; i < 256; ++i) palette.push_back(i * 0x010101u);
    }
    return palette;
}

// The rows in memory order: for a negative stride, the last row first.
const uint8_t* LowestRow(const UvoImageBuffer& image) {
    // With a negative stride the last picture row has the lowest address, so stepping up from it
    // by the absolute stride gives the bottom-up order a DIB stores.
    return image.stride < 0 ? image.Row(image.height - 1) : image.pixels;
}

}  // namespace

UvoMediaLoader::~UvoMediaLoader() = default;

// A format or depth of 0 keeps what the image has: format 0 with 32 bits widens a 24-bit RGB image
// and leaves a 32-bit one alone. Images are replaced at their own index, so frame table entries
// still point at the right ones.
int32_t UvoMediaLoader::ConvertFrames(uint32_t format, uint32_t bitsPerPixel) {
    for (uint32_t i = 0; i < images.GetLength(); ++i) {
        UvoImageBuffer* image = images.GetAt(i);
        if (!image) continue;
        if (format == kRelabelAlpha) {
            if (image->bitsPerPixel == 32 && image->format == kUvoFormatRGB)
                image->format = kUvoFormatRGBA;
            continue;
        }
        if ((format == 0 || format == image->format) &&
            (bitsPerPixel == 0 || bitsPerPixel == image->bitsPerPixel))
            continue;
        // A depth of 0 with a format keeps each image's depth.
        UvoImageBuffer* converted =
            uvoCreateImageBuffer(format ? format : image->format, image->width, image->height,
                                 bitsPerPixel ? bitsPerPixel : image->bitsPerPixel, 0);
        if (!converted) continue;
        // The new buffer gets the source's row direction, so the bottom-up memory order set up by
        // the readers survives the conversion.
        if (image->stride < 0) uvoReverseImageRows(converted);
        uvoConvertImageFormat(converted, image, 0);
        // `record` has to move to the new image before the old one is given up, or it would point
        // at an image the list no longer holds.
        if (record == image) Attach(converted);
        uvoDeleteImage(image);
        images.SetAt(i, converted);
    }
    return 0;
}

// Takes uncompressed files with a 40-byte information header and answers 1 for other kinds, which
// lets callers go on to another reader. The old frames are dropped first, even if the file turns
// out not to be a BMP.
int32_t UvoMediaLoader::LoadBMP(AxoFileObject* file, uint32_t format, uint32_t bitsPerPixel) {
    Release();
    uint8_t fh[14], ih[40];
    if (!file || file->Read(fh, 14) != 14) return 1;
    if (Le16(fh) != 0x4D42 || Le16(fh + 6) != 0 || Le16(fh + 8) != 0) return 1;
    const uint32_t pixelOffset = Le32(fh + 10);
    // Pixels can't start before the end of the two headers, 14 + 40 = 54 bytes.
    if (pixelOffset < 54) return 1;
    if (file->Read(ih, 40) != 40 || Le32(ih) != 40) return 1;
    const int32_t width = static_cast<int32_t>(Le32(ih + 4));
    const int32_t height = static_cast<int32_t>(Le32(ih + 8));
    const uint32_t bits = Le16(ih + 14);
    if (Le32(ih + 16) != 0) return 1;  // uncompressed only
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 1;
    // A width below 1, a height of 0 or one without an absolute value are
    // refused here, so the other readers get the file.
    if (width < 1 || height == 0 || height == INT32_MIN) return 1;
    const bool topDown = height < 0;
    const int32_t rows = topDown ? -height : height;
    const uint32_t stride = DibStride(bits, width);
    if (stride == 0) return 1;

    std::vector<uint32_t> palette;
    if (bits <= 8) {
        uint32_t count = 1u << bits;
        const uint32_t used = Le32(ih + 32);
        // A count of 0 stands for the full table, so a 4-bit file then has 16 entries, or 64
        // bytes. A smaller count shortens the read.
        if (used) {
            if (used > count) return 1;
            count = used;
        }
        palette.resize(count);
        std::vector<uint8_t> raw(count * 4);
        if (file->Read(raw.data(), count * 4) != count * 4) return 1;
        for (uint32_t i = 0; i < count; ++i) palette[i] = Le32(&raw[i * 4]);
    }

    UvoImageBuffer* image =
        uvoCreateImageBuffer(bits <= 8 ? kUvoFormatRGB | kUvoFormatPalette : kUvoFormatRGB, width,
                             rows, bits, 0);
    if (!image) return 1;
    uint32_t copied = 0;
    if (image->palette) {
        copied = std::min(image->paletteCount, static_cast<uint32_t>(palette.size()));
        std::memcpy(image->palette, palette.data(), copied * 4);
    }
    // Only a full table whose entry i is the grey i, such as 0x808080 at 128, makes the image
    // grey. The pixels need no change, since each index already equals its grey level.
    if (copied == 256) {
        bool ramp = true;
        for (uint32_t i = 0; i < 256 && ramp; ++i) ramp = (palette[i] & 0xFFFFFF) == i * 0x010101u;
        if (ramp) image->format = kUvoFormatGrey;
    }
    if (!AddImage(image)) {
        uvoDeleteImage(image);
        return 1;
    }
    frameTable.InsertAt(frameTable.GetLength(), IndexWord(0));
    Attach(image);

    if (file->Seek(static_cast<int32_t>(pixelOffset), kAxoSeekBegin) != pixelOffset) {
        // A file that ends before its pixels leaves them zero.
    } else {
        const uint32_t copy = std::min<uint32_t>(stride, static_cast<uint32_t>(
                                                             image->stride < 0 ? -image->stride : image->stride));
        std::vector<uint8_t> row(stride);
        for (int32_t y = 0; y < rows; ++y) {
            // A short read ends the loop but not the load: the rows read so far are kept.
            if (file->Read(row.data(), stride) != stride) break;
            std::memcpy(image->Row(y), row.data(), copy);
        }
    }
    // Rows were stored from the first memory row; a bottom-up file thus has
    // its top row last, and reversing makes it row 0. A top-down file keeps
    // its first stored row as row 0, still bottom-up in memory.
    if (topDown) {
        std::vector<uint8_t> swap(static_cast<size_t>(image->stride < 0 ? -image->stride : image->stride));
        for (int32_t y = 0, z = rows - 1; y < z; ++y, --z) {
            std::memcpy(swap.data(), image->Row(y), swap.size());
            std::memcpy(image->Row(y), image->Row(z), swap.size());
            std::memcpy(image->Row(z), swap.data(), swap.size());
        }
    }
    uvoReverseImageRows(image);
    return ConvertFrames(format, bitsPerPixel);
}

// `mode` chooses what becomes a frame: -1 takes the merged image, 0 draws all layers onto one
// canvas, and a positive number gives each of the first `mode` layers its own canvas. Without
// layers the merged image is used in any mode. The old frames go only after Open succeeds, so a
// file it refuses leaves them in place.
AxoError UvoMediaLoader::LoadPSD(AxoFileObject* file, uint32_t format, uint32_t bitsPerPixel,
                                 int32_t mode, uint32_t budget) {
    PSD::File psd;
    if (AxoError e = psd.Open(file)) return e;
    Release();
    UvoImage layer, canvas;
    AxoError result = 0;
    if (mode == -1 || psd.GetLayerCount() == 0) {
        if (psd.ReadBaseImage(&layer) == 0 && layer.record) {
            // `layer` releases its own reference at the end, so the list needs a second one, given
            // back if AddImage refuses the image.
            uvoAddRefImage(layer.record);
            if (!AddImage(layer.record)) uvoDeleteImage(layer.record);
        }
    } else {
        UvoDrawContext* context = uvoCreateDrawContext();
        if (!context) return 1;
        PSDHeader header;
        psd.GetHeader(&header);
        // A canvas of no size, or one larger than a size can hold, is not
        // drawn on.
        const bool canvasOk = header.width >= 1 && header.height >= 1 && header.width <= INT32_MAX &&
                              header.height <= INT32_MAX;
        for (uint32_t i = 0; canvasOk && i < psd.GetLayerCount(); ++i) {
            if (mode > 0 && i >= static_cast<uint32_t>(mode)) break;
            PSDLayerInfo info;
            if (psd.GetLayerInfo(&info, i) || psd.ReadLayerImage(&layer, static_cast<int32_t>(i))) {
                result = 1;
                break;
            }
            UvoDrawImageParam param{};
            param.flags = 0x00880001;
            param.x = info.x;
            param.y = info.y;
            param.source = layer.record;
            const bool newCanvas = mode > 0 || i == 0;
            if (mode == 0) {
                // The key bytes are joined in stored order, so 'm', 'u', 'l', space gives
                // 0x6D756C20. Keys not listed, such as "norm", add no flag.
                const uint32_t key = uint32_t{info.blendKey[0]} << 24 | info.blendKey[1] << 16 |
                                     info.blendKey[2] << 8 | info.blendKey[3];
                switch (key) {
                case 0x6D756C20: param.flags |= 0x82000000; break;  // "mul "
                case 0x7363726E: param.flags |= 0x80000000; break;  // "scrn"
                case 0x64697620: param.flags |= 0x83000000; break;  // "div "
                case 0x684C6974: param.flags |= 0x81000000; break;  // "hLit"
                default: break;
                }
                param.transparency = info.transparency;
            }
            // In mode 0 the canvas is made once, in the format of layer 0, and later layers draw
            // onto the same buffer.
            if (newCanvas) {
                UvoImageBuffer* made =
                    canvas.Create(layer.record->format, static_cast<int32_t>(header.width),
                                  static_cast<int32_t>(header.height), 32, 0);
                if (!made) {
                    result = 1;
                    break;
                }
                uvoReverseImageRows(made);
                // `canvas` and the list each hold a reference, so the next Create or the final
                // Release of `canvas` doesn't take the image away from the list.
                uvoAddRefImage(made);
                if (!AddImage(made)) uvoDeleteImage(made);
            }
            context->ops.SetDestination(context, canvas.record, nullptr, nullptr);
            if (context->ops.PrepareDrawImage(context, &param) == 0) context->ops.Draw(context);
            if (mode > 0 && budget &&
                budget <= static_cast<uint32_t>(canvas.record->imageSize < 0 ? -canvas.record->imageSize
                                                                             : canvas.record->imageSize))
                break;
        }
        context->ops.Release(context);
        if (!canvasOk) result = 1;
    }
    frameTable.RemoveAll();
    for (uint32_t i = 0; i < images.GetLength(); ++i)
        frameTable.InsertAt(frameTable.GetLength(), IndexWord(i));
    SetCurrentFrame(0);
    // Nothing failed so far, yet nothing was loaded either, as when the merged image can't be
    // read; callers must see that as an error.
    if (images.GetLength() == 0 && result == 0) result = 1;
    psd.Close();
    layer.Release();
    canvas.Release();
    if (result) return result;
    return ConvertFrames(format, bitsPerPixel);
}

// Puts header, colour table and rows into one block. An 8-bit grey image of 10 by 2 pixels takes
// 40 + 1024 + 2 * 12 = 1088 bytes, as rows are padded to four bytes.
void* UvoMediaLoader::GetDIB(uint8_t** bits) {
    if (!record) {
        if (bits) *bits = nullptr;
        return nullptr;
    }
    const UvoImageBuffer& image = *record;
    const std::vector<uint32_t> palette = DibPalette(image);
    const uint32_t stride = DibStride(image.bitsPerPixel, image.width);
    const uint64_t size = 40 + palette.size() * 4 + uint64_t{stride} * image.height;
    uint8_t* block = static_cast<uint8_t*>(axoHeapAllocate(axoGetGlobalHeap(), size, kAxoHeapZeroFill));
    if (!block) {
        if (bits) *bits = nullptr;
        return nullptr;
    }
    MakeInfoHeader(block, image, 0);
    uint8_t* at = block + 40;
    for (uint32_t entry : palette) {
        Put32(at, entry & 0xFFFFFF);
        at += 4;
    }
    const uint8_t* rows = LowestRow(image);
    const uint32_t step = static_cast<uint32_t>(image.stride < 0 ? -image.stride : image.stride);
    // The shorter length keeps the copy inside both rows; the block is zero-filled, so leftover
    // padding is 0.
    const uint32_t copy = std::min(stride, step);
    if (bits) *bits = at;
    for (int32_t y = 0; y < image.height; ++y) std::memcpy(at + size_t(y) * stride, rows + size_t(y) * step, copy);
    return block;
}

int32_t UvoMediaLoader::SaveBMP(AxoFileObject* file) {
    if (!record || !file) return 1;
    const UvoImageBuffer& image = *record;
    const bool hasTable = (image.format & kUvoFormatPalette) && image.palette;
    const uint32_t paletteBytes = hasTable ? image.paletteCount * 4 : 0;
    const uint32_t stride = DibStride(image.bitsPerPixel, image.width);
    const uint32_t imageSize = static_cast<uint32_t>(image.height) * stride;
    uint8_t header[54] = {'B', 'M'};
    Put32(header + 2, 54 + paletteBytes + imageSize);
    // With a 256-entry table the pixels start at 54 + 1024 = 1078. The reserved words that LoadBMP
    // tests stay 0 from the initialiser.
    Put32(header + 10, 54 + paletteBytes);
    MakeInfoHeader(header + 14, image, hasTable ? image.paletteCount : 0);
    if (file->Write(header, 54) != 54) return 1;
    if (paletteBytes) {
        std::vector<uint8_t> table(paletteBytes);
        for (uint32_t i = 0; i < image.paletteCount; ++i) Put32(&table[i * 4], image.palette[i]);
        if (file->Write(table.data(), paletteBytes) != paletteBytes) return 1;
    }
    const uint8_t* rows = LowestRow(image);
    const uint32_t step = static_cast<uint32_t>(image.stride < 0 ? -image.stride : image.stride);
    std::vector<uint8_t> row(stride, 0);
    for (int32_t y = 0; y < image.height; ++y) {
        std::memcpy(row.data(), rows + size_t(y) * step, std::min(stride, step));
        if (file->Write(row.data(), stride) != stride) return 1;
    }
    return 0;
}

int32_t UvoMediaLoader::SavePSD(AxoFileObject* file) {
    if (!record) return 1;
    PSD::File psd;
    if (psd.Create(file, record)) return 1;
    // A single image without alpha is written as the base image alone. Otherwise every image in
    // the list also becomes an opaque layer at the top left corner.
    if ((record->format & kUvoFormatAlpha) || images.GetLength() >= 2) {
        for (uint32_t i = 0; i < images.GetLength(); ++i)
            if (UvoImageBuffer* image = images.GetAt(i))
                if (psd.AddLayer(image, nullptr, 0, 0, 0, 0x6E6F726D)) return 1;  // "norm"
    }
    return psd.Write() ? 1 : 0;
}

// The extension only decides which reader goes first. If that one fails, the file is opened again
// and offered to UvoAnimation::Load and then to the system codecs, so a misnamed file can still
// load.
AxoError UvoMediaLoader::LoadFile(const char* path, uint32_t format, uint32_t bitsPerPixel,
                                  int32_t limit, uint32_t budget) {
    Release();
    EString name(path);
    const char* extension = name.GetFileExtensionPart();
    if (!extension) extension = "";
    if (CompareNoCase(extension, "avi") == 0) {
        if (LoadAVI(path, format, bitsPerPixel, limit, budget) == 0) return 0;
    } else if (CompareNoCase(extension, "bmp") == 0 || CompareNoCase(extension, "psd") == 0) {
        const bool bmp = CompareNoCase(extension, "bmp") == 0;
        ERawFile file;
        if (AxoError e = file.Open(path, kOpenRead)) return e;
        // `limit` serves as LoadPSD's `mode`, so -1 asks for the merged image and 0 for all layers
        // on one canvas.
        const AxoError r = bmp ? LoadBMP(&file, format, bitsPerPixel)
                               : LoadPSD(&file, format, bitsPerPixel, limit, budget);
        file.Close();
        if (r == 0) return 0;
    }
    ERawFile file;
    if (AxoError e = file.Open(path, kOpenRead)) return e;
    const AxoError loaded = UvoAnimation::Load(&file, nullptr, nullptr);
    file.Close();
    if (loaded == 0) {
        // With both arguments 0, ConvertFrames changes nothing, so frames from this reader keep
        // their own formats instead of being relabelled.
        if (format == kRelabelAlpha) return ConvertFrames(0, 0);
        return ConvertFrames(format, bitsPerPixel);
    }
    return LoadByGdiplus(path, format, bitsPerPixel);
}

AxoError UvoMediaLoader::LoadFromFileObject(AxoFileObject* file, uint32_t format,
                                            uint32_t bitsPerPixel) {
    if (!file) return 1;
    // Each reader moves the file position, so every further attempt first seeks back to where the
    // caller left it.
    const uint32_t start = file->GetPosition();
    if (UvoAnimation::Load(file, nullptr, nullptr) == 0)
        return format == kRelabelAlpha ? ConvertFrames(0, 0) : ConvertFrames(format, bitsPerPixel);
    file->Seek(static_cast<int32_t>(start), kAxoSeekBegin);
    if (LoadBMP(file, format, bitsPerPixel) == 0) return 0;
    file->Seek(static_cast<int32_t>(start), kAxoSeekBegin);
    if (LoadPSD(file, format, bitsPerPixel, 0, 0) == 0) return 0;
    file->Seek(static_cast<int32_t>(start), kAxoSeekBegin);
    return LoadByGdiplusFromFile(file, format, bitsPerPixel);
}
