// TIFF through libtiff over memory: the first directory, as RGBA.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/image/ImageCodecsInternal.h"
#include "platform/SystemLibrary.h"

namespace plat::image {
namespace {

// Reads and writes TIFF pictures in memory through library functions bound at run time. Tiff()
// loads the table once, and the codec functions check it for null before InstallHandlers or other
// calls use it. A Memory on the caller's stack serves as the file, and the callbacks move its
// position as libtiff reads, writes and seeks. Decoding copies plain 8-bit RGB rows directly and
// leaves other layouts to the library's RGBA conversion. Encoding writes one strip for each row.
#define PEL_TIFF_FUNCTIONS(X, a, b) \
    X(TIFFClientOpen, a, b) \
    X(TIFFClose, a, b) \
    X(TIFFGetField, a, b) \
    X(TIFFGetFieldDefaulted, a, b) \
    X(TIFFIsTiled, a, b) \
    X(TIFFReadRGBAImageOriented, a, b) \
    X(TIFFReadScanline, a, b) \
    X(TIFFScanlineSize64, a, b) \
    X(TIFFSetErrorHandler, a, b) \
    X(TIFFSetField, a, b) \
    X(TIFFSetWarningHandler, a, b) \
    X(TIFFWriteScanline, a, b)

struct TiffFunctions {
    // Expands the list above into one member for each function; a newly used libtiff function has
    // to be added to that list.
    PEL_FUNCTION_MEMBERS(PEL_TIFF_FUNCTIONS)
};

// The TIFF library, opened at the first such picture; null when it cannot be loaded (the
// picture then fails to decode or encode).
const TiffFunctions* Tiff() {
    // The static initialiser runs once, even with several threads, so a failed load is remembered
    // and not tried again.
    static const TiffFunctions* const functions = []() -> const TiffFunctions* {
        static SystemLibrary library("the TIFF library", {PEL_TIFF_SONAME});
        static TiffFunctions table;
        return PEL_BIND_FUNCTION_TABLE(library, table, PEL_TIFF_FUNCTIONS) ? &table : nullptr;
    }();
    return functions;
}

// For decoding data is set and out is null; for encoding it is the other way round. The callbacks
// use this to refuse the wrong direction.
struct Memory {
    const uint8_t* data;
    Bytes* out;
    uint64_t size;
    uint64_t position;
};

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t n) {
    Memory* m = static_cast<Memory*>(h);
    if (!m->data || n < 0 || m->position >= m->size) return 0;
    // Cuts the read at the end of the data: with size 100 and position 90, a request for 20 bytes
    // returns 10.
    const uint64_t count = std::min<uint64_t>(uint64_t(n), m->size - m->position);
    std::memcpy(buffer, m->data + m->position, count);
    m->position += count;
    return tmsize_t(count);
}
tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t n) {
    Memory* m = static_cast<Memory*>(h);
    if (!m->out || n < 0) return 0;
    // A write past the end first extends the buffer, and resize fills a gap left by a seek with
    // zeros. A write inside it overwrites in place, as when libtiff goes back to patch an offset.
    if (m->position + uint64_t(n) > m->out->size()) m->out->resize(m->position + uint64_t(n));
    std::memcpy(m->out->data() + m->position, buffer, size_t(n));
    m->position += uint64_t(n);
    m->size = std::max<uint64_t>(m->size, m->position);
    return n;
}
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    Memory* m = static_cast<Memory*>(h);
    int64_t base = whence == SEEK_CUR ? int64_t(m->position) : whence == SEEK_END ? int64_t(m->size) : 0;
    // toff_t is unsigned, so the cast turns a backward offset into a negative number again: -4
    // from the end of 100 bytes gives 96. Positions past the end are allowed.
    const int64_t to = base + int64_t(offset);
    if (to < 0) return toff_t(-1);
    m->position = uint64_t(to);
    return toff_t(to);
}
// Nothing to release: the Memory and its buffers belong to the function that opened the TIFF.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Memory*>(h)->size; }
// Returning 0 says that mapping is not available, so libtiff uses ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

void Report(const char* module, const char* format, va_list args) {
    char text[512];
    // Longer messages are cut to 511 characters and the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    CodecMessage("libtiff", text);
    (void)module;
}

void InstallHandlers() {
    static std::once_flag once;
    // The handlers are global to libtiff, so one installation serves both directions. Tiff() must
    // be known to be non-null here.
    std::call_once(once, [] {
        Tiff()->TIFFSetErrorHandler(Report);
        Tiff()->TIFFSetWarningHandler(Report);
    });
}

}  // namespace

bool DecodeTiff(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
    if (!Tiff()) return false;
    InstallHandlers();
    Memory m{data, nullptr, size, 0};
    // The m in the mode turns off memory mapping. The handle keeps a pointer to m, which must
    // outlive TIFFClose.
    TIFF* tif = Tiff()->TIFFClientOpen("memory", "rm", &m, ReadProc, WriteProc, SeekProc, CloseProc,
                               SizeProc, MapProc, UnmapProc);
    if (!tif) return false;
    uint32_t width = 0, height = 0;
    uint16_t extra = 0, *extraTypes = nullptr;
    Tiff()->TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    Tiff()->TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The picture counts as having alpha as soon as the file declares an extra sample.
    const bool alpha = Tiff()->TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes) && extra > 0;
    if (!AcceptedSize(width, height)) {
        Tiff()->TIFFClose(tif);
        return false;
    }
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = alpha ? kPixel32ARGB : kPixel32RGB;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0;
    // The Defaulted calls supply the standard's value when a tag is absent, so the layout test
    // below sees what libtiff itself will use.
    Tiff()->TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    Tiff()->TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    Tiff()->TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    Tiff()->TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The scanline size must equal width times samples because TIFFReadScanline fills a whole
    // scanline: 100 RGB pixels need exactly the 300 bytes that row holds.
    if (!Tiff()->TIFFIsTiled(tif) && bits == 8 && (samples == 3 || samples == 4) && planar == PLANARCONFIG_CONTIG &&
        photometric == PHOTOMETRIC_RGB && Tiff()->TIFFScanlineSize64(tif) == uint64_t{width} * samples) {
        // Plain RGB(A) rows are read as they are, so unassociated alpha
        // keeps its colours exactly.
        std::vector<uint8_t> row(size_t(width) * samples);
        frame.argb.resize(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y) {
            if (Tiff()->TIFFReadScanline(tif, row.data(), y, 0) < 0) {
                Tiff()->TIFFClose(tif);
                return false;
            }
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = &row[size_t(x) * samples];
                frame.argb[size_t(y) * width + x] =
                    uint32_t{samples == 4 && alpha ? p[3] : uint8_t{255}} << 24 | uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
            }
        }
        Tiff()->TIFFClose(tif);
        frames.push_back(std::move(frame));
        return true;
    }
    std::vector<uint32_t> raster(size_t(width) * height);
    // Asking for top-left makes the first raster row the top one, where the library's default is
    // bottom-left. The final 0 lets it go on after a read error.
    const bool ok = Tiff()->TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) != 0;
    Tiff()->TIFFClose(tif);
    if (!ok) return false;
    frame.argb.resize(raster.size());
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        // The raster packs red in the low byte, unlike a frame, so the channels are taken apart
        // and put back in ARGB order.
        uint32_t a = TIFFGetA(p), r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        // The RGBA interface premultiplies associated alpha; undo it.
        if (a && a < 255 && alpha) {
            // Adding a / 2 rounds to nearest, and the minimum keeps a colour larger than its alpha
            // within a byte. With alpha 128, a stored 100 gives 25564 / 128 = 199, while 200 would
            // give 398 and becomes 255.
            r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
        }
        frame.argb[i] = a << 24 | r << 16 | g << 8 | b;
    }
    frames.push_back(std::move(frame));
    return true;
}

bool EncodeTiff(const Frame& frame, Bytes& out) {
    if (!Tiff()) return false;
    InstallHandlers();
    out.clear();
    Memory m{nullptr, &out, 0, 0};
    TIFF* tif = Tiff()->TIFFClientOpen("memory", "w", &m, ReadProc, WriteProc, SeekProc, CloseProc,
                               SizeProc, MapProc, UnmapProc);
    if (!tif) return false;
    // An indexed frame has its alpha in the palette, so the palette flag counts as well as the
    // pixel format.
    const bool alpha = (frame.pixelFormat & kPixelAlpha) != 0 || frame.paletteFlags & kPaletteHasAlpha;
    const uint16_t samples = alpha ? 4 : 3;
    // The tags must be set before the first scanline, since libtiff fixes the layout when writing
    // starts. This layout is one that DecodeTiff reads by its direct path.
    Tiff()->TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, frame.width);
    Tiff()->TIFFSetField(tif, TIFFTAG_IMAGELENGTH, frame.height);
    Tiff()->TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    Tiff()->TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    Tiff()->TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    Tiff()->TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    Tiff()->TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    Tiff()->TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    if (alpha) {
        // Declares the fourth sample as alpha with colours not multiplied by it, which is how
        // frames hold them.
        uint16_t type = EXTRASAMPLE_UNASSALPHA;
        Tiff()->TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &type);
    }
    std::vector<uint8_t> row(size_t(frame.width) * samples);
    bool ok = true;
    for (uint32_t y = 0; y < frame.height && ok; ++y) {
        for (uint32_t x = 0; x < frame.width; ++x) {
            const size_t i = size_t(y) * frame.width + x;
            // An index past the palette gives 0: transparent black with alpha, plain black
            // without.
            uint32_t p = frame.Indexed() ? (frame.indexes[i] < frame.palette.size() ? frame.palette[frame.indexes[i]] : 0)
                                         : frame.argb[i];
            row[x * samples] = uint8_t(p >> 16);
            row[x * samples + 1] = uint8_t(p >> 8);
            row[x * samples + 2] = uint8_t(p);
            if (alpha) row[x * samples + 3] = uint8_t(p >> 24);
        }
        // The first row that fails ends the loop, but the TIFF is still closed below to release
        // the handle.
        ok = Tiff()->TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    Tiff()->TIFFClose(tif);
    // Closing writes the directory through WriteProc, so m.size is final only after it. On failure
    // out may hold part of a file.
    out.resize(m.size);
    return ok;
}

}  // namespace plat::image
