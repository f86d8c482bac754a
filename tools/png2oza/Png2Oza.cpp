// pel-png2oza: turns PNG pictures into an OZA image or animation with the
// engine's lossless encoder.
//   pel-png2oza [-t TOTAL_MS] OUTPUT.oza FRAME.png [FRAME.png ...]
// One picture gives a still image; several give an animation whose frames
// share TOTAL_MS (default 100 per frame); a picture named again is stored
// once and shown again through the frame table. Pictures with transparency are
// kept as 32-bit premultiplied pixels, others as 24-bit. The same pictures
// always give the same bytes.
//   pel-png2oza --c-pixels OUTPUT.inc PICTURE.png
// writes the picture's 32-bit premultiplied pixels (B, G, R, A; rows
// top-down) as C++ initialisers, for pictures built into a program.
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/image/UvoAnimation.h"
#include "graphics/image/UvoImage.h"

namespace {

constexpr uint32_t kArithmeticCode = 2;
// Pictures are refused beyond this side, a guard against damaged files.
constexpr png_uint_32 kMaxSide = 8192;

struct Picture {
    uint32_t width = 0, height = 0;
    bool alpha = false;
    std::vector<uint8_t> bgra;  // straight alpha, rows top-down
};

bool ReadPng(const char* path, Picture& out) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        fprintf(stderr, "pel-png2oza: %s: %s\n", path, image.message);
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
        fprintf(stderr, "pel-png2oza: %s: unsupported size\n", path);
        png_image_free(&image);
        return false;
    }
    out.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    out.width = image.width;
    out.height = image.height;
    out.bgra.assign(size_t(image.width) * image.height * 4, 0);
    if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) {
        fprintf(stderr, "pel-png2oza: %s: %s\n", path, image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

// A new record of the picture: 32-bit premultiplied with alpha, else 24-bit.
UvoImageBuffer* MakeRecord(const Picture& p, bool alpha) {
    UvoImageBuffer* r = uvoCreateImageBuffer(alpha ? kUvoFormatRGBA : kUvoFormatRGB,
                                             int32_t(p.width), int32_t(p.height), alpha ? 32 : 24, 0);
    if (!r) return nullptr;
    for (uint32_t y = 0; y < p.height; y++) {
        uint8_t* row = r->Row(int32_t(y));
        const uint8_t* in = &p.bgra[size_t(y) * p.width * 4];
        for (uint32_t x = 0; x < p.width; x++, in += 4) {
            const unsigned a = in[3];
            if (alpha) {
                for (int c = 0; c < 3; c++) row[x * 4 + c] = uint8_t((in[c] * a + 127) / 255);
                row[x * 4 + 3] = uint8_t(a);
            } else {
                for (int c = 0; c < 3; c++) row[x * 3 + c] = in[c];
            }
        }
    }
    return r;
}

bool WriteFile(const char* path, EMemoryFile& file) {
    std::vector<uint8_t> bytes(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (!bytes.empty()) file.Read(bytes.data(), uint32_t(bytes.size()));
    const std::string temporary = std::string(path) + ".part";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) {
        perror(path);
        return false;
    }
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0 || !ok || rename(temporary.c_str(), path) != 0) {
        perror(path);
        remove(temporary.c_str());
        return false;
    }
    return true;
}

// "kWidth, kHeight and kPixels" of the picture, to be included in a source.
int WritePixels(const char* output, const char* input) {
    Picture p;
    if (!ReadPng(input, p)) return 1;
    const std::string temporary = std::string(output) + ".part";
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f) {
        perror(output);
        return 1;
    }
    fprintf(f, "// Made by pel-png2oza from a picture of the build.\n");
    fprintf(f, "constexpr int kWidth = %u;\nconstexpr int kHeight = %u;\n", p.width, p.height);
    fprintf(f, "alignas(16) const unsigned char kPixels[] = {\n");
    for (size_t i = 0; i < p.bgra.size(); i += 4) {
        const unsigned a = p.bgra[i + 3];
        for (int c = 0; c < 3; c++) fprintf(f, "%u,", (p.bgra[i + c] * a + 127) / 255);
        fprintf(f, "%u,%s", a, (i / 4) % 8 == 7 ? "\n" : "");
    }
    fprintf(f, "};\n");
    if (fclose(f) != 0 || rename(temporary.c_str(), output) != 0) {
        perror(output);
        remove(temporary.c_str());
        return 1;
    }
    return 0;
}

int Usage() {
    fprintf(stderr, "usage: pel-png2oza [-t TOTAL_MS] OUTPUT.oza FRAME.png [FRAME.png ...]\n"
                    "       pel-png2oza --c-pixels OUTPUT.inc PICTURE.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--c-pixels") == 0) return WritePixels(argv[2], argv[3]);
    int i = 1;
    long total = -1;
    if (i + 1 < argc && strcmp(argv[i], "-t") == 0) {
        char* end = nullptr;
        total = strtol(argv[i + 1], &end, 10);
        if (!end || *end || total < 0 || total > 0x7FFFFFFF) return Usage();
        i += 2;
    }
    if (argc - i < 2) return Usage();
    const char* output = argv[i++];
    std::vector<Picture> pictures;
    std::vector<std::string> names;
    std::vector<uint32_t> frames;  // picture index per frame
    bool alpha = false;
    for (; i < argc; i++) {
        bool seen = false;
        for (size_t k = 0; k < names.size() && !seen; k++)
            if (names[k] == argv[i]) {
                frames.push_back(uint32_t(k));
                seen = true;
            }
        if (seen) continue;
        Picture p;
        if (!ReadPng(argv[i], p)) return 1;
        if (!pictures.empty() && (p.width != pictures[0].width || p.height != pictures[0].height)) {
            fprintf(stderr, "pel-png2oza: %s: frames differ in size\n", argv[i]);
            return 1;
        }
        alpha = alpha || p.alpha;
        frames.push_back(uint32_t(pictures.size()));
        names.push_back(argv[i]);
        pictures.push_back(std::move(p));
    }

    EMemoryFile file;
    if (file.Create(65536) != 0) return 1;
    AxoError e = 0;
    if (frames.size() == 1) {
        UvoImage image;
        image.Attach(MakeRecord(pictures[0], alpha));
        if (!image.record) return 1;
        e = image.SaveAsOZA(&file, kArithmeticCode, 0, nullptr);
        UvoImageBuffer* record = image.record;
        image.Attach(nullptr);
        uvoDeleteImage(record);
    } else {
        UvoAnimation animation;
        for (const Picture& p : pictures) {
            UvoImageBuffer* r = MakeRecord(p, alpha);
            if (!r || !animation.AddImage(r)) return 1;
        }
        animation.frameTable.RemoveAll();
        for (uint32_t index : frames) {
            const uint32_t at = animation.frameTable.GetLength();
            animation.frameTable.InsertAt(at, reinterpret_cast<void*>(uintptr_t(index)));
            if (animation.frameTable.GetLength() != at + 1) return 1;
        }
        animation.totalTime = total >= 0 ? uint32_t(total) : uint32_t(frames.size() * 100);
        animation.SetCurrentFrame(0);
        e = animation.SaveAsOZA(&file, kArithmeticCode, 0, nullptr);
    }
    if (e != 0) {
        fprintf(stderr, "pel-png2oza: %s: the encoder failed\n", output);
        return 1;
    }
    return WriteFile(output, file) ? 0 : 1;
}
