#include "graphics/image/UvoAnimationReader.h"

#include <cstring>

#include "base/file/AxoFileObject.h"
#include "graphics/image/UvoProgressDecoder.h"
#include "media/coder/OZAVEDecodeContext.h"

namespace {
bool IsTag(const void* tag, const char* name) { return std::memcmp(tag, name, 8) == 0; }
}  // namespace

UvoAnimationReader::~UvoAnimationReader() {
    Drop();
    delete decoder_;
}

void UvoAnimationReader::Drop() {
    if (current_) uvoDeleteImage(current_);
    current_ = nullptr;
    index_ = -1;
}

OZAVEDecoder* UvoAnimationReader::CreateImageDecoder() {
    return new UvoProgressDecoder(holder, callback, data);
}

AxoError UvoAnimationReader::Open(AxoFileObject* file, uint32_t, uint32_t) {
    Drop();
    if (!file || file_.Open(file, OZAFile::kOpenStream) != 0 ||
        !(file_.contents & OZAFile::kFoundImageInfo))
        return UvoImageErrorOpen();
    if (UvoRefusedImageSize(file_.imageInfo)) return UvoImageErrorUnsupported();
    delete decoder_;
    decoder_ = CreateImageDecoder();
    if (!decoder_ || decoder_->Initialize(file_.imageInfo) != 0) return UvoImageErrorUnsupported();
    DecodeNext();
    return 0;
}

AxoError UvoAnimationReader::MoveToNextFrame(uint32_t skip) {
    for (uint32_t i = 0; i <= skip; i++) {
        if (!DecodeNext()) break;
    }
    return 0;
}

bool UvoAnimationReader::DecodeNext() {
    const int32_t next = index_ + 1;
    if (!decoder_ || next < 0) {
        Drop();
        return false;
    }
    const OZAImageInfo& info = file_.imageInfo;
    const int32_t height = info.height < 0 ? -info.height : info.height;
    const uint32_t bpp = info.bitsPerPixel == 24 ? 32 : info.bitsPerPixel;
    while (file_.DescendRecord(nullptr) == 0) {
        const void* tag = file_.GetRecordTag();
        if (!tag) break;
        if (IsTag(tag, kOZATagPalette)) {
            uint8_t raw[OZAFile::kPaletteEntries * 4] = {};
            const uint32_t got = file_.Read(raw, sizeof raw);
            for (uint32_t i = 0; i < got / 4; i++)
                palette_[i] = raw[4 * i] | raw[4 * i + 1] << 8 | raw[4 * i + 2] << 16 |
                              uint32_t{raw[4 * i + 3]} << 24;
            file_.AscendRecord();
            continue;
        }
        const bool key = IsTag(tag, kOZATagImageFrame);
        if (!key && !IsTag(tag, kOZATagDifferenceFrame)) {
            file_.AscendRecord();
            continue;
        }
        uint32_t result = 1;
        UvoImageBuffer* frame = nullptr;
        if (key || current_) {
            frame = uvoCreateImageBuffer(info.format, static_cast<int32_t>(info.width), height, bpp, 0);
        }
        if (frame) {
            UvoCopyFilePalette(*frame, palette_, OZAFile::kPaletteEntries);
            uint32_t flags = 0;
            if (!key) {
                decoder_->SetReferenceFrames(current_, nullptr);
                flags = OZAVEDecoder::kDifferenceFrame;
            }
            OZAVEDecodeContext context(65536);
            context.AttachInputFile(&file_);
            result = decoder_->DecodeImage(*frame, context, flags);
        }
        file_.AscendRecord();
        Drop();
        if (result != 0) {
            if (frame) uvoDeleteImage(frame);
            return false;
        }
        current_ = frame;
        index_ = next;
        return true;
    }
    Drop();
    return false;
}
