// Pictures, OZA files written by the lossless writer, and file objects for
// the holder tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/image/UvoImage.h"
#include "media/container/OZAFile.h"
#include "media/image/OZAAnimationWriter.h"

namespace holder_test {

using Bytes = std::vector<uint8_t>;

// A record with row 0 at the top, filled with a pattern that tells rows and
// columns apart.
inline UvoImageBuffer* Picture(uint32_t format, int32_t width, int32_t height, uint32_t bpp,
                               uint32_t seed) {
    UvoImageBuffer* image = uvoCreateImageBuffer(format, width, height, bpp, 0);
    EXPECT_NE(image, nullptr);
    if (!image) return nullptr;
    const uint32_t bytes = (static_cast<uint32_t>(width) * bpp + 7) / 8;
    for (int32_t y = 0; y < height; y++)
        for (uint32_t i = 0; i < bytes; i++)
            image->Row(y)[i] = static_cast<uint8_t>(seed * 31 + y * 17 + i * 3 + (i / 7) * 40);
    return image;
}

// Holds the picture as its own and saves it into a new memory file, which
// is left at its start.
inline void SaveOwned(UvoImage& holder, UvoImageBuffer* picture, EMemoryFile& file,
                      uint32_t code, uint32_t flags) {
    holder.Attach(picture);
    holder.mode = UvoImage::kOwned;
    ASSERT_EQ(file.Create(256), 0);
    ASSERT_EQ(holder.SaveAsOZA(&file, code, flags, nullptr), 0);
    file.Seek(0, kAxoSeekBegin);
}

// The colour bytes of each row in row order (for 32 bits, the first
// `keep` bytes of each pixel).
inline Bytes Pixels(const UvoImageBuffer* image, uint32_t bytesPerPixel, uint32_t keep) {
    Bytes out;
    for (int32_t y = 0; y < image->height; y++)
        for (int32_t x = 0; x < image->width; x++)
            for (uint32_t c = 0; c < keep; c++)
                out.push_back(image->Row(y)[x * bytesPerPixel + c]);
    return out;
}

// A memory file's bytes, and a memory file made from bytes.
inline Bytes Contents(EMemoryFile& file) {
    Bytes out(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
    file.Seek(0, kAxoSeekBegin);
    return out;
}

inline OZAImageInfo Info(const UvoImageBuffer* image, bool topDown = false) {
    OZAImageInfo info = {};
    info.version = kOZARecordVersion;
    info.transformation = kOZALosslessBlockCoding;
    info.architecture = kOZAHuffmanCode;
    info.format = image->format;
    info.width = static_cast<uint32_t>(image->width);
    info.height = topDown ? -image->height : image->height;
    info.bitsPerPixel = image->bitsPerPixel;
    info.blockingDegree = 3;
    return info;
}

// An animation file of the given frames (row 0 at the top), sequence and
// UTF-16 description, written by the lossless writer with rows bottom-up.
inline void WriteAnimation(EMemoryFile& file, const std::vector<UvoImageBuffer*>& frames,
                           const std::vector<OZASequenceEntry>& sequence,
                           const std::u16string& description, uint32_t totalTime) {
    ASSERT_EQ(file.Create(1024), 0);
    OZAAnimationWriter w;
    ASSERT_EQ(w.Open(&file, OZAAnimationWriter::kAnimation), 0);
    ASSERT_EQ(w.BeginFileHeader(0, 0, 3), 0);
    ASSERT_EQ(w.WriteImageInfo(Info(frames[0])), 0);
    if (!description.empty()) {
        ASSERT_EQ(w.WriteDescription(description.data(),
                                     static_cast<uint32_t>(description.size() * 2)),
                  0);
    }
    if (!sequence.empty()) {
        ASSERT_EQ(w.WriteSequence(sequence.data(), static_cast<uint32_t>(sequence.size())), 0);
    }
    ASSERT_EQ(w.EndFileHeader(), 0);
    ASSERT_EQ(w.BeginStream(), 0);
    for (UvoImageBuffer* f : frames) {
        uvoReverseImageRows(f);
        EXPECT_EQ(w.WriteImage(*f, 0), 0);
        uvoReverseImageRows(f);
    }
    ASSERT_EQ(w.EndStream(totalTime), 0);
    ASSERT_EQ(w.Close(), 0);
    file.Seek(0, kAxoSeekBegin);
}

// Overwrites the little-endian word `word` of the first record tagged `tag`
// (the body follows the 8-byte tag and an 8-byte length).
inline bool PatchRecordWord(Bytes& bytes, const char* tag, uint32_t word, uint32_t value) {
    for (size_t i = 0; i + 16 + 4 * word + 4 <= bytes.size(); i++) {
        if (std::memcmp(&bytes[i], tag, 8) != 0) continue;
        uint8_t* p = &bytes[i + 16 + 4 * word];
        for (int k = 0; k < 4; k++) p[k] = static_cast<uint8_t>(value >> (8 * k));
        return true;
    }
    return false;
}

// A memory file that opens named sub-files from a table, and notes every
// name it was asked for.
class FolderFile : public EMemoryFile {
public:
    AxoFileObject* OpenFile(const WChar* name, uint32_t mode) override {
        asked.emplace_back(name);
        modes.push_back(mode);
        auto it = entries.find(std::u16string(name));
        if (it == entries.end()) return nullptr;
        auto* sub = new EMemoryFile;
        if (sub->Create(static_cast<uint32_t>(it->second.size()) + 16) != 0) {
            delete sub;
            return nullptr;
        }
        sub->Write(it->second.data(), static_cast<uint32_t>(it->second.size()));
        sub->Seek(0, kAxoSeekBegin);
        return sub;
    }
    std::map<std::u16string, Bytes> entries;
    std::vector<std::u16string> asked;
    std::vector<uint32_t> modes;
};

inline void Fill(EMemoryFile& file, const Bytes& bytes) {
    ASSERT_EQ(file.Create(static_cast<uint32_t>(bytes.size()) + 16), 0);
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file.Seek(0, kAxoSeekBegin);
}

}  // namespace holder_test
