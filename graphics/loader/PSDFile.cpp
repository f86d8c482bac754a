/*
 * Reads and writes layered PSD documents, whose numbers are stored high byte first. For reading,
 * Open parses the header and layer records and notes where the pixel data lies; the image readers
 * then seek back into the same file object on request, so it must stay usable after Open. For
 * writing, Create puts out the front of the document and packs the merged image, AddLayer gathers
 * layers in memory, and Write appends them. Both directions share the header bytes, the layer list
 * and the PackBits format, and both start by clearing the previous document.
 */
#include "graphics/loader/PSDFile.h"

#include <algorithm>
#include <cstring>

#include "base/file/AxoFileObject.h"
#include "graphics/image/UvoImage.h"

namespace PSD {
namespace {

// These texts serve the methods that return AxoError; GetLayerInfo and the image readers answer a
// plain 1 on failure instead.
AxoError ErrorRead() { return AXO_ERROR_TEXT(u8"読み込みに失敗しました。"); }
AxoError ErrorHeader() { return AXO_ERROR_TEXT(u8"ファイルヘッダを読み込めませんでした。"); }
AxoError ErrorSignature() { return AXO_ERROR_TEXT(u8"ファイルシグネチャが一致しません。"); }
AxoError ErrorNoBase() { return AXO_ERROR_TEXT(u8"ベース画像がありません"); }
AxoError ErrorFormat() { return AXO_ERROR_TEXT(u8"対応していない画像フォーマットです"); }
AxoError ErrorCreateWrite() { return AXO_ERROR_TEXT(u8"ファイルへの書き出しに失敗しました"); }
AxoError ErrorNoMergedBase() { return AXO_ERROR_TEXT(u8"ベース画像が指定されていません"); }
AxoError ErrorNoLayer() { return AXO_ERROR_TEXT(u8"レイヤー画像がありません"); }
AxoError ErrorNoLayerData() { return AXO_ERROR_TEXT(u8"レイヤー画像が指定されていません"); }
AxoError ErrorNotReady() { return AXO_ERROR_TEXT(u8"書き出しの準備が出来ていません"); }
AxoError ErrorBadState() { return AXO_ERROR_TEXT(u8"書き出し情報が不正です"); }
AxoError ErrorWrite() { return AXO_ERROR_TEXT(u8"書き出しに失敗しました"); }

// The byte order is the reverse of the helpers in LoaderBytes.h: the bytes 01 02 read as 258 here.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A request for no bytes succeeds without touching the file or the buffer, so empty sections need
// no special case in the callers.
bool ReadExact(AxoFileObject* file, void* buffer, uint32_t bytes) {
    return bytes == 0 || file->Read(buffer, bytes) == bytes;
}
bool Read32(AxoFileObject* file, uint32_t* value) {
    uint8_t b[4];
    if (!ReadExact(file, b, 4)) return false;
    *value = Get32(b);
    return true;
}
// Seek takes a signed 32-bit offset, so a position past INT32_MAX is refused here instead of
// turning negative in the cast.
bool SeekTo(AxoFileObject* file, uint64_t position) {
    if (position > INT32_MAX) return false;
    return file->Seek(static_cast<int32_t>(position), kAxoSeekBegin) == position;
}

bool Write16(EStreamBuffer& out, uint32_t v) {
    uint8_t b[2];
    Put16(b, v);
    return out.Write(b, 2) == 2;
}
bool Write32(EStreamBuffer& out, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    return out.Write(b, 4) == 4;
}

// Byte position of a channel in a pixel of the given depth: one that does
// not fit in the pixel falls back to byte 0.
uint32_t FitPosition(uint32_t position, uint32_t depth) {
    // Byte 2 of an 8-bit pixel would end at bit 24, so it becomes byte 0; byte 3 of a 32-bit pixel
    // ends exactly at bit 32 and is kept.
    return position * 8 + 8 > depth ? 0 : position;
}

// The image form a channel count and depth decode into.
struct Form {
    uint32_t format, bitsPerPixel, step;
};
// One or two channels decode to grey at the document's own depth. Three or more need 8 bits per
// channel and share a 32-bit pixel, so five channels still give the four-byte form. No channels,
// or any other depth, is refused.
bool FormFor(uint32_t channels, uint32_t depth, Form* form) {
    if (channels == 0) return false;
    if (channels <= 2) {
        if (depth == 0 || depth > 32) return false;
        *form = {kUvoFormatGrey, depth, 1};
        return true;
    }
    if (depth != 8) return false;
    *form = {channels == 3 ? kUvoFormatRGB : kUvoFormatRGBA, 32, 4};
    return true;
}

// A decoder never produces more than 64 pixels from one byte of PackBits
// data (two bytes give a run of 128), so a picture larger than that is not
// backed by its data and is refused before anything is allocated.
bool BackedByData(uint64_t pixels, uint64_t dataBytes) { return pixels <= (dataBytes + 2) * 128; }

// Stores (or multiplies into) the image the bytes of one decoded row that
// starts at pixel x0 (negative: left of the image).
void StoreRow(UvoImageBuffer* image, int32_t y, int32_t x0, const uint8_t* row, uint32_t count,
              const Form& form, uint32_t position, bool multiply) {
    uint8_t* dst = image->Row(y);
    const int64_t rowBytes =
        (int64_t{image->width} * image->bitsPerPixel + 7) / 8;
    const int64_t pixelBytes = form.step == 4 ? 4 : form.bitsPerPixel / 8;
    for (uint32_t i = 0; i < count; ++i) {
        // In the colour form each row byte belongs to one pixel and lands four bytes after the
        // last: x0 = 5, i = 0 and position 2 give byte 22. In the grey form the row is already
        // packed as the image stores it and is copied byte after byte.
        const int64_t at = form.step == 4 ? (int64_t{x0} + i) * 4 + position
                                          : int64_t{x0} * pixelBytes + i + position;
        if (form.step == 4 && (int64_t{x0} + i < 0)) continue;
        // A mask may reach past either side of its layer; bytes outside the row are dropped here.
        // The caller has to check y, which is not tested in this function.
        if (at < 0 || at >= rowBytes) continue;
        // Adding 1 makes 255 neutral: 256 * 200 >> 8 stays 200, while 127 gives 128 * 200 >> 8 =
        // 100 and 0 gives 0.
        if (multiply)
            dst[at] = static_cast<uint8_t>(((uint32_t{row[i]} + 1) * dst[at]) >> 8);
        else
            dst[at] = row[i];
    }
}

}  // namespace

// Unpacks until the destination is full or fewer than two source bytes remain, and returns the
// number of bytes produced. A short result leaves the rest of the destination untouched, which is
// why the callers clear their row first.
uint32_t DecodePackBits(uint8_t* destination, uint32_t destinationSize, const uint8_t* source,
                        uint32_t sourceSize) {
    uint32_t out = 0, in = 0;
    while (out < destinationSize && sourceSize - in >= 2) {
        const int8_t n = static_cast<int8_t>(source[in++]);
        if (n >= 0) {
            uint32_t count = static_cast<uint32_t>(n) + 1;
            // The count is cut to what both buffers still hold, so damaged data cannot run over
            // either end, and sourceSize - in cannot wrap below zero.
            count = std::min({count, destinationSize - out, sourceSize - in});
            std::memcpy(destination + out, source + in, count);
            out += count;
            in += count;
        } else {
            // A negative header n repeats the next byte 1 - n times: FE 41 is n = -2 and gives
            // three bytes of 41.
            uint32_t count = static_cast<uint32_t>(1 - n);
            count = std::min(count, destinationSize - out);
            std::memset(destination + out, source[in++], count);
            out += count;
        }
    }
    return out;
}

// Packs one row and returns the packed size. When the next packet does not fit in the capacity it
// stops early without an error, so the caller must supply enough room for the worst case.
uint32_t EncodePackBits(uint8_t* destination, uint32_t capacity, const uint8_t* source,
                        uint32_t sourceSize) {
    uint32_t out = 0, in = 0;
    while (in < sourceSize) {
        uint32_t run = 1;
        while (in + run < sourceSize && run < 128 && source[in + run] == source[in]) ++run;
        if (run >= 2) {
            if (out + 2 > capacity) break;
            // The header is the negative form DecodePackBits expects: a run of 3 is stored as -2,
            // the byte FE. Runs stop at 128, whose header is -127.
            destination[out++] = static_cast<uint8_t>(1 - static_cast<int32_t>(run));
            destination[out++] = source[in];
            in += run;
            continue;
        }
        uint32_t length = 1;
        // A literal stretch ends just before two equal bytes, so that the repeat gets a packet of
        // its own. 01 02 03 03 becomes 01 01 02 for the two literals, then FF 03 for the pair.
        while (in + length < sourceSize && length < 128 &&
               !(in + length + 1 < sourceSize && source[in + length] == source[in + length + 1]))
            ++length;
        if (out + 1 + length > capacity) break;
        destination[out++] = static_cast<uint8_t>(length - 1);
        std::memcpy(destination + out, source + in, length);
        out += length;
        in += length;
    }
    return out;
}

File::~File() { Close(); }

// Returns the object to its empty state so that Open and Create can reuse it. The file pointer is
// only forgotten; no close is called on the file here.
void File::Close() {
    file_ = nullptr;
    std::memset(header_, 0, sizeof header_);
    colourModeData_.Delete();
    while (!layers_.empty()) layers_.pop_back();  // last to first
    channelDataStart_ = mergedImageStart_ = 0;
    layerInfo_.Delete();
    channelData_.clear();
    mergedImage_.Delete();
}

// The header is kept as its 26 raw bytes and decoded on each call from fixed offsets. This works
// for documents being read and written alike, and after Close the fields come out as zero.
void File::GetHeader(PSDHeader* out) const {
    std::memcpy(out->signature, header_, 4);
    out->version = Get16(header_ + 4);
    std::memcpy(out->reserved, header_ + 6, 6);
    out->channels = Get16(header_ + 12);
    out->height = Get32(header_ + 14);
    out->width = Get32(header_ + 18);
    out->depth = Get16(header_ + 22);
    out->mode = Get16(header_ + 24);
}

AxoError File::Open(AxoFileObject* file) {
    Close();
    if (!file) return ErrorHeader();
    if (!ReadExact(file, header_, 26)) return ErrorHeader();
    if (std::memcmp(header_, "8BPS", 4) != 0) return ErrorSignature();
    const uint64_t fileLength = file->GetLength();

    uint32_t length;
    if (!Read32(file, &length)) return ErrorRead();
    if (length) {
        // The length comes from the document, so it is held against the file size before a buffer
        // of that size is asked for.
        if (length > fileLength) return ErrorRead();
        uint8_t* at = colourModeData_.PutBuffer(length);
        if (!at || !ReadExact(file, at, length)) return ErrorRead();
        colourModeData_.Flush(length);
    }

    if (!Read32(file, &length)) return ErrorRead();
    // The image resources are skipped unread. The member only serves as the seek target here and
    // gets its lasting value once the layer records have been read.
    channelDataStart_ = uint64_t{file->GetPosition()} + length;
    if (!SeekTo(file, channelDataStart_)) return ErrorRead();

    if (!Read32(file, &length)) return ErrorRead();
    const uint64_t sectionStart = file->GetPosition();
    // The merged image follows the layer section directly, so its place is known from the section
    // length alone, whatever the records contain. The sum is made in 64 bits and cannot wrap.
    mergedImageStart_ = sectionStart + length;
    if (length) {
        uint32_t infoLength;
        uint8_t countBytes[2];
        if (!Read32(file, &infoLength)) return ErrorRead();
        // A document without layer information holds only the global mask
        // after its length: no layer count to read there.
        int32_t count = 0;
        if (infoLength) {
            if (!ReadExact(file, countBytes, 2)) return ErrorRead();
            // The count is signed and only its size matters here: FF FD reads as -3 and means
            // three layer records.
            count = static_cast<int16_t>(Get16(countBytes));
            if (count < 0) count = -count;
        }
        // The section ends where it says, and never past the file.
        const uint64_t sectionEnd = std::min<uint64_t>(mergedImageStart_, fileLength);
        for (int32_t i = 0; i < count; ++i)
            if (!ReadRecord(file, sectionEnd)) return ErrorRead();
    }
    // The records are followed at once by the channel data of the first layer, so the position
    // after the last record is where ReadLayerImage starts counting.
    channelDataStart_ = file->GetPosition();
    // This is set last, so after a failed Open the image readers find no file and refuse to work.
    file_ = file;
    return 0;
}

// Reads one layer record into fixed slots and appends it to the list; on failure nothing is
// appended. Bytes 0 to 17 hold the rectangle and channel count, 18 to 161 the channel entries, 162
// to 177 the blend fields and extra length, and 178 onwards the mask length and data.
bool File::ReadRecord(AxoFileObject* file, uint64_t sectionEnd) {
    auto record = std::make_unique<LayerRecord>();
    uint8_t* r = record->bytes;
    if (!ReadExact(file, r, 18)) return false;
    const uint32_t channels = Get16(r + 16);
    if (channels > kMaxChannels) return false;
    // The file packs the entries tightly, but the slot has room for 24 of six bytes each, so the
    // fields after it keep the same offset for any channel count. The check above keeps the read
    // inside the slot.
    if (!ReadExact(file, r + 18, channels * 6)) return false;
    if (!ReadExact(file, r + 162, 16)) return false;

    // The extra data is bounded by what is left of the layer section, and
    // each inner length by what is left of the extra data.
    const uint64_t position = file->GetPosition();
    const uint32_t extraLength = Get32(r + 174);
    // The position is compared first, so the subtraction cannot wrap and let a huge length
    // through.
    if (position > sectionEnd || extraLength > sectionEnd - position) return false;
    std::vector<uint8_t> extra(extraLength);
    if (!ReadExact(file, extra.data(), extraLength)) return false;
    uint32_t at = 0;
    auto remaining = [&] { return extraLength - at; };
    if (remaining() >= 4) {
        uint32_t maskLength = Get32(&extra[at]);
        at += 4;
        if (maskLength > remaining()) return false;
        // Newer documents keep 36 bytes of mask data; the record holds the
        // first 20 (the rectangle and its flags) and the rest is skipped.
        const uint32_t kept = std::min<uint32_t>(maskLength, 20);
        Put32(r + 178, kept);
        std::memcpy(r + 182, &extra[at], kept);
        // The full stored length is stepped over, not the kept part: with 36 bytes of mask data,
        // 20 are copied and the blending ranges are looked for after all 36.
        at += maskLength;
    }
    if (remaining() >= 4) {
        const uint32_t rangesLength = Get32(&extra[at]);
        at += 4;
        if (rangesLength > remaining()) return false;
        at += rangesLength;
    }
    // The name is a length byte followed by its characters, so a length of 5 needs 6 bytes. A name
    // that would overrun the extra data is left out and the layer is still accepted.
    if (remaining() > 2 && extra[at] + 1u <= remaining())
        record->name.Append(reinterpret_cast<const char*>(&extra[at + 1]), extra[at]);
    layers_.push_back(std::move(record));
    return true;
}

// Decodes a stored record into the caller's structure and returns 0, or 1 for a bad index or
// rectangle, in which case the structure is left as it was.
int32_t File::GetLayerInfo(PSDLayerInfo* out, uint32_t index) const {
    if (index >= layers_.size()) return 1;
    const LayerRecord& record = *layers_[index];
    const uint8_t* r = record.bytes;
    // The edges are stored as top, left, bottom, right and are signed. They are widened to 64 bits
    // because the difference of two 32-bit values may not fit in 32.
    const int64_t top = static_cast<int32_t>(Get32(r)), left = static_cast<int32_t>(Get32(r + 4));
    const int64_t bottom = static_cast<int32_t>(Get32(r + 8));
    const int64_t right = static_cast<int32_t>(Get32(r + 12));
    // A layer whose rectangle is turned over or wider than a size can hold
    // cannot be placed: the layer fails.
    if (bottom < top || right < left || bottom - top > INT32_MAX || right - left > INT32_MAX)
        return 1;
    out->x = static_cast<int32_t>(left);
    out->y = static_cast<int32_t>(top);
    out->width = static_cast<int32_t>(right - left);
    out->height = static_cast<int32_t>(bottom - top);
    // Without a complete mask rectangle, which takes 16 bytes, the mask counts as covering exactly
    // the layer.
    out->maskX = out->x;
    out->maskY = out->y;
    out->maskWidth = out->width;
    out->maskHeight = out->height;
    if (Get32(r + 178) >= 16) {
        const int64_t mt = static_cast<int32_t>(Get32(r + 182));
        const int64_t ml = static_cast<int32_t>(Get32(r + 186));
        const int64_t mb = static_cast<int32_t>(Get32(r + 190));
        const int64_t mr = static_cast<int32_t>(Get32(r + 194));
        out->maskX = static_cast<int32_t>(ml);
        out->maskY = static_cast<int32_t>(mt);
        const int64_t mw = mr - ml, mh = mb - mt;
        // A mask turned over or too large gets a size of 0 and does not fail the layer;
        // ReadChannels then skips its pixels.
        out->maskWidth = mw < 0 || mw > INT32_MAX ? 0 : static_cast<int32_t>(mw);
        out->maskHeight = mh < 0 || mh > INT32_MAX ? 0 : static_cast<int32_t>(mh);
    }
    out->channelCount = Get16(r + 16);
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        out->channels[c].id = static_cast<int16_t>(Get16(r + 18 + c * 6));
        out->channels[c].length = Get32(r + 20 + c * 6);
    }
    std::memcpy(out->blendKey, r + 166, 4);
    const int32_t opacity = r[170];
    // Opacity 0 to 255 becomes transparency 256 to 0. The shift takes off one more from 128
    // upwards, so 255 gives 256 - 255 - 1 = 0 and 127 gives 129.
    out->transparency = 256 - opacity - (opacity >> 7);
    out->flags = r[172];
    out->name = record.name;
    return 0;
}

// Decodes one layer into the holder, or the merged image for index -1, and returns 0 on success
// and 1 on failure.
int32_t File::ReadLayerImage(UvoImage* holder, int32_t index) {
    if (!file_ || !holder) return 1;
    if (index == -1) return ReadBaseImage(holder);
    if (index < 0 || static_cast<uint32_t>(index) >= layers_.size()) return 1;
    // Computed in 64 bits and bounded by the file: the lengths are the
    // document's own.
    const uint64_t fileLength = file_->GetLength();
    uint64_t position = channelDataStart_;
    // Layer pixels lie back to back in record order, so the start of a layer is the sum of the
    // channel lengths of those before it. With two layers of 300 and 500 bytes, the third starts
    // 800 bytes after the first.
    for (int32_t i = 0; i < index; ++i) {
        const uint8_t* r = layers_[i]->bytes;
        for (uint32_t c = 0, n = Get16(r + 16); c < n; ++c) position += Get32(r + 20 + c * 6);
        if (position > fileLength) return 1;
    }
    PSDLayerInfo info;
    if (GetLayerInfo(&info, static_cast<uint32_t>(index))) return 1;
    return ReadChannels(holder, info, position);
}

// Decodes the channels one by one into a single image. Each channel starts with its own
// compression word, unlike the merged image, where one word covers all of them. On a failure
// midway the holder keeps an image that is only partly filled.
int32_t File::ReadChannels(UvoImage* holder, const PSDLayerInfo& info, uint64_t position) {
    PSDHeader header;
    GetHeader(&header);
    Form form;
    if (!FormFor(info.channelCount, header.depth, &form)) return 1;
    // The layer's channel data must lie in the file, and each channel must
    // hold enough data for its area: the work of a layer is then bounded
    // by its bytes.
    const uint64_t fileLength = file_->GetLength();
    uint64_t dataBytes = 0;
    for (uint32_t c = 0; c < info.channelCount; ++c) dataBytes += info.channels[c].length;
    if (position > fileLength || dataBytes > fileLength - position) return 1;
    // The buffer is at least one pixel in each direction: an empty layer of
    // great height still costs its rows.
    const uint64_t area = std::max<uint64_t>(uint64_t(info.width), 1) * std::max<uint64_t>(uint64_t(info.height), 1);
    if (!BackedByData(area, dataBytes)) return 1;

    UvoImageBuffer* image = holder->Create(form.format, info.width, info.height, form.bitsPerPixel, 0);
    if (!image) return 1;
    uvoReverseImageRows(image);

    bool otherSeen = false;
    std::vector<uint8_t> data, row;
    for (uint32_t c = 0; c < info.channelCount; ++c) {
        const PSDChannelEntry& channel = info.channels[c];
        // Each channel is sought from its recorded length, so bytes left unread by the one before,
        // such as those of a skipped empty mask, cannot shift this one.
        if (!SeekTo(file_, position)) return 1;
        position += channel.length;
        uint8_t b[2];
        if (!ReadExact(file_, b, 2)) return 1;
        const uint32_t compression = Get16(b);
        // Only raw rows (0) and PackBits rows (1) are decoded; other methods fail the layer.
        if (compression > 1) return 1;

        int32_t ox = 0, oy = 0, width = info.width, rows = info.height;
        if (channel.id == -2) {
            // Channel -2 is a mask with its own rectangle in document coordinates. Its offset is
            // taken relative to the layer: a mask at x = 30 on a layer at x = 10 starts at 20. The
            // difference may leave the 32-bit range and is clamped.
            ox = static_cast<int32_t>(std::clamp<int64_t>(int64_t{info.maskX} - info.x, INT32_MIN, INT32_MAX));
            oy = static_cast<int32_t>(std::clamp<int64_t>(int64_t{info.maskY} - info.y, INT32_MIN, INT32_MAX));
            width = info.maskWidth;
            rows = info.maskHeight;
        }
        // A colour channel stores one byte per pixel. A grey row is packed at the document's depth
        // and rounded up: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
        const uint64_t rowBytes =
            form.step == 4 ? uint64_t(width) : (uint64_t(width) * form.bitsPerPixel + 7) / 8;
        // An area without pixels (a mask of no width) has nothing to store.
        if (rowBytes == 0 || rows <= 0) continue;
        const uint64_t left = fileLength - std::min<uint64_t>(fileLength, file_->GetPosition());
        // The earlier check covered only the layer's own area; a mask can be larger, so its area
        // is checked against its channel's length before the row is allocated.
        if (!BackedByData(rowBytes * uint64_t(rows), channel.length)) return 1;

        std::vector<uint16_t> counts;
        if (compression == 1) {
            if (uint64_t(rows) * 2 > left) return 1;
            data.resize(size_t(rows) * 2);
            if (!ReadExact(file_, data.data(), static_cast<uint32_t>(data.size()))) return 1;
            counts.resize(rows);
            uint64_t sum = 0;
            // The packed sizes of all rows come before the first row. Their sum is held against
            // the rest of the file before the buffer is grown to it.
            for (int32_t y = 0; y < rows; ++y) sum += counts[y] = Get16(&data[size_t(y) * 2]);
            if (sum > left - uint64_t(rows) * 2) return 1;
            data.resize(sum);
            if (!ReadExact(file_, data.data(), static_cast<uint32_t>(sum))) return 1;
        }
        row.assign(rowBytes, 0);

        // Pixels are stored as blue, green, red and then the fourth byte, so channel 0, red, goes
        // to byte 2. In an 8-bit grey image each of these falls back to byte 0.
        uint32_t bytePosition = channel.id == 0 ? 2 : channel.id == 1 ? 1 : channel.id == 2 ? 0 : 3;
        bytePosition = FitPosition(bytePosition, image->bitsPerPixel);
        const bool other = channel.id < 0 || channel.id > 2;
        // The first channel that is not a colour sets its byte and later ones scale it, so an
        // alpha of 200 under a mask value of 127 ends as 100.
        const bool multiply = other && otherSeen;
        if (other) otherSeen = true;

        size_t at = 0;
        for (int32_t r = 0; r < rows; ++r) {
            if (compression == 0) {
                if (!ReadExact(file_, row.data(), static_cast<uint32_t>(rowBytes))) return 1;
            } else {
                std::fill(row.begin(), row.end(), 0);
                DecodePackBits(row.data(), static_cast<uint32_t>(rowBytes), data.data() + at, counts[r]);
                // The step is the row's declared size, not what the decoder used, so one damaged
                // row does not disturb the rows after it.
                at += counts[r];
            }
            const int64_t y = int64_t{oy} + r;
            // Rows above or below the layer are read all the same, because raw data has to be
            // consumed in order, and are dropped only here.
            if (y < 0 || y >= info.height) continue;
            StoreRow(image, static_cast<int32_t>(y), ox, row.data(), static_cast<uint32_t>(rowBytes),
                     form, bytePosition, multiply);
        }
    }
    return 0;
}

// Decodes the flattened picture that follows the layer section. One compression word covers the
// whole picture, and the channels are stored as complete planes one after another.
int32_t File::ReadBaseImage(UvoImage* holder) {
    if (!file_ || !holder) return 1;
    PSDHeader header;
    GetHeader(&header);
    Form form;
    if (!FormFor(header.channels, header.depth, &form)) return 1;
    if (header.width == 0 || header.height == 0 || header.width > INT32_MAX || header.height > INT32_MAX)
        return 1;
    const uint64_t fileLength = file_->GetLength();
    const uint64_t left = fileLength - std::min(fileLength, mergedImageStart_);
    const uint64_t width = header.width, height = header.height;
    if (!BackedByData(width * height * header.channels, left)) return 1;
    UvoImageBuffer* image =
        holder->Create(form.format, int32_t(width), int32_t(height), form.bitsPerPixel, 0);
    if (!image) return 1;
    uvoReverseImageRows(image);
    if (!SeekTo(file_, mergedImageStart_)) return 1;
    uint8_t b[2];
    if (!ReadExact(file_, b, 2)) return 1;
    const uint32_t compression = Get16(b);
    if (compression > 1) return 1;

    const uint64_t rowBytes =
        form.step == 4 ? width : (width * form.bitsPerPixel + 7) / 8;
    // Row counts in 64 bits, bounded by the file.
    const uint64_t rowCount = uint64_t{header.channels} * height;
    std::vector<uint16_t> counts;
    std::vector<uint8_t> data, row(rowBytes);
    if (compression == 1) {
        if (rowCount * 2 > left) return 1;
        data.resize(rowCount * 2);
        if (!ReadExact(file_, data.data(), static_cast<uint32_t>(data.size()))) return 1;
        counts.resize(rowCount);
        // With PackBits, the sizes of all rows of all channels come first: for 3 channels of 100
        // rows that is 300 entries, and row 5 of the second channel is entry 105.
        for (uint64_t i = 0; i < rowCount; ++i) counts[i] = Get16(&data[i * 2]);
    }
    uint64_t index = 0;
    for (uint32_t k = 0; k < header.channels; ++k) {
        // The first three planes go to bytes 2, 1 and 0 and the fourth to byte 3. Planes after
        // that are multiplied into byte 3 by the last argument of StoreRow.
        const uint32_t position = FitPosition(k < 3 ? 2 - k : 3, image->bitsPerPixel);
        for (uint64_t y = 0; y < height; ++y, ++index) {
            if (compression == 0) {
                if (!ReadExact(file_, row.data(), static_cast<uint32_t>(rowBytes))) return 1;
            } else {
                data.resize(counts[index]);
                if (!ReadExact(file_, data.data(), counts[index])) return 1;
                std::fill(row.begin(), row.end(), 0);
                DecodePackBits(row.data(), static_cast<uint32_t>(rowBytes), data.data(), counts[index]);
            }
            StoreRow(image, static_cast<int32_t>(y), 0, row.data(), static_cast<uint32_t>(rowBytes),
                     form, position, k >= 4);
        }
    }
    return 0;
}

// Starts a new document: writes the header, colour table and resources at once and keeps the
// packed merged image for Write. Only images of 8, 24 or 32 bits are accepted.
AxoError File::Create(AxoFileObject* file, const UvoImageBuffer* base) {
    Close();
    if (!base) return ErrorNoBase();
    file_ = file;
    uint8_t h[26] = {'8', 'B', 'P', 'S', 0, 1};
    uint32_t channels, mode;
    switch (base->bitsPerPixel) {
    case 8:
        channels = 1;
        // An 8-bit image is written as greyscale (1) or, for any other colour model, as indexed
        // (2) with a palette; mode 3 is RGB.
        mode = (base->format & kUvoFormatModelMask) == kUvoFormatGrey ? 1 : 2;
        break;
    case 24:
        channels = 3;
        mode = 3;
        break;
    case 32:
        channels = (base->format & kUvoFormatAlpha) ? 4 : 3;
        mode = 3;
        break;
    default:
        return ErrorFormat();
    }
    Put16(h + 12, channels);
    Put32(h + 14, static_cast<uint32_t>(base->height));
    Put32(h + 18, static_cast<uint32_t>(base->width));
    Put16(h + 22, 8);
    Put16(h + 24, mode);
    // The copy lets GetHeader describe the document while it is being written.
    std::memcpy(header_, h, 26);

    EStreamBuffer out;
    out.Write(h, 26);
    // An indexed document carries its palette as the colour table: 256
    // reds, then greens, then blues.
    if (mode == 2) {
        Write32(out, 768);
        uint8_t table[768] = {};
        // Palette entries beyond the image's own count stay zero, as the table always has 256
        // colours. Red is taken from bits 16 to 23 of an entry, green from 8 to 15 and blue from 0
        // to 7.
        for (uint32_t i = 0; i < 256 && base->palette && i < base->paletteCount; ++i) {
            const uint32_t entry = base->palette[i];
            table[i] = static_cast<uint8_t>(entry >> 16);
            table[256 + i] = static_cast<uint8_t>(entry >> 8);
            table[512 + i] = static_cast<uint8_t>(entry);
        }
        out.Write(table, sizeof table);
    } else {
        Write32(out, 0);
    }
    // The length covers the two resource blocks below: 4 + 2 + 12 + 4 + 16 = 38 bytes for the
    // first and 4 + 2 + 20 + 4 + 4 = 34 for the second. A change to either block must change this
    // number and the check at the end.
    Write32(out, 72);
    out.Write("8BIM", 4);
    Write16(out, 0x03ED);
    // A name is a length byte and its text, padded to an even size: 1 + 10 + 1 = 12 here.
    out.Write("\x0aResolution\0", 12);
    Write32(out, 16);
    // The resolution is a fixed-point number with 16 fraction bits, so 72 is shifted into the
    // upper half.
    Write32(out, 72u << 16);
    Write16(out, 1);
    Write16(out, 2);
    Write32(out, 72u << 16);
    Write16(out, 1);
    Write16(out, 2);
    out.Write("8BIM", 4);
    Write16(out, 0x0419);
    out.Write("\x12" "FX Global Altitude\0", 20);
    Write32(out, 4);
    Write32(out, 30);
    const uint32_t written = out.GetLength();
    // The results of the single writes above are not looked at; a write that fell short shows up
    // here as a wrong total. The total is 106 bytes, or 874 with a palette.
    if (!file || written != 26 + 4 + (mode == 2 ? 768 : 0) + 4 + 72 || out.WriteToFile(file))
        return ErrorCreateWrite();
    return EncodeMergedImage(base);
}

namespace {

// Appends one channel (the bytes at `position` of every pixel) as PackBits
// rows after their row counts; answers false when memory runs out.
bool EncodeChannel(EStreamBuffer& counts, EStreamBuffer& data, const UvoImageBuffer* image,
                   uint32_t position, uint32_t step) {
    const uint32_t width = static_cast<uint32_t>(image->width);
    // A packet never takes more than twice the bytes it stands for, so 2 * width holds any row.
    // The minimum of 2 keeps the buffer from being empty at width 0.
    std::vector<uint8_t> gathered(width), encoded(std::max<uint32_t>(2, 2 * width));
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* row = image->Row(y);
        for (uint32_t x = 0; x < width; ++x) gathered[x] = row[size_t(x) * step + position];
        const uint32_t n = EncodePackBits(encoded.data(), static_cast<uint32_t>(encoded.size()),
                                          gathered.data(), width);
        // Sizes and rows go to separate buffers because the file wants all sizes before the first
        // packed row. Each row is packed on its own, so no run crosses into the next.
        if (!Write16(counts, n) || (n && data.Write(encoded.data(), n) != n)) return false;
    }
    return true;
}

// Moves the contents stretch by stretch and leaves the source empty, so a buffer can be appended
// only once.
bool Append(EStreamBuffer& to, EStreamBuffer& from) {
    while (from.GetLength()) {
        uint32_t n = 0;
        uint8_t* at = from.GetBuffer(0, &n);
        if (to.Write(at, n) != n) return false;
        from.Release(n);
    }
    return true;
}

}  // namespace

AxoError File::EncodeMergedImage(const UvoImageBuffer* base) {
    if (!base) return ErrorNoMergedBase();
    const uint32_t depth = base->bitsPerPixel;
    // A 32-bit image without alpha gives three planes but keeps a step of four bytes, so its
    // fourth byte is left out.
    const uint32_t planes = depth == 32 ? ((base->format & kUvoFormatAlpha) ? 4 : 3) : (depth + 7) / 8;
    const uint32_t step = (depth + 7) / 8;
    EStreamBuffer counts, data;
    for (uint32_t k = 0; k < planes; ++k) {
        const uint32_t position = FitPosition(planes >= 3 && k < 3 ? 2 - k : k, depth);
        if (!EncodeChannel(counts, data, base, position, step)) return ErrorCreateWrite();
    }
    mergedImage_.Delete();
    // The order is the one ReadBaseImage expects: the compression word, the row sizes of all
    // planes, then the packed rows.
    if (!Write16(mergedImage_, 1) || !Append(mergedImage_, counts) || !Append(mergedImage_, data))
        return ErrorCreateWrite();
    return 0;
}

// Packs an image as the next layer, in memory only. The shared lists and layerInfo_ are touched
// after all channels have been packed, so a failure leaves the document as it was. Layers are
// written in the order they are added.
AxoError File::AddLayer(const UvoImageBuffer* image, const char* name, int32_t left, int32_t top,
                        int32_t transparency, uint32_t blendKey) {
    if (!image) return ErrorNoLayer();
    auto record = std::make_unique<LayerRecord>();
    uint8_t* r = record->bytes;
    const uint32_t channels = std::min<uint32_t>(image->bitsPerPixel / 8, kMaxChannels);
    Put32(r, static_cast<uint32_t>(top));
    Put32(r + 4, static_cast<uint32_t>(left));
    Put32(r + 8, static_cast<uint32_t>(top + image->height));
    Put32(r + 12, static_cast<uint32_t>(left + image->width));
    Put16(r + 16, channels);
    std::memcpy(r + 162, "8BIM", 4);
    Put32(r + 166, blendKey);
    r[170] = static_cast<uint8_t>((transparency >> 7) - transparency - 1);

    if (name) {
        record->name = name;
    } else {
        char text[24];
        std::snprintf(text, sizeof text, "Layer %u", static_cast<unsigned>(layers_.size() + 1));
        record->name = text;
    }
    const uint32_t nameLength = std::min<uint32_t>(record->name.GetLength(), 255);
    // The extra data is an empty mask (4), the ranges (4 + 40), the name's length byte and text,
    // and padding to an even size. A name of 5 gives 56 and one of 4 gives 54.
    Put32(r + 174, (nameLength + 50 + 1) & ~1u);

    auto stream = std::make_unique<EStreamBuffer>();
    const bool alpha = (image->format & kUvoFormatAlpha) != 0;
    const uint32_t step = (image->bitsPerPixel + 7) / 8;
    for (uint32_t i = 0; i < channels; ++i) {
        int32_t id;
        uint32_t position;
        if (alpha) {
            // With alpha, channel -1 comes first from byte 3, followed by 0, 1 and 2 from bytes 2,
            // 1 and 0.
            id = i == 0 ? -1 : static_cast<int32_t>(i) - 1;
            position = i == 0 ? 3 : 3 - i;
        } else if (channels >= 3) {
            id = static_cast<int32_t>(i);
            position = i < 3 ? 2 - i : 3;
        } else {
            id = static_cast<int32_t>(i);
            position = i;
        }
        position = FitPosition(position, image->bitsPerPixel);
        EStreamBuffer counts, data;
        if (!EncodeChannel(counts, data, image, position, step)) return ErrorNoLayerData();
        // The recorded length includes the two bytes of the compression word, as readers add up
        // these lengths to find the next channel.
        const uint32_t length = 2 + counts.GetLength() + data.GetLength();
        if (!Write16(*stream, 1) || !Append(*stream, counts) || !Append(*stream, data))
            return ErrorNoLayerData();
        Put16(r + 18 + i * 6, static_cast<uint16_t>(id));
        Put32(r + 20 + i * 6, length);
    }

    // The record goes out in three pieces so that the unused channel entries between its fixed
    // slots are not written.
    layerInfo_.Write(r, 18);
    layerInfo_.Write(r + 18, channels * 6);
    layerInfo_.Write(r + 162, 16);
    Write32(layerInfo_, 0);
    Write32(layerInfo_, 40);
    for (int i = 0; i < 10; ++i) Write32(layerInfo_, 0x0000FFFF);
    const uint8_t lengthByte = static_cast<uint8_t>(nameLength);
    layerInfo_.Write(&lengthByte, 1);
    if (nameLength) layerInfo_.Write(record->name.GetText(), nameLength);
    const uint8_t zeros[2] = {};
    // The padding must agree with the extra length computed above: a name of 5 makes 49 + 5 + 2 =
    // 56, a name of 4 makes 49 + 4 + 1 = 54.
    layerInfo_.Write(zeros, (nameLength + 50) % 2 ? 2 : 1);
    layers_.push_back(std::move(record));
    channelData_.push_back(std::move(stream));
    return 0;
}

// Completes the document behind what Create wrote, so the file must still stand at that position.
// The gathered buffers are emptied on the way.
AxoError File::Write() {
    if (!file_) return ErrorNotReady();
    // AddLayer adds one record and one stream together. A document with layers that came from
    // Open, or was already written, has records without streams and is refused here.
    if (channelData_.size() != layers_.size()) return ErrorBadState();
    EStreamBuffer out;
    uint64_t size = layers_.empty() ? 0 : uint64_t{layerInfo_.GetLength()} + 2;
    for (const auto& stream : channelData_) size += stream->GetLength();
    // The section length is four more than this size and has to fit in 32 bits.
    if (size > UINT32_MAX - 8) return ErrorWrite();
    if (size) {
        // The outer length also counts the inner length field, hence the 4; the inner one covers
        // the layer count, the records and the channel data.
        Write32(out, static_cast<uint32_t>(size + 4));
        Write32(out, static_cast<uint32_t>(size));
        Write16(out, static_cast<uint32_t>(layers_.size()));
        bool ok = Append(out, layerInfo_);
        for (auto& stream : channelData_) ok = ok && Append(out, *stream);
        if (!ok) return ErrorWrite();
    } else {
        // Without layers the section is 8 bytes long and holds two zero lengths, one for the layer
        // information and one for the global mask. Open reads this back as no layers.
        const uint8_t empty[12] = {0, 0, 0, 8};
        out.Write(empty, sizeof empty);
    }
    channelData_.clear();
    if (!Append(out, mergedImage_) || out.WriteToFile(file_)) return ErrorWrite();
    return 0;
}

}  // namespace PSD
