/*
 * Turns encoded image bytes or raw pixel rows into bitmap objects and serves them through a table
 * of C-style functions that callers look up by name. A caller loads the module, fetches entries,
 * creates a bitmap, queries, locks or saves it, and then disposes of it. Encoded input is
 * identified by its leading bytes and unpacked into frames at once, while caller rows are only
 * pointed at and converted anew for each lock or save. Both kinds meet in AsFrame, so locking and
 * encoding work on one pixel layout. The mutex covers the module table only; bitmaps have no
 * locking of their own.
 */
#include "platform/image/ImageCodecs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/CodePage.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/image/ImageCodecsInternal.h"

namespace plat {

bool operator==(const ImageGuid& a, const ImageGuid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, 8) == 0;
}

const ImageGuid kFrameDimensionTime = {0x6AEDBD6D, 0x3FB5, 0x418A, {0x83, 0xA6, 0x7F, 0x45, 0x22, 0x9D, 0xC8, 0x72}};

namespace image {

namespace {
// Atomic so that the limit can change while other threads decode. Relaxed order is enough because
// no other data is published with it.
std::atomic<uint64_t> maxPixels{kMaxPixels};
}

// Each side is capped at 0x7FFFFFF (134217727) before the multiplication, so the product stays
// below 2^54 and cannot wrap in 64 bits. A zero side is refused.
bool AcceptedSize(uint64_t width, uint64_t height) {
    return width >= 1 && height >= 1 && width <= 0x7FFFFFF && height <= 0x7FFFFFF &&
           width * height <= maxPixels.load(std::memory_order_relaxed);
}

// A null text is logged as an empty message; library must not be null, since it goes straight into
// a std::string.
void CodecMessage(const char* library, const char* text) {
    std::string line = std::string(library) + ": " + (text ? text : "") + "\n";
    OutputDebugText(line.c_str());
}

}  // namespace image

using image::Bytes;
using image::Frame;

// A decoded picture with its frames, or a bitmap over the caller's rows.
class ImageBitmap {
public:
    // Never empty once a bitmap is handed out. Over caller rows it holds a single frame that
    // carries size and format but no pixels.
    std::vector<Frame> frames;
    uint32_t active = 0;
    bool timeFrames = false;   // frames run along the time dimension
    Bytes source;              // the encoded file, for thumbnails
    uint32_t sourceKind = 0;   // 1 JPEG
    // Over caller rows.
    uint8_t* scan0 = nullptr;
    // Signed byte distance from one row to the next; a negative value walks upwards in memory from
    // scan0.
    int32_t stride = 0;
    // Stays empty until SetPalette is called; AsFrame then supplies a grey ramp in its place.
    std::vector<uint32_t> scanPalette;
    uint32_t scanPaletteFlags = 0;
    // Lock buffers handed out.
    std::vector<uint32_t> locked32;
    // The lock buffers belong to the bitmap, so pointers into them die with UnlockBits, with
    // Dispose, or when a later lock resizes the same buffer.
    std::vector<uint8_t> locked8;

    // Needs active to be within frames; SelectFrame checks the index before storing it.
    Frame& Current() { return frames[active]; }
    // The picture as a frame (caller rows are copied).
    bool AsFrame(Frame& out) const;
};

// The position of a name is also its index into kEntries and ModuleState::removed, so all three
// must change together.
const char* const kImageModuleEntryNames[kImageModuleEntryCount] = {
    "GdiplusStartup", "GdiplusShutdown", "GdipCreateBitmapFromStream", "GdipCreateBitmapFromFile",
    "GdipCreateBitmapFromScan0", "GdipDisposeImage", "GdipGetImageFlags", "GdipImageGetFrameCount",
    "GdipImageSelectActiveFrame", "GdipGetImagePixelFormat", "GdipGetImageThumbnail",
    "GdipGetImagePaletteSize", "GdipGetImagePalette", "GdipSetImagePalette", "GdipGetImageWidth",
    "GdipGetImageHeight", "GdipBitmapLockBits", "GdipBitmapUnlockBits", "GdipSaveImageToFile",
    "GdipSaveImageToStream", "GdipGetImageDecodersSize", "GdipGetImageDecoders",
    "GdipGetImageEncodersSize", "GdipGetImageEncoders",
};

namespace {

// --- module table -------------------------------------------------------------


struct ModuleState {
    // Guards the other fields; the functions below take it before touching them.
    std::mutex mutex;
    bool absent = false;
    bool removed[24] = {};
    int loads = 0;
};
ModuleState& Module() {
    // Allocated once and never deleted, so the state stays usable even while static objects are
    // being destroyed at exit.
    static ModuleState* state = new ModuleState;
    return *state;
}
int moduleToken;  // the handle's address

// Folds only A to Z, independent of locale. If one string ends first, its zero byte differs from
// the other's character and the result is false, so neither string is read past its end.
bool SameTextNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return false;
        if (!*a) return true;
    }
}

// --- decoding -----------------------------------------------------------------

enum Kind : uint32_t { kUnknown, kPng, kJpeg, kTiff, kBmp, kIcon, kGif };

// Picks the decoder from the leading bytes alone; file extensions play no part. Each test checks
// the length first, so short or empty input falls through to kUnknown.
Kind Sniff(const uint8_t* d, size_t n) {
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return kPng;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return kJpeg;
    if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return kTiff;
    if (n >= 2 && d[0] == 'B' && d[1] == 'M') return kBmp;
    // An icon header is a zero word followed by a little-endian type, 1 for icons and 2 for
    // cursors; both go to the icon decoder.
    if (n >= 4 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0) return kIcon;
    if (n >= 4 && std::memcmp(d, "GIF8", 4) == 0) return kGif;
    return kUnknown;
}

// On success the caller owns *out and must pass it to Dispose. On any failure after the null check
// *out is null.
int32_t Decode(Bytes&& bytes, ImageBitmap** out) {
    if (!out) return kImageInvalidParameter;
    *out = nullptr;
    auto* bitmap = new (std::nothrow) ImageBitmap;
    if (!bitmap) return kImageOutOfMemory;
    const Kind kind = Sniff(bytes.data(), bytes.size());
    bool ok = false;
    switch (kind) {
    case kPng: ok = image::DecodePng(bytes.data(), bytes.size(), bitmap->frames); break;
    case kJpeg: ok = image::DecodeJpeg(bytes.data(), bytes.size(), bitmap->frames, 1); break;
    case kTiff: ok = image::DecodeTiff(bytes.data(), bytes.size(), bitmap->frames); break;
    case kBmp: ok = image::DecodeBmp(bytes.data(), bytes.size(), bitmap->frames); break;
    case kIcon: ok = image::DecodeIcon(bytes.data(), bytes.size(), bitmap->frames); break;
    case kGif: ok = image::DecodeGif(bytes.data(), bytes.size(), bitmap->frames); break;
    default: break;
    }
    // A decoder that reports success but yields no frames counts as a failure, because the other
    // functions read frames[0] without checking.
    if (!ok || bitmap->frames.empty()) {
        delete bitmap;
        return kImageUnknownFormat;
    }
    // Stores the Kind value, in which kJpeg is 2; Thumbnail compares against that.
    bitmap->sourceKind = kind;
    // Only JPEG bytes are kept, since Thumbnail decodes them again at a reduced scale. The move
    // comes last because the decoder reads from bytes.
    if (kind == kJpeg) bitmap->source = std::move(bytes);
    *out = bitmap;
    return kImageOk;
}

// --- pixel access -------------------------------------------------------------

uint32_t Premultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 255) return p;
    // Adding 127 before dividing rounds to nearest. With alpha 128 a channel of 200 gives (25600 +
    // 127) / 255 = 100, so 0x80C80000 becomes 0x80640000.
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | scale((p >> 16) & 255) << 16 | scale((p >> 8) & 255) << 8 | scale(p & 255);
}

uint32_t FramePixel(const Frame& f, size_t i) {
    // An index beyond the palette reads as 0, which is transparent black. This can happen after
    // SetPalette installs a shorter palette on a decoded frame.
    if (f.Indexed()) return f.indexes[i] < f.palette.size() ? f.palette[f.indexes[i]] : 0;
    return f.argb[i];
}

}  // namespace

// Decoded pictures give a copy of the active frame. Caller rows are read at the time of the call,
// so changes made to them since creation show up; 1, 4 and 8 bit rows all come out as one index
// per byte, the other formats as 0xAARRGGBB.
bool ImageBitmap::AsFrame(Frame& out) const {
    if (!scan0) {
        out = frames[active];
        return true;
    }
    const Frame& shape = frames[0];  // width, height and format only
    out = Frame{};
    out.width = shape.width;
    out.height = shape.height;
    out.pixelFormat = shape.pixelFormat;
    const uint32_t w = shape.width, h = shape.height;
    const bool indexed = (shape.pixelFormat & kPixelIndexed) != 0;
    if (indexed) {
        out.pixelFormat = kPixel8Indexed;
        out.indexes.resize(size_t(w) * h);
        out.palette = scanPalette;
        out.paletteFlags = scanPaletteFlags;
        // Without a palette, index i becomes an opaque grey, for example 128 gives 0xFF808080. The
        // ramp has 256 entries, so every byte value is a valid index.
        if (out.palette.empty())
            for (uint32_t i = 0; i < 256; ++i) out.palette.push_back(0xFF000000u | i * 0x010101u);
    } else {
        out.argb.resize(size_t(w) * h);
    }
    for (uint32_t y = 0; y < h; ++y) {
        // The cast makes the product signed and pointer-sized, which negative strides and large
        // pictures need.
        const uint8_t* row = scan0 + ptrdiff_t(y) * stride;
        for (uint32_t x = 0; x < w; ++x) {
            const size_t o = size_t(y) * w + x;
            switch (shape.pixelFormat) {
            // The leftmost pixel is the top bit: x = 10 reads byte 1 and shifts by 5.
            case kPixel1Indexed: out.indexes[o] = (row[x / 8] >> (7 - x % 8)) & 1; break;
            // Even pixels sit in the high half of the byte: x = 2 takes the high and x = 3 the low
            // four bits of byte 1.
            case kPixel4Indexed: out.indexes[o] = (row[x / 2] >> (x & 1 ? 0 : 4)) & 15; break;
            case kPixel8Indexed: out.indexes[o] = row[x]; break;
            case kPixel16RGB555: {
                const uint32_t p = row[x * 2] | row[x * 2 + 1] << 8;
                // Widens 5 bits to 8 with rounding: 16 gives (4080 + 15) / 31 = 132, and 31 gives
                // exactly 255.
                auto c = [p](int s) { return (((p >> s) & 31) * 255 + 15) / 31; };
                out.argb[o] = 0xFF000000u | c(10) << 16 | c(5) << 8 | c(0);
                break;
            }
            case kPixel24RGB:
                // The bytes lie in memory as blue, green, red.
                out.argb[o] = 0xFF000000u | uint32_t{row[x * 3 + 2]} << 16 | row[x * 3 + 1] << 8 | row[x * 3];
                break;
            case kPixel32RGB: {
                uint32_t p;
                // memcpy, because caller rows need not be aligned to four bytes.
                std::memcpy(&p, row + x * 4, 4);
                // The fourth byte carries no meaning in this format, so alpha is forced to opaque.
                out.argb[o] = p | 0xFF000000u;
                break;
            }
            // Of the formats FromScan0 accepts only kPixel32ARGB is left here, and its alpha is
            // kept.
            default: std::memcpy(&out.argb[o], row + x * 4, 4); break;
            }
        }
    }
    // Indexes past the palette become 0, so with a 2-entry palette a stored 5 turns into 0. Code
    // that uses the frame can then index the palette directly; it is never empty here because of
    // the ramp above.
    for (uint8_t& index : out.indexes)
        if (index >= out.palette.size()) index = 0;
    return true;
}

namespace {

// --- the entries ----------------------------------------------------------------

int32_t Startup(uintptr_t* token, const ImageStartupInput* input, void*) {
    // Only interface version 1 is accepted. There is nothing to set up, so the token is a
    // constant, the output argument is ignored and Shutdown has no work.
    if (!token || !input || input->version != 1) return kImageInvalidParameter;
    *token = 1;
    return kImageOk;
}
void Shutdown(uintptr_t) {}

// Reads the whole stream from its beginning, whatever its position was on entry.
int32_t FromStream(MemoryStream* stream, ImageBitmap** bitmap) {
    if (!stream || !bitmap) return kImageInvalidParameter;
    const uint64_t size = stream->GetSize();
    // The 1 GiB cap also keeps the casts of size to 32 bits lossless.
    if (size > (1u << 30)) return kImageOutOfMemory;
    Bytes bytes(size);
    stream->Seek(0, 0);
    if (stream->Read(bytes.data(), uint32_t(size)) != size) return kImageGenericError;
    return Decode(std::move(bytes), bitmap);
}

// Unlike FromStream, a file above 1 GiB gives kImageGenericError, the same as a short read.
int32_t FromFile(const char16_t* path, ImageBitmap** bitmap) {
    if (!path || !bitmap) return kImageInvalidParameter;
    const std::string enginePath = Utf16ToSjis(path);
    FileHandle file = CreateFile(enginePath.c_str(), kFileAccessRead, kFileShareRead, kFileOpenExisting);
    if (file == kInvalidFileHandle) return kImageFileNotFound;
    uint64_t size = 0;
    Bytes bytes;
    bool ok = GetFileSize(file, &size) && size <= (1u << 30);
    if (ok) {
        bytes.resize(size);
        uint32_t done = 0;
        ok = ReadFile(file, bytes.data(), uint32_t(size), &done) && done == size;
    }
    // Closed before the status is examined, so failed reads release the handle too.
    CloseFile(file);
    if (!ok) return kImageGenericError;
    return Decode(std::move(bytes), bitmap);
}

// Copies no pixels: the caller keeps ownership of the rows and must leave them valid until the
// bitmap is disposed of. Each row must hold width pixels, for example 30 bytes for 10 pixels of
// kPixel24RGB. Premultiplied input is not among the accepted formats.
int32_t FromScan0(int32_t width, int32_t height, int32_t stride, uint32_t format, uint8_t* scan0,
                  ImageBitmap** bitmap) {
    if (!bitmap || !scan0 || width < 1 || height < 1) return kImageInvalidParameter;
    switch (format) {
    case kPixel1Indexed: case kPixel4Indexed: case kPixel8Indexed: case kPixel16RGB555:
    case kPixel24RGB: case kPixel32RGB: case kPixel32ARGB: break;
    default: return kImageInvalidParameter;
    }
    auto* b = new (std::nothrow) ImageBitmap;
    if (!b) return kImageOutOfMemory;
    Frame shape;
    shape.width = uint32_t(width);
    shape.height = uint32_t(height);
    shape.pixelFormat = format;
    b->frames.push_back(shape);
    b->scan0 = scan0;
    b->stride = stride;
    *bitmap = b;
    return kImageOk;
}

// Null is accepted, as delete ignores it. Caller rows are not freed, but lock buffers are.
int32_t Dispose(ImageBitmap* bitmap) {
    delete bitmap;
    return kImageOk;
}

int32_t GetFlags(ImageBitmap* bitmap, uint32_t* flags) {
    if (!bitmap || !flags) return kImageInvalidParameter;
    *flags = (bitmap->frames[0].pixelFormat & kPixelAlpha) ? 2 : 0;
    return kImageOk;
}

int32_t FrameCount(ImageBitmap* bitmap, const ImageGuid* dimension, uint32_t* count) {
    if (!bitmap || !dimension || !count) return kImageInvalidParameter;
    if (!(*dimension == kFrameDimensionTime)) return kImageInvalidParameter;
    *count = static_cast<uint32_t>(bitmap->frames.size());
    return kImageOk;
}

// The selected frame is what PixelFormat, the palette functions, Thumbnail, LockBits and saving
// work on. Bitmaps over caller rows refuse any selection, even index 0.
int32_t SelectFrame(ImageBitmap* bitmap, const ImageGuid* dimension, uint32_t index) {
    if (!bitmap || !dimension || !(*dimension == kFrameDimensionTime)) return kImageInvalidParameter;
    if (index >= bitmap->frames.size() || bitmap->scan0) return kImageInvalidParameter;
    bitmap->active = index;
    return kImageOk;
}

int32_t PixelFormat(ImageBitmap* bitmap, uint32_t* format) {
    if (!bitmap || !format) return kImageInvalidParameter;
    *format = bitmap->Current().pixelFormat;
    return kImageOk;
}

// Produces a separate bitmap of exactly the requested size, without keeping the aspect ratio; the
// caller disposes of it. Each zero side becomes 120 on its own.
int32_t Thumbnail(ImageBitmap* bitmap, uint32_t width, uint32_t height, ImageBitmap** out, void*, void*) {
    if (!bitmap || !out || bitmap->scan0) return kImageInvalidParameter;
    if (width == 0) width = 120;
    if (height == 0) height = 120;
    *out = nullptr;
    auto* thumb = new (std::nothrow) ImageBitmap;
    if (!thumb) return kImageOutOfMemory;
    const Frame& source = bitmap->Current();
    // A JPEG is decoded at the smallest DCT scale that still covers the size.
    Frame from = source;
    if (bitmap->sourceKind == kJpeg) {
        uint32_t denominator = 1;
        // Halves while both sides still cover the request. For 800x600 and a 120x120 thumbnail it
        // passes 400x300 and 200x150, then stops at 4 because 100 is below 120.
        while (denominator < 8 && source.width / (denominator * 2) >= width &&
               source.height / (denominator * 2) >= height)
            denominator *= 2;
        std::vector<Frame> scaled;
        // If the reduced decode fails, the full-size copy already in from is used instead.
        if (denominator > 1 &&
            image::DecodeJpeg(bitmap->source.data(), bitmap->source.size(), scaled, denominator))
            from = std::move(scaled[0]);
    }
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = (from.pixelFormat & kPixelAlpha) ? kPixel32ARGB : kPixel32RGB;
    frame.argb.resize(size_t(width) * height);
    // Takes the nearest source pixel, rounding down: with 150 source rows and 120 target rows, y =
    // 119 reads row 148. The result stays below the source size, and the 64-bit products cannot
    // overflow.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            frame.argb[size_t(y) * width + x] =
                FramePixel(from, size_t(uint64_t(y) * from.height / height) * from.width +
                                     size_t(uint64_t(x) * from.width / width));
    thumb->frames.push_back(std::move(frame));
    *out = thumb;
    return kImageOk;
}

// The reference points into the bitmap and is good only until its palette is replaced or the
// bitmap is disposed of.
const std::vector<uint32_t>& PaletteOf(ImageBitmap* b, uint32_t* flags) {
    if (b->scan0) {
        *flags = b->scanPaletteFlags;
        return b->scanPalette;
    }
    *flags = b->Current().paletteFlags;
    return b->Current().palette;
}

// Counts 8 bytes for flags and count plus 4 per entry. An empty palette is sized as one entry,
// giving 12, since ImagePalette declares one; 256 entries give 1032.
int32_t PaletteSize(ImageBitmap* bitmap, int32_t* size) {
    if (!bitmap || !size) return kImageInvalidParameter;
    uint32_t flags;
    const auto& palette = PaletteOf(bitmap, &flags);
    *size = static_cast<int32_t>(8 + std::max<size_t>(palette.size(), 1) * 4);
    return kImageOk;
}

int32_t GetPalette(ImageBitmap* bitmap, ImagePalette* out, int32_t size) {
    if (!bitmap || !out) return kImageInvalidParameter;
    uint32_t flags;
    const auto& palette = PaletteOf(bitmap, &flags);
    // The negative check must come first, as the cast would turn a negative size into a huge one.
    if (size < 0 || size_t(size) < 8 + palette.size() * 4) return kImageInvalidParameter;
    out->flags = flags;
    out->count = static_cast<uint32_t>(palette.size());
    if (!palette.empty()) std::memcpy(out->entries, palette.data(), palette.size() * 4);
    return kImageOk;
}

// Copies the entries, so the caller's block can go away afterwards. On a decoded picture only the
// active frame's palette changes.
int32_t SetPalette(ImageBitmap* bitmap, const ImagePalette* palette) {
    if (!bitmap || !palette || palette->count > 256) return kImageInvalidParameter;
    std::vector<uint32_t> entries(palette->entries, palette->entries + palette->count);
    if (bitmap->scan0) {
        bitmap->scanPalette = std::move(entries);
        bitmap->scanPaletteFlags = palette->flags;
    } else {
        bitmap->Current().palette = std::move(entries);
        bitmap->Current().paletteFlags = palette->flags;
    }
    return kImageOk;
}

// Size is taken from the first frame whichever is active, whereas the default rectangle of
// LockBits follows the active one.
int32_t Width(ImageBitmap* bitmap, uint32_t* width) {
    if (!bitmap || !width) return kImageInvalidParameter;
    *width = bitmap->frames[0].width;
    return kImageOk;
}
int32_t Height(ImageBitmap* bitmap, uint32_t* height) {
    if (!bitmap || !height) return kImageInvalidParameter;
    *height = bitmap->frames[0].height;
    return kImageOk;
}

// Hands out a read-only snapshot: mode must include kLockRead and must not include kLockWrite. The
// whole picture is converted first and the rectangle is then copied out, so even a small lock
// costs a full frame. On failure data is left as it was.
int32_t LockBits(ImageBitmap* bitmap, const ImageRect* rect, uint32_t mode, uint32_t format,
                 ImageLockData* data) {
    if (!bitmap || !data || !(mode & kLockRead) || (mode & kLockWrite)) return kImageInvalidParameter;
    Frame frame;
    bitmap->AsFrame(frame);
    ImageRect r = rect ? *rect : ImageRect{0, 0, int32_t(frame.width), int32_t(frame.height)};
    // The sums are widened to 64 bits, so an x near the int32_t maximum cannot wrap round and
    // pass.
    if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1 || uint64_t(r.x) + uint32_t(r.width) > frame.width ||
        uint64_t(r.y) + uint32_t(r.height) > frame.height)
        return kImageInvalidParameter;
    const size_t w = uint32_t(r.width), h = uint32_t(r.height);
    if (format == kPixel8Indexed) {
        // Colours are never matched to a palette, so indexes are available only from indexed
        // pictures. Caller rows of 1 and 4 bits qualify, because AsFrame has unpacked them.
        if (!frame.Indexed()) return kImageInvalidParameter;
        bitmap->locked8.resize(w * h);
        for (size_t y = 0; y < h; ++y)
            std::memcpy(&bitmap->locked8[y * w], &frame.indexes[(y + r.y) * frame.width + r.x], w);
        // Rows are packed without padding, so a width of 5 gives a stride of 5 here and 20 in the
        // 32-bit formats.
        data->stride = int32_t(w);
        data->scan0 = bitmap->locked8.data();
    } else if (format == kPixel32ARGB || format == kPixel32PARGB || format == kPixel32RGB) {
        bitmap->locked32.resize(w * h);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                uint32_t p = FramePixel(frame, (y + r.y) * frame.width + x + r.x);
                if (format == kPixel32RGB) p |= 0xFF000000u;
                if (format == kPixel32PARGB) p = Premultiply(p);
                bitmap->locked32[y * w + x] = p;
            }
        data->stride = int32_t(w * 4);
        data->scan0 = bitmap->locked32.data();
    } else {
        return kImageNotImplemented;
    }
    data->width = uint32_t(w);
    data->height = uint32_t(h);
    data->pixelFormat = format;
    // Marks data as locked; UnlockBits insists on this value and resets it, so unlocking the same
    // data twice is refused.
    data->reserved = 1;
    return kImageOk;
}

int32_t UnlockBits(ImageBitmap* bitmap, ImageLockData* data) {
    if (!bitmap || !data || data->reserved != 1) return kImageInvalidParameter;
    data->reserved = 0;
    // Both buffers are emptied whichever format was locked, so this ends every outstanding lock on
    // the bitmap.
    bitmap->locked8.clear();
    bitmap->locked32.clear();
    return kImageOk;
}

// --- codecs list ----------------------------------------------------------------

struct Codec {
    const char16_t* name;
    const char16_t* extensions;
    const char16_t* mime;
    // Null for a format that can be read but not written.
    bool (*encode)(const Frame&, Bytes&);
    bool decodes;
};
// A codec's position determines its id through CodecId, so reordering the rows changes the ids
// callers see.
const Codec kCodecs[] = {
    {u"BMP", u"*.BMP;*.DIB;*.RLE", u"image/bmp", image::EncodeBmp, true},
    {u"JPEG", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg", image::EncodeJpeg, true},
    {u"TIFF", u"*.TIF;*.TIFF", u"image/tiff", image::EncodeTiff, true},
    {u"PNG", u"*.PNG", u"image/png", image::EncodePng, true},
    {u"ICO", u"*.ICO", u"image/x-icon", nullptr, true},
    {u"GIF", u"*.GIF", u"image/gif", image::EncodeGif, true},
};
constexpr uint32_t kCodecCount = sizeof kCodecs / sizeof kCodecs[0];

// The index is added to the first field only, so row 1, JPEG, gets 0x557CF401.
ImageGuid CodecId(uint32_t index) {
    return {0x557CF400u + index, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
}

ImageCodecInfo InfoOf(uint32_t index) {
    // Zeroed first, so the signature fields that are not set below read as zero and null.
    ImageCodecInfo info{};
    info.clsid = CodecId(index);
    // The offset of 0x100 keeps format ids apart from codec ids as long as the table has at most
    // 256 rows.
    info.formatId = CodecId(index + 0x100);
    info.codecName = kCodecs[index].name;
    info.dllName = nullptr;
    info.formatDescription = kCodecs[index].name;
    info.filenameExtension = kCodecs[index].extensions;
    info.mimeType = kCodecs[index].mime;
    info.flags = 0x10007;
    info.version = 1;
    return info;
}

uint32_t CountOf(bool encoders) {
    uint32_t n = 0;
    for (const Codec& c : kCodecs) n += encoders ? c.encode != nullptr : c.decodes;
    return n;
}

int32_t CodersSize(bool encoders, uint32_t* count, uint32_t* size) {
    if (!count || !size) return kImageInvalidParameter;
    *count = CountOf(encoders);
    *size = *count * sizeof(ImageCodecInfo);
    return kImageOk;
}
int32_t Coders(bool encoders, uint32_t count, uint32_t size, ImageCodecInfo* out) {
    // The count must match exactly what CodersSize reported for the same direction, while size may
    // be larger than needed.
    if (!out || count != CountOf(encoders) || size < count * sizeof(ImageCodecInfo)) return kImageInvalidParameter;
    uint32_t n = 0;
    for (uint32_t i = 0; i < kCodecCount; ++i)
        if (encoders ? kCodecs[i].encode != nullptr : kCodecs[i].decodes) out[n++] = InfoOf(i);
    return kImageOk;
}
int32_t DecodersSize(uint32_t* count, uint32_t* size) { return CodersSize(false, count, size); }
int32_t Decoders(uint32_t count, uint32_t size, ImageCodecInfo* out) { return Coders(false, count, size, out); }
int32_t EncodersSize(uint32_t* count, uint32_t* size) { return CodersSize(true, count, size); }
int32_t Encoders(uint32_t count, uint32_t size, ImageCodecInfo* out) { return Coders(true, count, size, out); }

// Encodes one frame, the active one or the caller's rows. The id of a codec without an encoder is
// skipped like an unknown one and ends in kImageUnknownFormat.
int32_t EncodeWith(ImageBitmap* bitmap, const ImageGuid* clsid, Bytes& out) {
    if (!bitmap || !clsid) return kImageInvalidParameter;
    for (uint32_t i = 0; i < kCodecCount; ++i) {
        if (!(CodecId(i) == *clsid) || !kCodecs[i].encode) continue;
        Frame frame;
        bitmap->AsFrame(frame);
        return kCodecs[i].encode(frame, out) ? kImageOk : kImageGenericError;
    }
    return kImageUnknownFormat;
}

int32_t SaveToStream(ImageBitmap* bitmap, MemoryStream* stream, const ImageGuid* clsid, const void*) {
    if (!stream) return kImageInvalidParameter;
    Bytes out;
    // Null bitmap and clsid are caught inside EncodeWith, and any status other than kImageOk (0)
    // is passed on.
    if (int32_t status = EncodeWith(bitmap, clsid, out)) return status;
    return stream->Write(out.data(), uint32_t(out.size())) == out.size() ? kImageOk : kImageGenericError;
}

int32_t SaveToFile(ImageBitmap* bitmap, const char16_t* path, const ImageGuid* clsid, const void*) {
    if (!path) return kImageInvalidParameter;
    Bytes out;
    // Encoding finishes before the file is opened, so a failure here leaves the path untouched.
    if (int32_t status = EncodeWith(bitmap, clsid, out)) return status;
    const std::string enginePath = Utf16ToSjis(path);
    FileHandle file = CreateFile(enginePath.c_str(), kFileAccessWrite, 0, kFileCreateAlways);
    if (file == kInvalidFileHandle) return kImageGenericError;
    uint32_t done = 0;
    const bool ok = WriteFile(file, out.data(), uint32_t(out.size()), &done) && done == out.size();
    CloseFile(file);
    return ok ? kImageOk : kImageGenericError;
}

// Must stay in the order of kImageModuleEntryNames. Each static_cast makes the compiler check the
// function against its public type before the cast to void* erases it; callers have to cast back
// to that same type.
void* const kEntries[24] = {
    reinterpret_cast<void*>(static_cast<GdiplusStartupFunction>(Startup)),
    reinterpret_cast<void*>(static_cast<GdiplusShutdownFunction>(Shutdown)),
    reinterpret_cast<void*>(static_cast<CreateBitmapFromStreamFunction>(FromStream)),
    reinterpret_cast<void*>(static_cast<CreateBitmapFromFileFunction>(FromFile)),
    reinterpret_cast<void*>(static_cast<CreateBitmapFromScan0Function>(FromScan0)),
    reinterpret_cast<void*>(static_cast<DisposeImageFunction>(Dispose)),
    reinterpret_cast<void*>(static_cast<GetImageFlagsFunction>(GetFlags)),
    reinterpret_cast<void*>(static_cast<ImageGetFrameCountFunction>(FrameCount)),
    reinterpret_cast<void*>(static_cast<ImageSelectActiveFrameFunction>(SelectFrame)),
    reinterpret_cast<void*>(static_cast<GetImagePixelFormatFunction>(PixelFormat)),
    reinterpret_cast<void*>(static_cast<GetImageThumbnailFunction>(Thumbnail)),
    reinterpret_cast<void*>(static_cast<GetImagePaletteSizeFunction>(PaletteSize)),
    reinterpret_cast<void*>(static_cast<GetImagePaletteFunction>(GetPalette)),
    reinterpret_cast<void*>(static_cast<SetImagePaletteFunction>(SetPalette)),
    reinterpret_cast<void*>(static_cast<GetImageWidthFunction>(Width)),
    reinterpret_cast<void*>(static_cast<GetImageHeightFunction>(Height)),
    reinterpret_cast<void*>(static_cast<BitmapLockBitsFunction>(LockBits)),
    reinterpret_cast<void*>(static_cast<BitmapUnlockBitsFunction>(UnlockBits)),
    reinterpret_cast<void*>(static_cast<SaveImageToFileFunction>(SaveToFile)),
    reinterpret_cast<void*>(static_cast<SaveImageToStreamFunction>(SaveToStream)),
    reinterpret_cast<void*>(static_cast<GetImageCodersSizeFunction>(DecodersSize)),
    reinterpret_cast<void*>(static_cast<GetImageCodersFunction>(Decoders)),
    reinterpret_cast<void*>(static_cast<GetImageCodersSizeFunction>(EncodersSize)),
    reinterpret_cast<void*>(static_cast<GetImageCodersFunction>(Encoders)),
};

}  // namespace

void SetMaxDecodedPixels(uint64_t pixels) {
    // Values above kMaxPixels are clamped, so the limit can be lowered and put back but never
    // raised beyond the built-in one.
    image::maxPixels.store(std::min<uint64_t>(pixels, image::kMaxPixels), std::memory_order_relaxed);
}

// Every successful load returns the same handle and adds one to the count. Absence affects only
// new loads; a handle obtained earlier still resolves entries.
void* LoadImageModule(const char* name) {
    std::lock_guard<std::mutex> lock(Module().mutex);
    if (!name || Module().absent || !SameTextNoCase(name, "gdiplus.dll")) return nullptr;
    ++Module().loads;
    return &moduleToken;
}

void* GetImageModuleEntry(void* module, const char* name) {
    if (module != &moduleToken || !name) return nullptr;
    std::lock_guard<std::mutex> lock(Module().mutex);
    // Entry names must match in exact case, unlike the module name. A removed entry gives null
    // just as an unknown name does.
    for (int i = 0; i < 24; ++i)
        if (std::strcmp(kImageModuleEntryNames[i], name) == 0) return Module().removed[i] ? nullptr : kEntries[i];
    return nullptr;
}

void FreeImageModule(void* module) {
    if (module != &moduleToken) return;
    std::lock_guard<std::mutex> lock(Module().mutex);
    // Stops at zero, so surplus calls do no harm to the count.
    if (Module().loads) --Module().loads;
}

void SetImageModuleAbsent(bool absent) {
    std::lock_guard<std::mutex> lock(Module().mutex);
    Module().absent = absent;
}

// Affects later lookups only; a function pointer already fetched keeps working. Null and unknown
// names change nothing.
void RemoveImageModuleEntry(const char* name) {
    std::lock_guard<std::mutex> lock(Module().mutex);
    for (int i = 0; i < 24; ++i)
        if (name && std::strcmp(kImageModuleEntryNames[i], name) == 0) Module().removed[i] = true;
}

// Undoes both kinds of test change at once and leaves the load count alone.
void RestoreImageModule() {
    std::lock_guard<std::mutex> lock(Module().mutex);
    Module().absent = false;
    std::fill(std::begin(Module().removed), std::end(Module().removed), false);
}

}  // namespace plat
