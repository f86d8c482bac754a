// OZA files: still images, animations and sounds in the record container.
//
// An OZA file holds a "Header  " record with the descriptive records (file
// header, image and sound information, display sequence, texts) and a
// "Stream  " record with the palettes and coded frames and sound in playback
// order. The records are little-endian words, read and written field by field
// by the Load and Store of each record. OZAFile reads the descriptive records
// and leaves its container where the caller's decoder begins.
#pragma once

#include <cstdint>

#include "base/EString.h"
#include "media/container/WOXFile.h"

// Record tags, eight characters each.
extern const char kOZATagHeader[9];
extern const char kOZATagFileHeader[9];
extern const char kOZATagPreviewInfo[9];
extern const char kOZATagImageInfo[9];
extern const char kOZATagSoundInfo[9];
extern const char kOZATagSequence[9];
extern const char kOZATagCopyright[9];
extern const char kOZATagDescription[9];
extern const char kOZATagStream[9];
extern const char kOZATagPalette[9];
extern const char kOZATagImageFrame[9];
extern const char kOZATagDifferenceFrame[9];
extern const char kOZATagSoundStream[9];

enum : uint32_t {
    kOZARecordVersion = 0x00020100,
    kOZARecordVersion2 = 0x00020200,

    // OZAImageInfo::transformation
    kOZALosslessBlockCoding = 0x03020000,
    kOZALossyTransformCoding = 1,
    kOZALossyLappedCoding = 5,
};

// OZAImageInfo::architecture
enum : int32_t {
    kOZAGammaCode = -1,
    kOZAHuffmanCode = -4,
    kOZAArithmeticCode = -16,
};

// "FileHdr ".
struct OZAFileHeader {
    static constexpr uint32_t kSize = 20;
    // Bits of `contents`, set by the writer.
    static constexpr uint32_t kImageInfo = 0x1;
    static constexpr uint32_t kPalette = 0x10;
    static constexpr uint32_t kSound = 0x100;

    uint32_t version;
    uint32_t contents;
    uint32_t keyFrameInterval;  // 0: only frame 0 is a key frame
    uint32_t frameCount;
    uint32_t totalTime;  // milliseconds

    void Store(uint8_t out[kSize]) const;
    void Load(const uint8_t in[kSize]);
};

// "ImageInf" and "PrevwInf".
struct OZAImageInfo {
    static constexpr uint32_t kSize = 68;

    uint32_t version;
    uint32_t transformation;
    int32_t architecture;
    uint32_t format;  // the image buffer's format word
    uint32_t width;
    int32_t height;  // negative: rows stored in the other order
    uint32_t bitsPerPixel;
    uint32_t keyColor;
    uint32_t sampling;  // lossy only
    uint32_t reserved1[4];
    uint32_t blockingDegree;  // blocks of 2^degree pixels square
    uint32_t reserved2[3];

    void Store(uint8_t out[kSize]) const;
    void Load(const uint8_t in[kSize]);
};

// "SoundInf".
struct OZASoundInfo {
    static constexpr uint32_t kSize = 40;

    uint32_t version;
    uint32_t transformation;
    int32_t architecture;
    uint32_t channels;
    uint32_t samplesPerSecond;
    uint32_t unused;
    uint32_t subbandDegree;
    uint32_t totalSamples;  // per channel
    uint32_t lappedDegree;
    uint32_t bitsPerSample;

    void Store(uint8_t out[kSize]) const;
    void Load(const uint8_t in[kSize]);
};

// The first 8 bytes of a "SoundStm" body.
struct OZASoundStreamHead {
    static constexpr uint32_t kSize = 8;
    static constexpr uint32_t kSeekPoint = 0x100;

    uint32_t flags;
    uint32_t samples;  // per channel, in this stretch

    void Store(uint8_t out[kSize]) const;
    void Load(const uint8_t in[kSize]);
};

// One step of the display sequence.
struct OZASequenceEntry {
    static constexpr uint32_t kSize = 8;

    uint32_t frame;   // index of an image frame of the stream
    uint32_t repeat;  // display steps it stays

    void Store(uint8_t out[kSize]) const;
    void Load(const uint8_t in[kSize]);
};

class OZAFile : public WOXFile {
    AXO_DECLARE_CLASS(OZAFile, WOXFile)

public:
    // Bits of the contents found by Open.
    static constexpr uint32_t kFoundFileHeader = 0x01;
    static constexpr uint32_t kFoundPreviewInfo = 0x02;
    static constexpr uint32_t kFoundImageInfo = 0x04;
    static constexpr uint32_t kFoundSoundInfo = 0x08;
    static constexpr uint32_t kFoundCopyright = 0x10;
    static constexpr uint32_t kFoundDescription = 0x20;
    static constexpr uint32_t kFoundPalette = 0x40;
    static constexpr uint32_t kFoundSequence = 0x80;

    static constexpr uint32_t kPaletteEntries = 256;

    // How far Open goes.
    enum : uint32_t {
        kOpenContainer = 0,  // the container header only
        kOpenHeader = 1,     // after "Header  "
        kOpenStream = 2,     // at the start of the "Stream  " body
        kOpenFirstFrame = 3  // at the start of the first "ImageFrm" body
    };

    OZAFile() = default;
    ~OZAFile() override;

    // Reads the container and its descriptive records down to `depth`. 0, 1
    // when a record is missing, or a message text.
    AxoError Open(AxoFileObject* file, uint32_t depth);

    // The sequence entries (null when there are none); `count` gets their
    // number when given.
    const OZASequenceEntry* GetSequenceTable(uint32_t* count) const;

    uint32_t contents = 0;
    OZAFileHeader fileHeader = {};
    OZAImageInfo previewInfo = {};
    OZAImageInfo imageInfo = {};
    OZASoundInfo soundInfo = {};
    uint32_t palette[kPaletteEntries] = {};
    EWideString copyright;
    EWideString description;

private:
    void FreeSequence();
    // Reads a whole text body, UTF-16 after a byte-order mark or narrow.
    void ReadText(EWideString& text);
    void ReadSequence();

    uint32_t sequenceCount_ = 0;
    OZASequenceEntry* sequence_ = nullptr;
};
