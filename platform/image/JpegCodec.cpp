// JPEG through libjpeg-turbo. The library reports errors by a long jump: the
// functions that set the jump target hold only plain C data, allocated
// before the jump target and freed after it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/image/ImageCodecsInternal.h"

namespace plat::image {
namespace {

// Turns JPEG bytes into a 24-bit frame, and a frame back into JPEG bytes. DecodeJpeg and
// EncodeJpeg handle the C++ objects and pass plain pointers to DecodeRaw and EncodeRaw, where a
// libjpeg error can jump out of the middle of a library call. An ErrorManager on the raw
// function's stack joins the library's error record to that call's jump target. Both raw functions
// return 0 on success and 1 on failure.
struct ErrorManager {
    // Must stay the first member: libjpeg knows just this part, and OnError casts its address back
    // to the whole ErrorManager.
    jpeg_error_mgr base;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this ends in the jump. The message is formatted
// first, while the failing codec object still exists.
void OnError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    CodecMessage("libjpeg", text);
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Takes warnings and trace text, which libjpeg would otherwise print to stderr. It returns
// normally, so the codec carries on.
void OnMessage(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    CodecMessage("libjpeg", text);
}

// Decodes into a malloc'd 0xAARRGGBB buffer; 0 on success.
int DecodeRaw(const uint8_t* data, size_t size, unsigned denominator, uint32_t** pixels,
              uint32_t* width, uint32_t* height) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    // Volatile: read after a long jump.
    unsigned char* volatile row = nullptr;
    uint32_t* volatile result = nullptr;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.output_message = OnMessage;
    // Returns 0 when set and 1 when OnError jumps here. It comes before the library calls that can
    // fail; a buffer not yet allocated is still null, which free accepts.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(row);
        std::free(result);
        return 1;
    }
    jpeg_create_decompress(&info);
    // The source reads straight from data without a copy, so data must stay valid until decoding
    // ends.
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return 1;
    }
    info.out_color_space = JCS_RGB;
    // The output size is rounded up: a width of 1001 with denominator 8 gives 126.
    info.scale_num = 1;
    info.scale_denom = denominator;
    // Works out the scaled size before decompression starts, so an unacceptable picture is refused
    // before the pixel buffer is allocated.
    jpeg_calc_output_dimensions(&info);
    if (!AcceptedSize(info.output_width, info.output_height) ||
        !AcceptedSize(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return 1;
    }
    jpeg_start_decompress(&info);
    const uint32_t w = info.output_width, h = info.output_height;
    row = static_cast<unsigned char*>(std::malloc(size_t(w) * 3));
    result = static_cast<uint32_t*>(std::malloc(size_t(w) * h * 4 + 4));
    if (!row || !result) {
        jpeg_destroy_decompress(&info);
        std::free(row);
        std::free(result);
        return 1;
    }
    while (info.output_scanline < h) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const uint32_t y = info.output_scanline;
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&info, rows, 1);
        for (uint32_t x = 0; x < w; ++x)
            result[size_t(y) * w + x] = 0xFF000000u | uint32_t{row[x * 3]} << 16 | row[x * 3 + 1] << 8 | row[x * 3 + 2];
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // The row buffer ends here, but result passes to the caller, who must free it.
    std::free(row);
    *pixels = result;
    *width = w;
    *height = h;
    return 0;
}

int EncodeRaw(const uint32_t* pixels, uint32_t width, uint32_t height, unsigned char** out,
              unsigned long* outSize) {
    jpeg_compress_struct info;
    ErrorManager errors;
    unsigned char* volatile row = nullptr;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.output_message = OnMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(row);
        return 1;
    }
    jpeg_create_compress(&info);
    // With a null buffer and zero size passed in, the library allocates the output itself and
    // grows it as needed.
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality call then replaces
    // the default tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    row = static_cast<unsigned char*>(std::malloc(size_t(width) * 3 + 1));
    if (!row) {
        jpeg_destroy_compress(&info);
        return 1;
    }
    while (info.next_scanline < height) {
        const uint32_t* p = pixels + size_t(info.next_scanline) * width;
        for (uint32_t x = 0; x < width; ++x) {
            // Alpha is dropped: 0xFF123456 is stored as 0x12, 0x34, 0x56.
            row[x * 3] = static_cast<unsigned char>(p[x] >> 16);
            row[x * 3 + 1] = static_cast<unsigned char>(p[x] >> 8);
            row[x * 3 + 2] = static_cast<unsigned char>(p[x]);
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Flushes the last bytes and stores the final buffer and size through out and outSize, so it
    // must precede the destroy.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(row);
    return 0;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, std::vector<Frame>& frames, uint32_t scaleDenominator) {
    uint32_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    // A denominator of 0 means full size.
    if (DecodeRaw(data, size, scaleDenominator ? scaleDenominator : 1, &pixels, &width, &height)) return false;
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = kPixel24RGB;
    frame.argb.assign(pixels, pixels + size_t(width) * height);
    std::free(pixels);
    frames.push_back(std::move(frame));
    return true;
}

bool EncodeJpeg(const Frame& frame, Bytes& out) {
    std::vector<uint32_t> argb = frame.argb;
    // Indexed pixels are looked up in the palette first, since EncodeRaw takes colours; an index
    // past the palette becomes black.
    if (frame.Indexed()) {
        argb.resize(frame.indexes.size());
        for (size_t i = 0; i < argb.size(); ++i)
            argb[i] = frame.indexes[i] < frame.palette.size() ? frame.palette[frame.indexes[i]] : 0;
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int result = EncodeRaw(argb.data(), frame.width, frame.height, &buffer, &size);
    if (result == 0) out.assign(buffer, buffer + size);
    std::free(buffer);
    return result == 0;
}

}  // namespace plat::image
