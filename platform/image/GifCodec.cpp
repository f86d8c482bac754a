// GIF through giflib. Decoding composites every image onto the logical
// screen as a viewer shows it, honouring each frame's disposal, so frame N is
// the picture seen at that moment; a file of one image covering the screen
// stays indexed. Encoding writes 8-bit indexed frames as they are and maps
// other pixels onto a fixed 6x6x6 colour cube.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/image/ImageCodecsInternal.h"
#include "platform/SystemLibrary.h"

namespace plat::image {
namespace {

// Reads GIF data from memory into Frames and writes one Frame as a GIF, calling giflib through a
// table of functions bound at run time. Gif() supplies that table, and both entry points test it
// before any other call, since the helpers and closers use it unchecked. DecodeGif walks the
// records, paints each image onto one canvas and stores a copy of the canvas per frame. EncodeGif
// first reduces the picture to indexes and a colour table, then writes screen, optional control
// block and image in that order. Small callbacks connect giflib to the memory buffers through
// UserData.
#define PEL_GIF_FUNCTIONS(X, a, b) \
    X(DGifCloseFile, a, b) \
    X(DGifExtensionToGCB, a, b) \
    X(DGifGetExtension, a, b) \
    X(DGifGetExtensionNext, a, b) \
    X(DGifGetImageDesc, a, b) \
    X(DGifGetLine, a, b) \
    X(DGifGetRecordType, a, b) \
    X(DGifOpen, a, b) \
    X(EGifCloseFile, a, b) \
    X(EGifGCBToExtension, a, b) \
    X(EGifOpen, a, b) \
    X(EGifPutExtension, a, b) \
    X(EGifPutImageDesc, a, b) \
    X(EGifPutLine, a, b) \
    X(EGifPutScreenDesc, a, b) \
    X(EGifSetGifVersion, a, b) \
    X(GifBitSize, a, b) \
    X(GifErrorString, a, b) \
    X(GifFreeMapObject, a, b) \
    X(GifMakeMapObject, a, b)

// The members come from the same list that Gif() binds, so a giflib function has to be in that
// list before code here can call it.
struct GifFunctions {
    PEL_FUNCTION_MEMBERS(PEL_GIF_FUNCTIONS)
};

// The GIF library, opened at the first such picture; null when it cannot be
// loaded (the picture then fails to decode or encode).
const GifFunctions* Gif() {
    // The initialiser runs once, even when several threads make the first call together. A null
    // result is kept too: a library that failed to load is not tried again.
    static const GifFunctions* const functions = []() -> const GifFunctions* {
        static SystemLibrary library("the GIF library", {PEL_GIF_SONAME});
        static GifFunctions table;
        return PEL_BIND_FUNCTION_TABLE(library, table, PEL_GIF_FUNCTIONS) ? &table : nullptr;
    }();
    return functions;
}

// A read position over bytes owned by the caller. The position never passes size, which ReadSource
// needs for its subtraction.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// Copies what is left when giflib asks for more, and returns that smaller count. With 10 bytes
// left and 16 wanted it returns 10, then 0, and giflib reports the shortage as a read error.
int ReadSource(GifFileType* gif, GifByteType* buffer, int bytes) {
    auto* source = static_cast<Source*>(gif->UserData);
    const size_t n = std::min(size_t(bytes < 0 ? 0 : bytes), source->size - source->position);
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return int(n);
}

// Closes the decoder on every path; giflib frees the file's images and maps.
struct DecoderCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        Gif()->DGifCloseFile(gif, &error);
    }
};
using Decoder = std::unique_ptr<GifFileType, DecoderCloser>;

// The result is false in each case, so callers can report the error and leave in one return
// statement.
bool Fail(int error) {
    CodecMessage("giflib", Gif()->GifErrorString(error));
    return false;
}

uint32_t Argb(const GifColorType& c) { return 0xFF000000u | uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue; }

// Skips the sub-blocks that follow an extension's first block.
bool SkipExtension(GifFileType* gif, GifByteType* block) {
    while (block)
        if (Gif()->DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    return true;
}

}  // namespace

bool DecodeGif(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
    if (!Gif()) return false;
    // Declared before the decoder, which keeps a pointer to it, so that it is destroyed after the
    // decoder.
    Source source{data, size, 0};
    int error = 0;
    Decoder gif(Gif()->DGifOpen(&source, ReadSource, &error));
    if (!gif) return Fail(error);
    const uint32_t width = uint32_t(std::max(gif->SWidth, 0)), height = uint32_t(std::max(gif->SHeight, 0));
    if (!AcceptedSize(width, height)) return false;
    const size_t pixels = size_t(width) * height;

    std::vector<uint32_t> canvas(pixels, 0), saved;
    // These defaults serve images that have no control block: no delay, no transparent index, no
    // disposal. They are restored after each image, since a control block applies to the next
    // image only.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    std::vector<Frame> made;
    // The first image's indexes and colours, for a file of one full-screen image.
    Frame indexed;
    bool firstCoversScreen = false;
    std::vector<GifPixelType> line;
    for (;;) {
        GifRecordType record;
        if (Gif()->DGifGetRecordType(gif.get(), &record) != GIF_OK) {
            // A truncated file keeps the frames read so far.
            if (made.empty()) return Fail(gif->Error);
            break;
        }
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (Gif()->DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return made.empty() ? Fail(gif->Error) : true;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                Gif()->DGifExtensionToGCB(block[0], block + 1, &control);
            if (!SkipExtension(gif.get(), block)) {
                if (made.empty()) return Fail(gif->Error);
                break;
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (Gif()->DGifGetImageDesc(gif.get()) != GIF_OK) {
            if (made.empty()) return Fail(gif->Error);
            break;
        }
        // Every frame is a full picture of the screen: the frames together are
        // bounded like one picture.
        if (!AcceptedSize(pixels, made.size() + 1)) return false;
        const GifImageDesc& desc = gif->Image;
        // An image's own colour table wins over the screen's. Both can be absent, and putRow then
        // paints opaque black.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        const int imageWidth = desc.Width, imageHeight = desc.Height;
        if (imageWidth < 1 || imageHeight < 1 || imageWidth > 0xFFFF || imageHeight > 0xFFFF) return false;
        // Has to be copied before any row is painted, as it is what the screen returns to after
        // this image.
        if (control.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
        const bool first = made.empty();
        if (first && desc.Left == 0 && desc.Top == 0 && uint32_t(imageWidth) == width &&
            uint32_t(imageHeight) == height && map) {
            firstCoversScreen = true;
            indexed.indexes.assign(pixels, 0);
        }
        line.resize(size_t(imageWidth));
        auto putRow = [&](int row) {
            const int64_t y = int64_t(desc.Top) + row;
            // firstCoversScreen stays true for later images, hence the second test. The image is
            // then as wide as the screen, so the line holds exactly the bytes copied.
            if (firstCoversScreen && first)
                std::memcpy(&indexed.indexes[size_t(row) * width], line.data(), width);
            if (y < 0 || y >= int64_t(height)) return;
            for (int x = 0; x < imageWidth; ++x) {
                const int64_t sx = int64_t(desc.Left) + x;
                if (sx < 0 || sx >= int64_t(width)) continue;
                const int index = line[size_t(x)];
                // Leaves what earlier images painted here. NO_TRANSPARENT_COLOR is -1 and never
                // equals an index.
                if (index == control.TransparentColor) continue;
                const uint32_t colour = map && index < map->ColorCount ? Argb(map->Colors[index]) : 0xFF000000u;
                canvas[size_t(y) * width + size_t(sx)] = colour;
            }
        };
        bool complete = true;
        if (desc.Interlace) {
            // Interlaced rows arrive in four passes. An image of 10 rows comes as 0, 8, then 4,
            // then 2, 6, then 1, 3, 5, 7, 9.
            static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4 && complete; ++pass)
                for (int row = kStart[pass]; row < imageHeight && complete; row += kStep[pass]) {
                    complete = Gif()->DGifGetLine(gif.get(), line.data(), imageWidth) == GIF_OK;
                    if (complete) putRow(row);
                }
        } else {
            for (int row = 0; row < imageHeight && complete; ++row) {
                complete = Gif()->DGifGetLine(gif.get(), line.data(), imageWidth) == GIF_OK;
                if (complete) putRow(row);
            }
        }
        // A broken first image fails the file. A later one is kept with the rows read so far and
        // ends the loop below.
        if (!complete && first) return Fail(gif->Error);
        if (first && map) {
            indexed.palette.clear();
            for (int i = 0; i < map->ColorCount; ++i) indexed.palette.push_back(Argb(map->Colors[i]));
            if (control.TransparentColor >= 0 && control.TransparentColor < map->ColorCount) {
                indexed.palette[size_t(control.TransparentColor)] &= 0x00FFFFFFu;
                indexed.paletteFlags = kPaletteHasAlpha;
            }
        }
        Frame frame;
        frame.width = width;
        frame.height = height;
        frame.pixelFormat = kPixel32ARGB;
        // GIF delays count hundredths of a second: 5 becomes 50 ms.
        frame.delayMs = uint32_t(std::max(control.DelayTime, 0)) * 10;
        frame.argb = canvas;
        made.push_back(std::move(frame));
        if (!complete) break;
        // Disposal prepares the screen for the next frame.
        if (control.DisposalMode == DISPOSE_BACKGROUND) {
            for (int64_t y = std::max<int64_t>(desc.Top, 0); y < std::min<int64_t>(int64_t(desc.Top) + imageHeight, height); ++y)
                for (int64_t x = std::max<int64_t>(desc.Left, 0);
                     x < std::min<int64_t>(int64_t(desc.Left) + imageWidth, width); ++x)
                    canvas[size_t(y) * width + size_t(x)] = 0;
        } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
            canvas.swap(saved);
        }
        control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    }
    if (made.empty()) return false;
    // Replaces the composited pixels by the original indexes. Filling the palette to 256 opaque
    // black entries gives each possible index a colour, the same one putRow uses for indexes
    // outside the table.
    if (made.size() == 1 && firstCoversScreen) {
        indexed.width = width;
        indexed.height = height;
        indexed.pixelFormat = kPixel8Indexed;
        indexed.delayMs = made[0].delayMs;
        if (indexed.palette.size() < 256) indexed.palette.resize(256, 0xFF000000u);
        made[0] = std::move(indexed);
    }
    for (Frame& f : made) frames.push_back(std::move(f));
    return true;
}

namespace {

int WriteTarget(GifFileType* gif, const GifByteType* buffer, int bytes) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), buffer, buffer + bytes);
    return bytes;
}

// Serves the failure paths. On success EncodeGif closes the file itself, because it needs the
// result.
struct EncoderCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        Gif()->EGifCloseFile(gif, &error);
    }
};
using Encoder = std::unique_ptr<GifFileType, EncoderCloser>;

struct MapCloser {
    void operator()(ColorMapObject* map) const { Gif()->GifFreeMapObject(map); }
};

// The first index behind the cube's 6 * 6 * 6 = 216 colours, which take 0 to 215.
constexpr int kCubeTransparent = 216;

// Rounds each channel to the nearest of six levels 51 apart. For 0xFF8000 the levels are 5, 3 and
// 0, giving 5 * 36 + 3 * 6 + 0 = 198. The alpha is ignored.
uint8_t CubeIndex(uint32_t p) {
    auto level = [](uint32_t c) { return (c * 5 + 127) / 255; };
    return uint8_t(level((p >> 16) & 255) * 36 + level((p >> 8) & 255) * 6 + level(p & 255));
}

}  // namespace

bool EncodeGif(const Frame& frame, Bytes& out) {
    if (!Gif()) return false;
    if (frame.width < 1 || frame.height < 1 || frame.width > 0xFFFF || frame.height > 0xFFFF) return false;
    const size_t pixels = size_t(frame.width) * frame.height;
    std::vector<GifPixelType> indexes(pixels);
    std::vector<uint32_t> colours;
    int transparent = NO_TRANSPARENT_COLOR;
    if (frame.Indexed() && frame.indexes.size() >= pixels && !frame.palette.empty()) {
        colours.assign(frame.palette.begin(), frame.palette.begin() + std::min<size_t>(frame.palette.size(), 256));
        std::copy_n(frame.indexes.begin(), pixels, indexes.begin());
        // GIF has one transparent index per image, so the first entry with alpha 0 takes it. Other
        // entries lose their alpha and are written as opaque colours.
        for (size_t i = 0; i < colours.size(); ++i)
            if ((colours[i] >> 24) == 0) {
                transparent = int(i);
                break;
            }
    } else if (!frame.Indexed() && frame.argb.size() >= pixels) {
        // The nesting, red outermost and blue innermost, must match the weights 36, 6 and 1 in
        // CubeIndex.
        for (uint32_t r = 0; r < 6; ++r)
            for (uint32_t g = 0; g < 6; ++g)
                for (uint32_t b = 0; b < 6; ++b) colours.push_back(0xFF000000u | r * 51 << 16 | g * 51 << 8 | b * 51);
        const bool alpha = (frame.pixelFormat & kPixelAlpha) != 0;
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t p = frame.argb[i];
            // Alpha becomes all or nothing: 127 is transparent, 128 opaque.
            if (alpha && (p >> 24) < 128) {
                indexes[i] = kCubeTransparent;
                transparent = kCubeTransparent;
            } else {
                indexes[i] = CubeIndex(p);
            }
        }
        if (transparent != NO_TRANSPARENT_COLOR) colours.push_back(0);
    } else {
        return false;
    }
    // Colour tables hold a power of two entries.
    int count = 2;
    while (count < int(colours.size())) count *= 2;
    colours.resize(size_t(count), 0xFF000000u);
    std::vector<GifColorType> table(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        table[size_t(i)] = {GifByteType(colours[size_t(i)] >> 16), GifByteType(colours[size_t(i)] >> 8),
                            GifByteType(colours[size_t(i)])};
    std::unique_ptr<ColorMapObject, MapCloser> map(Gif()->GifMakeMapObject(count, table.data()));
    if (!map) return false;

    // Has to outlive the encoder: closing it, also on a failure path, can still write through
    // WriteTarget into this buffer.
    Bytes written;
    int error = 0;
    Encoder gif(Gif()->EGifOpen(&written, WriteTarget, &error));
    if (!gif) return Fail(error);
    // Selects GIF89a, the version that knows control blocks. The screen descriptor call writes the
    // version, so this comes first.
    Gif()->EGifSetGifVersion(gif.get(), true);
    bool ok = Gif()->EGifPutScreenDesc(gif.get(), int(frame.width), int(frame.height), Gif()->GifBitSize(count), 0, map.get()) ==
              GIF_OK;
    if (ok && (transparent != NO_TRANSPARENT_COLOR || frame.delayMs)) {
        // Milliseconds become hundredths, rounded down and capped at 16 bits: 105 gives 10, and
        // anything below 10 gives 0. The block must precede the image it describes.
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, int(std::min<uint32_t>(frame.delayMs / 10, 0xFFFF)),
                                     transparent};
        GifByteType extension[4];
        const size_t length = Gif()->EGifGCBToExtension(&control, extension);
        ok = Gif()->EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK;
    }
    ok = ok && Gif()->EGifPutImageDesc(gif.get(), 0, 0, int(frame.width), int(frame.height), false, nullptr) == GIF_OK;
    for (uint32_t y = 0; ok && y < frame.height; ++y)
        ok = Gif()->EGifPutLine(gif.get(), &indexes[size_t(y) * frame.width], int(frame.width)) == GIF_OK;
    if (!ok) return Fail(gif->Error);
    // Closing writes the trailer.
    GifFileType* open = gif.release();
    if (Gif()->EGifCloseFile(open, &error) != GIF_OK) return Fail(error);
    // Appends to out, without clearing it, and only after the close succeeded, so a failed encode
    // leaves out unchanged.
    out.insert(out.end(), written.begin(), written.end());
    return true;
}

}  // namespace plat::image
