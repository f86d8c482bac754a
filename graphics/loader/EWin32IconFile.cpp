/*
 * Collects packed DIB images with their 16-byte directory entries and writes them out as one icon
 * or cursor file. AddImage appends one buffer and one entry together, so the two lists stay
 * matched by index. WriteFile then puts out the header, the entries and the image bytes in list
 * order, and works out the final sizes and offsets only at that point.
 */
#include "graphics/loader/EWin32IconFile.h"

#include <cstring>

#include "base/file/AxoFileObject.h"
#include "graphics/loader/LoaderBytes.h"

using namespace uvo_loader;

EWin32IconFile::~EWin32IconFile() {
    while (!entries_.empty()) entries_.pop_back();  // last to first
}

AxoError EWin32IconFile::AddImage(const void* data, uint32_t size, const Entry* entry) {
    auto image = std::make_unique<EStreamBuffer>();
    if (size) image->Write(data, size);
    auto made = std::make_unique<Entry>();
    if (entry) {
        *made = *entry;
    } else {
        made->fill(0);
        // Width, height and bit count from the DIB header, when there is one.
        const uint8_t* dib = static_cast<const uint8_t*>(data);
        if (dib && size >= 16) {
            // Width and height keep only their low byte, so a side of 256 is stored as 0, which is
            // how the directory writes 256. A 32 by 64 header gives a 32 by 32 entry, and 4 bits
            // give 16 colours.
            const int32_t width = static_cast<int32_t>(Le32(dib + 4));
            const int32_t height = static_cast<int32_t>(Le32(dib + 8));
            const uint32_t bits = dib[14] | uint32_t{dib[15]} << 8;
            (*made)[0] = static_cast<uint8_t>(width);
            (*made)[1] = static_cast<uint8_t>(height / 2);
            (*made)[2] = bits < 8 ? static_cast<uint8_t>(1u << bits) : 0;
        }
        Put32(made->data() + 8, size);
    }
    images_.push_back(std::move(image));
    entries_.push_back(std::move(made));
    return 0;
}

AxoError EWin32IconFile::WriteFile(AxoFileObject* file, uint32_t type) {
    if (images_.empty()) return AXO_ERROR_TEXT(u8"アイコンデータがありません。");
    const uint32_t count = static_cast<uint32_t>(images_.size());
    uint8_t header[6] = {};
    Put16(header + 2, type);
    Put16(header + 4, count);
    if (!file || file->Write(header, 6) != 6)
        return AXO_ERROR_TEXT(u8"ファイルヘッダの書き出しに失敗しました。");
    // Image data starts after the whole directory: with two images the first lies at 6 + 32 = 38,
    // and if it has 1000 bytes the second lies at 1038.
    uint32_t offset = 6 + 16 * count;
    for (uint32_t i = 0; i < count; ++i) {
        if (!images_[i] || !entries_[i]) continue;
        Entry entry = *entries_[i];
        const uint32_t size = images_[i]->GetLength();
        Put32(entry.data() + 8, size);
        Put32(entry.data() + 12, offset);
        offset += size;
        if (file->Write(entry.data(), 16) != 16)
            return AXO_ERROR_TEXT(u8"アイコンエントリの書き出しに失敗しました。");
    }
    for (const auto& image : images_) {
        const uint32_t size = image->GetLength();
        uint8_t* bytes = size ? image->GetBuffer(0) : nullptr;
        if (size && file->Write(bytes, size) != size)
            return AXO_ERROR_TEXT(u8"画像データの書き出しに失敗しました。");
    }
    return 0;
}
