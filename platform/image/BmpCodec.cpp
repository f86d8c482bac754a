// BMP files in every form (plain, bit fields, RLE8, RLE4) and icon files,
// decoded by our own code; BMP written as 8-bit with its palette, 24 or 32
// bits.
#include <algorithm>
#include <cstring>

#include "platform/image/ImageCodecsInternal.h"

namespace plat::image {
namespace {

// Turns BMP and icon files into Frames and writes a Frame as a BMP. DecodeBmp and DecodeIcon check
// the file headers and find the picture; DecodeDib then reads header, masks and palette, fills
// palette indexes or ARGB pixels, and for icons works out the alpha. Icon entries holding PNG data
// go to DecodePng instead. DecodeDib moves one offset past each part in turn, so its steps must
// keep the order in which the parts lie in the data. EncodeBmp stands apart and builds the whole
// file in the output buffer.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}

// The value of a bit-field channel scaled to 8 bits.
uint32_t Channel(uint32_t pixel, uint32_t mask) {
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    const uint32_t value = (pixel & mask) >> shift;
    const uint32_t max = mask >> shift;
    // Rounds to the nearest step, so a channel's largest value gives exactly 255. With mask 0x7C00
    // the shift is 10 and max is 31; a field of 16 gives (4080 + 15) / 31 = 132.
    return max ? (value * 255 + max / 2) / max : 0;
}

// Decodes a DIB (information header first). `rowsInData` is the number of
// colour rows; `pixels` points at the rows (or null: right after the
// palette). Icons pass their AND mask after the colour rows.
bool DecodeDib(const uint8_t* dib, size_t size, const uint8_t* pixels, size_t pixelBytes,
               bool icon, std::vector<Frame>& frames) {
    if (size < 16) return false;
    const uint32_t headerSize = Le32(dib);
    int64_t width, height;
    uint32_t bits, compression = 0, used = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    uint32_t entryBytes = 4;
    // The 12-byte header has 16-bit sizes, no compression field and three-byte palette entries.
    // The height is sign-extended, so a negative one still means top-down rows.
    if (headerSize == 12) {
        width = Le16(dib + 4);
        height = static_cast<int16_t>(Le16(dib + 6));
        bits = Le16(dib + 10);
        entryBytes = 3;
    } else if (headerSize >= 40 && headerSize <= size) {
        width = static_cast<int32_t>(Le32(dib + 4));
        height = static_cast<int32_t>(Le32(dib + 8));
        bits = Le16(dib + 14);
        compression = Le32(dib + 16);
        used = Le32(dib + 32);
        // Headers of 56 bytes or more hold an alpha mask after the three colour masks. Those of 52
        // hold the colour masks alone, so masks[3] stays 0 and bit-field pixels count as opaque.
        if (headerSize >= 56) {
            for (int i = 0; i < 4; ++i) masks[i] = Le32(dib + 40 + 4 * i);
        } else if (headerSize >= 52) {
            for (int i = 0; i < 3; ++i) masks[i] = Le32(dib + 40 + 4 * i);
        }
    } else {
        return false;
    }
    // An icon's header height counts colour rows and mask rows together: 64 means a picture 32
    // rows high. Halving has to come before the size check.
    if (icon) height /= 2;
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width < 1 || height < 1 || !AcceptedSize(uint64_t(width), uint64_t(height))) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (compression > 3 || (compression == 1 && bits != 8) || (compression == 2 && bits != 4) ||
        (compression == 3 && bits != 16 && bits != 32))
        return false;

    size_t at = headerSize;
    // Behind the 40-byte header the three colour masks stand on their own, and the offset must
    // pass them, or an icon's rows would start 12 bytes early.
    if (compression == 3 && headerSize == 40) {
        if (size < at + 12) return false;
        for (int i = 0; i < 3; ++i) masks[i] = Le32(dib + at + 4 * i);
        at += 12;
    }
    std::vector<uint32_t> palette;
    if (bits <= 8) {
        // A used count of 0, or one above the depth's maximum, means the full table, 16 entries
        // for 4 bits. A smaller count shortens the table that has to be present.
        uint32_t count = 1u << bits;
        if (used && used < count) count = used;
        if (size < at + size_t(count) * entryBytes) return false;
        for (uint32_t i = 0; i < count; ++i)
        {
            // Entries are blue, green, red (and a fourth byte but in the
            // oldest header form).
            const uint8_t* e = dib + at + size_t(i) * entryBytes;
            palette.push_back(0xFF000000u | uint32_t{e[2]} << 16 | e[1] << 8 | e[0]);
        }
        at += size_t(count) * entryBytes;
    }
    if (!pixels) {
        pixels = dib + std::min(at, size);
        pixelBytes = size - std::min(at, size);
    }
    // Plain 16-bit pixels are 5-5-5. Setting the masks here, over any from the header, lets the
    // same Channel calls serve both 16-bit forms.
    if (compression == 0 && bits == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }

    const uint32_t w = uint32_t(width), h = uint32_t(height);
    Frame frame;
    frame.width = w;
    frame.height = h;
    const bool indexed = bits <= 8;
    if (indexed) {
        frame.pixelFormat = kPixel8Indexed;
        frame.indexes.assign(size_t(w) * h, 0);
        frame.palette = palette;
        frame.palette.resize(std::max<size_t>(palette.size(), 1), 0xFF000000u);
    } else {
        frame.pixelFormat = (compression == 3 && masks[3]) ? kPixel32ARGB : kPixel32RGB;
        frame.argb.assign(size_t(w) * h, 0xFF000000u);
    }
    // File row r is picture row y.
    auto pictureRow = [&](uint32_t r) { return topDown ? r : h - 1 - r; };
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes.
    const size_t stride = ((uint64_t(bits) * w + 31) / 32) * 4;

    if (compression == 1 || compression == 2) {
        // Run-length rows, bottom-up.
        WalkRle(pixels, pixelBytes, compression == 2, w, h, [&](uint32_t x, uint32_t r, uint32_t value) {
            frame.indexes[size_t(pictureRow(r)) * w + x] = uint8_t(value);
        });
    } else {
        for (uint32_t r = 0; r < h; ++r) {
            // Only whole rows are read, so the column loop needs no bounds test. In a bottom-up
            // file that is cut off, the top of the picture is what stays empty.
            if ((r + 1) * stride > pixelBytes) break;  // rows past the data stay empty
            const uint8_t* row = pixels + r * stride;
            const uint32_t y = pictureRow(r);
            for (uint32_t x = 0; x < w; ++x) {
                const size_t o = size_t(y) * w + x;
                switch (bits) {
                case 1: frame.indexes[o] = (row[x / 8] >> (7 - x % 8)) & 1; break;
                case 4: frame.indexes[o] = (row[x / 2] >> (x & 1 ? 0 : 4)) & 15; break;
                case 8: frame.indexes[o] = row[x]; break;
                case 16: {
                    const uint32_t p = Le16(row + x * 2);
                    frame.argb[o] = 0xFF000000u | Channel(p, masks[0]) << 16 | Channel(p, masks[1]) << 8 | Channel(p, masks[2]);
                    break;
                }
                case 24:
                    frame.argb[o] = 0xFF000000u | uint32_t{row[x * 3 + 2]} << 16 | row[x * 3 + 1] << 8 | row[x * 3];
                    break;
                case 32: {
                    const uint32_t p = Le32(row + x * 4);
                    // Channel returns 0 for an absent mask, so 255 stands in for a missing alpha
                    // mask. Without bit fields the fourth byte is ignored here; the icon step
                    // below picks it up.
                    if (compression == 3)
                        frame.argb[o] = (masks[3] ? Channel(p, masks[3]) : 255) << 24 | Channel(p, masks[0]) << 16 |
                                        Channel(p, masks[1]) << 8 | Channel(p, masks[2]);
                    else
                        frame.argb[o] = 0xFF000000u | (p & 0xFFFFFF);
                    break;
                }
                }
            }
        }
    }
    // The palette can be shorter than the depth allows, so indexes past its end become 0. The icon
    // step looks colours up unchecked and depends on this.
    for (uint8_t& index : frame.indexes)
        if (index >= frame.palette.size()) index = 0;

    if (icon) {
        // 32-bit icons carry their own alpha; the others take it from the
        // AND mask (1 = transparent).
        const size_t maskStride = ((uint64_t{w} + 31) / 32) * 4;
        // The mask follows the colour rows. With a nonzero compression value maskAt is the end of
        // the data instead, so haveMask comes out false and no mask is applied.
        const size_t maskAt = compression ? pixelBytes : stride * h;
        bool anyAlpha = false;
        if (bits == 32 && compression == 0)
            for (uint32_t i = 0; i < frame.argb.size(); ++i) {
                const size_t r = topDown ? i / w : h - 1 - i / w;
                if ((r + 1) * stride > pixelBytes) continue;  // rows past the data
                const uint8_t* row = pixels + r * stride;
                const uint32_t a = row[(i % w) * 4 + 3];
                frame.argb[i] = (frame.argb[i] & 0xFFFFFF) | a << 24;
                anyAlpha = anyAlpha || a;
            }
        // Without a single nonzero alpha the fourth byte counts as unused. The pixels become
        // opaque, as they would otherwise all be invisible, and the AND mask decides.
        if (bits == 32 && !anyAlpha)
            for (uint32_t& p : frame.argb) p |= 0xFF000000u;
        const bool haveMask = maskAt + maskStride * h <= pixelBytes;
        if (indexed) {
            // Indexed icons become 32-bit with the mask as alpha.
            frame.argb.resize(frame.indexes.size());
            for (size_t i = 0; i < frame.indexes.size(); ++i) frame.argb[i] = frame.palette[frame.indexes[i]];
            frame.indexes.clear();
            frame.palette.clear();
        }
        // The mask counts only when the pixels brought no alpha. Its rows are one bit per pixel
        // padded to four bytes, so 48 pixels take 8 bytes. Colours stay under the cleared alpha.
        if (!anyAlpha && haveMask) {
            for (uint32_t r = 0; r < h; ++r) {
                const uint8_t* row = pixels + maskAt + r * maskStride;
                const uint32_t y = pictureRow(r);
                for (uint32_t x = 0; x < w; ++x)
                    if ((row[x / 8] >> (7 - x % 8)) & 1) frame.argb[size_t(y) * w + x] &= 0x00FFFFFF;
            }
        }
        frame.pixelFormat = kPixel32ARGB;
    }
    frames.push_back(std::move(frame));
    return true;
}

}  // namespace

bool DecodeBmp(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
    if (size < 14 + 12 || Le16(data) != 0x4D42) return false;
    const uint32_t offset = Le32(data + 10);
    if (offset > size) return false;
    return DecodeDib(data + 14, size - 14, data + offset, size - offset, false, frames);
}

bool DecodeIconDib(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
    return DecodeDib(data, size, nullptr, 0, true, frames);
}

bool DecodeIcon(const uint8_t* data, size_t size, std::vector<Frame>& frames) {
    if (size < 6 || Le16(data) != 0 || (Le16(data + 2) != 1 && Le16(data + 2) != 2)) return false;
    const uint32_t count = Le16(data + 4);
    if (count == 0 || 6 + uint64_t{count} * 16 > size) return false;
    // The first entry whose data lies in the file.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + 6 + i * 16;
        const uint32_t bytes = Le32(entry + 8), offset = Le32(entry + 12);
        // Testing the offset first keeps size - offset from wrapping. A bad entry is skipped and
        // the next one gets its turn.
        if (offset >= size || bytes > size - offset) continue;
        const uint8_t* image = data + offset;
        if (bytes >= 8 && std::memcmp(image, "\x89PNG", 4) == 0) {
            if (DecodePng(image, bytes, frames)) return true;
            continue;
        }
        // The first entry that decodes wins, whatever its size or depth.
        if (DecodeIconDib(image, bytes, frames)) return true;
    }
    return false;
}

bool EncodeBmp(const Frame& frame, Bytes& out) {
    const uint32_t bits = frame.Indexed() ? 8 : (frame.pixelFormat & kPixelAlpha) ? 32 : 24;
    const uint32_t stride = ((bits * frame.width + 31) / 32) * 4;
    const uint32_t paletteBytes = frame.Indexed() ? uint32_t(frame.palette.size()) * 4 : 0;
    const uint64_t imageSize = uint64_t{stride} * frame.height;
    // The file size field has 32 bits, and 54 is the 14-byte file header plus the 40-byte
    // information header. The test precedes out.clear(), so a refused frame leaves out as it was.
    if (imageSize > UINT32_MAX - 54 - paletteBytes) return false;
    out.clear();
    out.push_back('B');
    out.push_back('M');
    Put32(out, uint32_t(54 + paletteBytes + imageSize));
    Put32(out, 0);
    Put32(out, 54 + paletteBytes);
    Put32(out, 40);
    Put32(out, frame.width);
    // A positive height marks bottom-up rows, so the loop below has to write the last picture row
    // first.
    Put32(out, frame.height);
    Put16(out, 1);
    Put16(out, bits);
    Put32(out, 0);
    Put32(out, uint32_t(imageSize));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, frame.Indexed() ? uint32_t(frame.palette.size()) : 0);
    Put32(out, 0);
    for (uint32_t e : frame.palette) Put32(out, frame.Indexed() ? e & 0xFFFFFF : 0);
    for (uint32_t r = 0; r < frame.height; ++r) {
        const uint32_t y = frame.height - 1 - r;
        const size_t start = out.size();
        for (uint32_t x = 0; x < frame.width; ++x) {
            const size_t i = size_t(y) * frame.width + x;
            if (bits == 8) {
                out.push_back(frame.indexes[i]);
            } else {
                const uint32_t p = frame.argb[i];
                out.insert(out.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
                if (bits == 32) out.push_back(uint8_t(p >> 24));
            }
        }
        // Pads the row with zeros to the stride: three 24-bit pixels give 9 bytes, filled up to
        // 12.
        out.resize(start + stride, 0);
    }
    return true;
}

}  // namespace plat::image
