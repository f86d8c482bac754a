// The OZA image decoder of the holders: reports the blocks it has decoded
// to the holder's progress callback.
#pragma once

#include "graphics/image/UvoImage.h"
#include "media/image/OZAVEDecoder.h"

class UvoProgressDecoder : public OZAVEDecoder {
public:
    UvoProgressDecoder(UvoImage* holder, UvoLoadProgress callback, void* data)
        : holder(holder), callback(callback), data(data) {}

    // callback(holder, data, blocks done, blocks in all); its nonzero result
    // stops the decode.
    uint32_t OnDecodedBlock(uint32_t blockRow, uint32_t blockColumn,
                            const OZAVEBlockRect* rect) override;

    UvoImage* holder;
    UvoLoadProgress callback;
    void* data;
};
