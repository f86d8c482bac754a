// The OZA animation reader of the animation holder: frames come from the
// animation reader on the caller's thread, decoded by a progress decoder
// that reports to the holder's callback.
//
// It also keeps what the holder needs to know to stop reading: how many
// frame decodes ran, and whether one of them failed or was aborted by the
// callback.
#pragma once

#include <cstdint>

#include "graphics/image/UvoImage.h"
#include "media/image/OZAAnimation.h"

class OZAVEDecoder;

class UvoAnimationReader : public OZAAnimation {
public:
    UvoAnimationReader(UvoImage* holder, UvoLoadProgress callback, void* data)
        : holder(holder), callback(callback), data(data) {}

    // A progress decoder with this reader's holder, callback and data.
    OZAVEDecoder* CreateImageDecoder() override;

    uint32_t GetDecodeCount() const { return decodes_; }
    bool HasFailedDecode() const { return failed_; }

    UvoImage* holder;
    UvoLoadProgress callback;
    void* data;

private:
    friend class UvoReaderDecoder;
    uint32_t decodes_ = 0;
    bool failed_ = false;
};
