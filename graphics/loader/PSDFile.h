// Layered PSD documents: read layer by layer or as the merged image, and
// written from a base image and any number of layer images.
//
// All numbers of the format are big-endian. Channel data are read from raw
// or PackBits rows and always written as PackBits rows. Every count and
// length a document gives is checked against the bytes it actually holds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EString.h"
#include "base/file/EStreamBuffer.h"
#include "graphics/UvoImageBuffer.h"

class AxoFileObject;
class UvoImage;

// The file header in host order.
struct PSDHeader {
    char signature[4];
    uint16_t version;
    uint8_t reserved[6];
    uint16_t channels;
    uint32_t height;
    uint32_t width;
    uint16_t depth;
    uint16_t mode;
};

struct PSDChannelEntry {
    int16_t id;
    uint32_t length;
};

struct PSDLayerInfo {
    int32_t x, y, width, height;
    int32_t maskX, maskY, maskWidth, maskHeight;
    uint32_t channelCount;
    PSDChannelEntry channels[24];
    uint8_t blendKey[4];
    int32_t transparency;  // 0 opaque ... 256
    uint8_t flags;
    EString name;
};

namespace PSD {

// Decodes PackBits into the destination; answers the bytes written.
uint32_t DecodePackBits(uint8_t* destination, uint32_t destinationSize, const uint8_t* source,
                        uint32_t sourceSize);
// Encodes a row; answers the bytes written (at most `capacity`).
uint32_t EncodePackBits(uint8_t* destination, uint32_t capacity, const uint8_t* source,
                        uint32_t sourceSize);

class File : public AxoObject {
    AXO_DECLARE_CLASS(PSD::File, AxoObject)

public:
    static constexpr uint32_t kRecordSize = 218;
    static constexpr uint32_t kMaxChannels = 24;

    // A layer record as stored, big-endian, with its name beside it.
    struct LayerRecord {
        uint8_t bytes[202] = {};
        EString name;
    };

    File() = default;
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    AxoError Open(AxoFileObject* file);
    void Close();
    void GetHeader(PSDHeader* out) const;
    uint32_t GetLayerCount() const { return static_cast<uint32_t>(layers_.size()); }
    int32_t GetLayerInfo(PSDLayerInfo* out, uint32_t index) const;
    int32_t ReadLayerImage(UvoImage* holder, int32_t index);
    int32_t ReadBaseImage(UvoImage* holder);

    AxoError Create(AxoFileObject* file, const UvoImageBuffer* base);
    AxoError AddLayer(const UvoImageBuffer* image, const char* name, int32_t left, int32_t top,
                      int32_t transparency, uint32_t blendKey);
    AxoError Write();

private:
    bool ReadRecord(AxoFileObject* file, uint64_t sectionEnd);
    int32_t ReadChannels(UvoImage* holder, const PSDLayerInfo& info, uint64_t position);
    AxoError EncodeMergedImage(const UvoImageBuffer* base);

    AxoFileObject* file_ = nullptr;
    uint8_t header_[26] = {};
    EStreamBuffer colourModeData_;
    std::vector<std::unique_ptr<LayerRecord>> layers_;
    uint64_t channelDataStart_ = 0;
    uint64_t mergedImageStart_ = 0;
    EStreamBuffer layerInfo_;
    std::vector<std::unique_ptr<EStreamBuffer>> channelData_;
    EStreamBuffer mergedImage_;
};

}  // namespace PSD
