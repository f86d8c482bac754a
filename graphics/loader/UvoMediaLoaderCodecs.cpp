// The media loader's use of the system image codecs, and the reference-
// counted start-up of the image I/O services.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/file/AxoFileObject.h"
#include "graphics/loader/LoaderBytes.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "platform/CodePage.h"
#include "platform/image/ImageCodecs.h"

namespace {

// Slots of Services::entries, in the order of plat::kImageModuleEntryNames, because start-up
// resolves name i into slot i. A new entry goes in at the same place in both lists; the assertion
// below notices a different count but not a different order.
enum Entry {
    kStartup, kShutdown, kFromStream, kFromFile, kFromScan0, kDispose, kGetFlags, kFrameCount,
    kSelectFrame, kPixelFormat, kThumbnail, kPaletteSize, kGetPalette, kSetPalette, kWidth,
    kHeight, kLockBits, kUnlockBits, kSaveToFile, kSaveToStream, kDecodersSize, kDecoders,
    kEncodersSize, kEncoders, kEntryCount
};
static_assert(kEntryCount == plat::kImageModuleEntryCount);


// Process-wide and unguarded: start-up and shut-down come from one thread.
struct Services {
    // Counts nested start-ups. The module is loaded on the step from 0 to 1 and freed on the step
    // from 1 to 0, so every start-up needs its own shut-down.
    uint32_t references = 0;
    void* module = nullptr;
    // Filled in by the start-up entry and handed back to the shut-down entry.
    uintptr_t token = 0;
    // A slot is null while nothing is started, and also when the module or that one name is
    // missing, so callers test what Get returns before calling it.
    void* entries[kEntryCount] = {};
} g;

// Nothing checks that F belongs to e, so the caller has to pair the function type with the right
// slot. A null slot comes back as a null pointer.
template <class F>
F Get(Entry e) {
    return reinterpret_cast<F>(g.entries[e]);
}

// The milliseconds a frame of the system codecs lasts.
constexpr uint32_t kFrameTime = 66;

// Ignores case for ASCII letters only, so "IMAGE/PNG" matches "image/png". A null on either side
// matches nothing, not even another null.
bool SameMime(const char16_t* a, const char16_t* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(*a) != lower(*b)) return false;
        // Both characters are equal here, so a zero means both strings end together. A mere prefix
        // such as "image/p" has already failed above, its zero compared with 'n'.
        if (!*a) return true;
    }
}

// One frame of the bitmap as a new record (row 0 the top of the picture,
// bottom-up in memory); null when any step is missing or fails.
UvoImageBuffer* ConvertCodecFrame(plat::ImageBitmap* bitmap, uint32_t requested) {
    auto pixelFormat = Get<plat::GetImagePixelFormatFunction>(kPixelFormat);
    auto width = Get<plat::GetImageWidthFunction>(kWidth);
    auto height = Get<plat::GetImageHeightFunction>(kHeight);
    auto lock = Get<plat::BitmapLockBitsFunction>(kLockBits);
    auto unlock = Get<plat::BitmapUnlockBitsFunction>(kUnlockBits);
    uint32_t source = 0, w = 0, h = 0;
    // Codec calls return 0 for success, so any non-zero status ends the chain, and the pointers
    // are tested before the first call through them. Sizes above INT32_MAX are refused because the
    // lock rectangle is signed.
    if (!pixelFormat || !width || !height || !lock || !unlock || pixelFormat(bitmap, &source) ||
        width(bitmap, &w) || height(bitmap, &h) || w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX)
        return nullptr;
    uint32_t lockFormat, format, depth = 32;
    std::vector<uint8_t> paletteBytes;
    const plat::ImagePalette* palette = nullptr;
    // A source with alpha is locked premultiplied whatever was requested: full red at alpha 0x80
    // arrives with red at about 0x80.
    if (source & plat::kPixelAlpha) {
        lockFormat = plat::kPixel32PARGB;
        format = kUvoFormatRGBA;
    } else if (source & plat::kPixelIndexed) {
        // The lock asks for one byte per pixel whatever the index depth of the source, which is
        // why depth is 8 and a row is as many bytes as it has pixels.
        lockFormat = plat::kPixel8Indexed;
        format = kUvoFormatRGB | kUvoFormatPalette;
        depth = 8;
        auto paletteSize = Get<plat::GetImagePaletteSizeFunction>(kPaletteSize);
        auto getPalette = Get<plat::GetImagePaletteFunction>(kGetPalette);
        int32_t size = 0;
        // The palette starts with its flags and count, 8 bytes together, so a smaller size could
        // not even hold these.
        if (!paletteSize || !getPalette || paletteSize(bitmap, &size) || size < 8) return nullptr;
        paletteBytes.resize(size_t(size));
        // Points into paletteBytes, which must therefore keep its size for as long as palette is
        // used.
        palette = reinterpret_cast<const plat::ImagePalette*>(paletteBytes.data());
        if (getPalette(bitmap, reinterpret_cast<plat::ImagePalette*>(paletteBytes.data()), size))
            return nullptr;
    } else if (requested & kUvoFormatAlpha) {
        lockFormat = plat::kPixel32ARGB;
        format = kUvoFormatRGBA;
    } else {
        lockFormat = plat::kPixel32RGB;
        format = kUvoFormatRGB;
    }
    uint32_t key = 0;
    bool keyed = false;
    if (palette) {
        if (palette->flags & plat::kPaletteGrey) {
            // This replaces the palette format altogether; the index bytes copied below become the
            // grey values unchanged.
            format = kUvoFormatGrey;
        } else if (palette->flags & plat::kPaletteHasAlpha) {
            // The first fully transparent entry becomes the key colour. With the entries FF112233,
            // 00FF0000, 00000000 the key is 1, and entry 2 is an ordinary colour.
            for (uint32_t i = 0; i < palette->count && !keyed; ++i)
                if ((palette->entries[i] >> 24) == 0) {
                    key = i;
                    keyed = true;
                }
            if (keyed) format |= kUvoFormatKeyColor;
        }
    }
    plat::ImageRect rect{0, 0, int32_t(w), int32_t(h)};
    plat::ImageLockData data{};
    if (lock(bitmap, &rect, plat::kLockRead, lockFormat, &data)) return nullptr;
    // The bitmap is locked from here on, so a failed creation must not return early: it skips the
    // copying and still reaches the unlock.
    UvoImageBuffer* image = uvoCreateImageBuffer(format, int32_t(data.width), int32_t(data.height), depth, 0);
    if (image) {
        if (palette && image->palette) {
            // The two palettes may differ in length; the smaller count keeps both the read and the
            // write within bounds.
            const uint32_t n = std::min(palette->count, image->paletteCount);
            for (uint32_t i = 0; i < n; ++i) image->palette[i] = palette->entries[i] & 0xFFFFFF;
        }
        if (keyed) image->keyColor = key;
        // The locked rows run from the top; the record keeps the top as row 0
        // with its rows bottom-up in memory.
        uvoReverseImageRows(image);
        // Only the pixels are copied, not the padding: 5 pixels take 5 bytes at depth 8 and 20 at
        // depth 32. Source and record each step by their own stride, and the signed offset allows
        // a negative one.
        const size_t rowBytes = size_t(data.width) * depth / 8;
        for (uint32_t y = 0; y < data.height; ++y)
            std::memcpy(image->Row(int32_t(y)),
                        static_cast<const uint8_t*>(data.scan0) + ptrdiff_t(y) * data.stride, rowBytes);
    }
    unlock(bitmap, &data);
    return image;
}

}  // namespace

// Reports no failure: without the module the entries stay null, but the count and the COM
// initialisation stand, so uvoShutdownGdiplus is still due. Callers notice a failure by the null
// entries.
void uvoStartupGdiplus() {
    if (g.references++ != 0) return;
    plat::CoInitialize(nullptr);
    if (!g.module) {
        g.module = plat::LoadImageModule("gdiplus.dll");
        for (int i = 0; i < kEntryCount; ++i)
            g.entries[i] = g.module ? plat::GetImageModuleEntry(g.module, plat::kImageModuleEntryNames[i]) : nullptr;
        if (auto startup = Get<plat::GdiplusStartupFunction>(kStartup)) {
            const plat::ImageStartupInput input{1, nullptr, 0, 0};
            startup(&g.token, &input, nullptr);
        }
    }
}

// A call without a start-up returns before the decrement, which would otherwise wrap the unsigned
// count round to its largest value.
void uvoShutdownGdiplus() {
    if (g.references == 0) return;
    if (--g.references != 0) return;
    // This has to come before the module is freed, since the function called lies inside it.
    if (auto shutdown = Get<plat::GdiplusShutdownFunction>(kShutdown)) shutdown(g.token);
    if (g.module) plat::FreeImageModule(g.module);
    g.module = nullptr;
    g.token = 0;
    // Clears the addresses into the freed module, so that Get gives null until the next start-up.
    std::fill(std::begin(g.entries), std::end(g.entries), nullptr);
    plat::CoUninitialize();
}

// Reads the present state and starts nothing, so it can be true only while some caller holds a
// start-up.
bool uvoIsGdiplusAvailable() { return g.module && g.entries[kShutdown]; }

// The caller must hold a start-up and keeps ownership of the bitmap behind handle. A failure part
// of the way returns 1 and leaves the frames added so far in the loader.
int32_t UvoMediaLoader::ReadCodecFrames(void* handle, uint32_t format, uint32_t bitsPerPixel) {
    auto* bitmap = static_cast<plat::ImageBitmap*>(handle);
    uint32_t count = 1;
    // Without this entry the picture counts as one frame and totalTime is left alone. A failed
    // call or a count of 0 also means one frame, but sets the time: 66 for one frame, 198 for
    // three.
    if (auto frameCount = Get<plat::ImageGetFrameCountFunction>(kFrameCount)) {
        if (frameCount(bitmap, &plat::kFrameDimensionTime, &count) || count == 0) count = 1;
        totalTime = count * kFrameTime;
    }
    auto select = Get<plat::ImageSelectActiveFrameFunction>(kSelectFrame);
    for (uint32_t i = 0; i < count; ++i) {
        // Needed even for a single frame, so a missing select entry fails the load while a missing
        // frame count does not.
        if (!select || select(bitmap, &plat::kFrameDimensionTime, i)) return 1;
        UvoImageBuffer* image = ConvertCodecFrame(bitmap, format);
        if (!image) return 1;
        // When AddImage refuses the record, it is still this method's to delete.
        if (!AddImage(image)) {
            uvoDeleteImage(image);
            return 1;
        }
        // Inserting at the table's length appends, so frame i shows image i and the frames play in
        // file order.
        frameTable.InsertAt(frameTable.GetLength(), uvo_loader::IndexWord(i));
    }
    SetCurrentFrame(0);
    return ConvertFrames(format, bitsPerPixel);
}

// The result stays 1 unless ReadCodecFrames succeeds. Release runs before the path is looked at,
// so a null path or an unreadable file also costs the loader its earlier contents.
int32_t UvoMediaLoader::LoadByGdiplus(const char* path, uint32_t format, uint32_t bitsPerPixel) {
    uvoStartupGdiplus();
    Release();
    int32_t result = 1;
    auto fromFile = Get<plat::CreateBitmapFromFileFunction>(kFromFile);
    plat::ImageBitmap* bitmap = nullptr;
    if (path && fromFile) {
        const std::u16string wide = plat::SjisToUtf16(path);
        if (fromFile(wide.c_str(), &bitmap) == 0 && bitmap) {
            result = ReadCodecFrames(bitmap, format, bitsPerPixel);
            // Must happen before uvoShutdownGdiplus, which may unload the module that disposes of
            // the bitmap.
            if (auto dispose = Get<plat::DisposeImageFunction>(kDispose)) dispose(bitmap);
        }
    }
    uvoShutdownGdiplus();
    return result;
}

int32_t UvoMediaLoader::LoadByGdiplusFromFile(AxoFileObject* file, uint32_t format,
                                              uint32_t bitsPerPixel) {
    uvoStartupGdiplus();
    Release();
    int32_t result = 1;
    auto fromStream = Get<plat::CreateBitmapFromStreamFunction>(kFromStream);
    if (file && fromStream) {
        // What is left of the file from its position: the block holds that
        // and is filled by one read.
        const uint32_t length = file->GetLength(), position = file->GetPosition();
        // A position at or past the end gives 0 instead of wrapping round, and then no block is
        // made and the load fails. Length 105 at position 5 gives 100 bytes.
        const uint32_t bytes = length > position ? length - position : 0;
        // The stream made below takes a movable block, which has to be locked to get an address
        // for the read.
        plat::StreamHandle block = bytes ? plat::StreamAlloc(plat::kGlobalMoveable, bytes) : nullptr;
        void* at = block ? plat::StreamLock(block) : nullptr;
        const bool filled = at && file->Read(at, bytes) == bytes;
        if (block) plat::StreamUnlock(block);
        plat::MemoryStream* stream = nullptr;
        // True makes the stream free the block on its last release. The block is valid here, as
        // filled needs a successful lock.
        if (filled && plat::CreateStreamOnHGlobal(block, true, &stream) == 0) {
            block = nullptr;  // the stream owns it now
            plat::ImageBitmap* bitmap = nullptr;
            const int32_t status = fromStream(stream, &bitmap);
            // Gives up only the reference made here; a decoder that still reads from the stream
            // holds its own.
            stream->Release();
            if (status == 0 && bitmap) {
                result = ReadCodecFrames(bitmap, format, bitsPerPixel);
                if (auto dispose = Get<plat::DisposeImageFunction>(kDispose)) dispose(bitmap);
            }
        }
        // Still set only if the lock, the read or the creation of the stream failed; otherwise the
        // stream frees it.
        if (block) plat::StreamFree(block);
    }
    uvoShutdownGdiplus();
    return result;
}

// Encodes the current record into a memory stream and copies that to the file in one write, so the
// file is untouched if encoding fails. The result is 0 only when every byte was written.
int32_t UvoMediaLoader::SaveByGdiplus(AxoFileObject* file, const char16_t* mimeType) {
    uvoStartupGdiplus();
    int32_t result = 1;
    auto save = Get<plat::SaveImageToStreamFunction>(kSaveToStream);
    auto encodersSize = Get<plat::GetImageCodersSizeFunction>(kEncodersSize);
    auto encoders = Get<plat::GetImageCodersFunction>(kEncoders);
    auto fromScan0 = Get<plat::CreateBitmapFromScan0Function>(kFromScan0);
    plat::ImageGuid clsid{};
    bool found = false;
    uint32_t count = 0, size = 0;
    if (save && encodersSize && encoders && encodersSize(&count, &size) == 0 && count &&
        size >= count * sizeof(plat::ImageCodecInfo)) {
        // One block holds the codec records and the strings they point to, hence a byte vector of
        // the reported size rather than count records. The MIME strings can be read only while it
        // lives, so the class id is copied out.
        std::vector<uint8_t> list(size);
        auto* codecs = reinterpret_cast<plat::ImageCodecInfo*>(list.data());
        if (encoders(count, size, codecs) == 0)
            for (uint32_t i = 0; i < count && !found; ++i)
                if (SameMime(codecs[i].mimeType, mimeType)) {
                    clsid = codecs[i].clsid;
                    found = true;
                }
    }
    // Doubles as the failure mark: it stays 0 when no encoder matched, when the record or file is
    // missing, or when the format has no counterpart, and then no bitmap is made.
    uint32_t pixelFormat = 0;
    if (found && record && file && fromScan0) {
        const uint32_t family = record->format & kUvoFormatModelMask;
        // This one format is matched on its whole value, whatever the depth. The others go by
        // family and then by bits per pixel.
        if (record->format == 0x2005) {
            pixelFormat = plat::kPixel32ARGB;
        } else if (family == 1 || family == 2 || family == 4 || family == 6) {
            switch (record->bitsPerPixel) {
            case 1: pixelFormat = plat::kPixel1Indexed; break;
            case 4: pixelFormat = plat::kPixel4Indexed; break;
            case 8: pixelFormat = plat::kPixel8Indexed; break;
            case 16: pixelFormat = plat::kPixel16RGB555; break;
            case 24: pixelFormat = plat::kPixel24RGB; break;
            case 32:
                pixelFormat = (record->format & kUvoFormatAlpha) ? plat::kPixel32ARGB : plat::kPixel32RGB;
                break;
            default: break;
            }
        }
    }
    plat::ImageBitmap* bitmap = nullptr;
    // The bitmap works on the record's own pixels, not on a copy, so the record must stay
    // unchanged until the bitmap is disposed of.
    if (pixelFormat && fromScan0(record->width, record->height, record->stride, pixelFormat,
                                 record->pixels, &bitmap) == 0) {
        if (record->palette && record->paletteCount) {
            // 8 bytes for flags and count, then 4 for each colour: 256 colours take 1032 bytes.
            std::vector<uint8_t> bytes(8 + record->paletteCount * 4);
            auto* palette = reinterpret_cast<plat::ImagePalette*>(bytes.data());
            const bool keyed = (record->format & kUvoFormatKeyColor) != 0;
            palette->flags = keyed                              ? uint32_t{plat::kPaletteHasAlpha}
                             : record->format == kUvoFormatGrey ? uint32_t{plat::kPaletteGrey}
                                                                : 0u;
            palette->count = record->paletteCount;
            // The key entry becomes 0, fully transparent, and the others opaque: 0x112233 becomes
            // 0xFF112233. That zero alpha is what ConvertCodecFrame looks for when the picture is
            // loaded again.
            for (uint32_t i = 0; i < record->paletteCount; ++i)
                palette->entries[i] = keyed && i == record->keyColor ? 0 : record->palette[i] | 0xFF000000u;
            if (auto setPalette = Get<plat::SetImagePaletteFunction>(kSetPalette)) setPalette(bitmap, palette);
        }
        plat::MemoryStream* stream = nullptr;
        // With a null block the stream allocates its own memory and frees it when released.
        if (plat::CreateStreamOnHGlobal(nullptr, true, &stream) == 0) {
            if (save(bitmap, stream, &clsid, nullptr) == 0) {
                // The stream's size is the encoded length; the block behind it may be larger.
                const uint64_t bytes = stream->GetSize();
                plat::StreamHandle block = stream->GetBlock();
                const void* at = plat::StreamLock(block);
                if (at && bytes <= UINT32_MAX &&
                    file->Write(at, static_cast<uint32_t>(bytes)) == bytes)
                    result = 0;
                plat::StreamUnlock(block);
            }
            // Frees the block as well, so this follows the write and the unlock.
            stream->Release();
        }
        if (auto dispose = Get<plat::DisposeImageFunction>(kDispose)) dispose(bitmap);
    }
    uvoShutdownGdiplus();
    return result;
}
