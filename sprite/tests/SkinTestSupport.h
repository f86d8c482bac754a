// Skins built in memory for the skin manager's tests and fuzz target: OZA
// images from the engine's own writer, packed with the archive writer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/image/UvoImage.h"
#include "media/container/OZAVEArchive.h"
#include "platform/CodePage.h"
#include "sprite/EFormResourceManager.h"

namespace skin_test {

using Bytes = std::vector<uint8_t>;
using Entries = std::vector<std::pair<std::string, Bytes>>;

// The pixel a test image holds at (x, y): opaque, its seed in red.
inline uint32_t TestPixel(uint32_t seed, int32_t x, int32_t y) {
    return 0xFF000000u | (seed & 0xFF) << 16 | (static_cast<uint32_t>(y) & 0xFF) << 8 |
           (static_cast<uint32_t>(x) & 0xFF);
}

inline Bytes FileBytes(EMemoryFile& file) {
    Bytes out(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

// A lossless 32-bit OZA image of TestPixel(seed, x, y); empty on failure.
inline Bytes OzaImage(int32_t width, int32_t height, uint32_t seed = 0) {
    UvoImage holder;
    UvoImageBuffer* image = holder.Create(kUvoFormatRGBA, width, height, 32, 0);
    if (!image) return {};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) uvoSetPixel(image, x, y, TestPixel(seed, x, y));
    EMemoryFile file;
    if (file.Create(0) != 0 || holder.SaveAsOZA(&file, 0, 0, nullptr) != 0) return {};
    return FileBytes(file);
}

// An archive of raw entries at its root; empty on failure.
inline Bytes Archive(const Entries& entries) {
    EMemoryFile file;
    if (file.Create(0) != 0) return {};
    OZAVEArchive::EDirectory root;
    for (const auto& e : entries) root.AddEntry(e.first.c_str(), 0, OZAVEArchive::kEncodeRaw);
    OZAVEArchive archive;
    if (archive.Open(&file, &root) != 0) return {};
    for (const auto& e : entries) {
        if (archive.DescendFile(e.first.c_str()) != 0) return {};
        if (!e.second.empty() &&
            archive.Write(e.second.data(), static_cast<uint32_t>(e.second.size())) !=
                e.second.size())
            return {};
        if (archive.AscendFile() != 0) return {};
    }
    archive.Close();
    return FileBytes(file);
}

// A description in the system code page.
inline Bytes Description(const std::string& utf8) {
    const std::string sjis = plat::Utf8ToSjis(utf8);
    return Bytes(sjis.begin(), sjis.end());
}

// A manager that keeps what it reports, in UTF-8.
class CollectingManager : public EFormResourceManager {
public:
    void ReportError(const char* text) override { reports.push_back(plat::SjisToUtf8(text)); }
    std::vector<std::string> reports;
};

}  // namespace skin_test
