// Fuzz target: OZA images and animations loaded into the image holders.
//
// The input is a file. It is loaded as one image and as an animation, the
// animation's reference file (when its name is accepted) being the input
// itself; a loaded animation is then saved and loaded again. Only pictures
// of a sane size are loaded: the holders allocate what the file's header
// asks for.
#include <cstdint>
#include <cstring>

#include "base/ZykLibrary.h"
#include "base/file/EMemoryFile.h"
#include "graphics/image/UvoAnimation.h"
#include "graphics/image/UvoImage.h"
#include "media/container/OZAFile.h"

namespace {

// Opens every sub-file as a copy of the same bytes.
class SelfFolder : public EMemoryFile {
public:
    SelfFolder(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    AxoFileObject* OpenFile(const WChar*, uint32_t) override {
        auto* sub = new EMemoryFile;
        if (sub->Attach(static_cast<const void*>(data_), static_cast<uint32_t>(size_))) {
            delete sub;
            return nullptr;
        }
        return sub;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

bool SaneSize(const uint8_t* data, size_t size) {
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size))) return false;
    OZAFile oza;
    if (oza.Open(&file, OZAFile::kOpenHeader) != 0) return true;  // refused by the loads too
    const OZAImageInfo& info = oza.imageInfo;
    const int64_t height = info.height < 0 ? -static_cast<int64_t>(info.height) : info.height;
    return info.width <= 1024 && height <= 1024 && int64_t{info.width} * height <= (1 << 18);
}

int32_t Progress(UvoImage*, void* data, uint32_t done, uint32_t) {
    // Abort some decodes part of the way.
    return done > 0 && done == *static_cast<uint32_t*>(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20) || !SaneSize(data, size)) return 0;
    uint32_t stopAt = size ? data[size - 1] % 8 : 0;
    {
        SelfFolder file(data, size);
        if (file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size))) return 0;
        UvoImage image;
        image.Load(&file, stopAt ? Progress : nullptr, &stopAt);
    }
    SelfFolder file(data, size);
    if (file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size))) return 0;
    UvoAnimation animation;
    if (animation.Load(&file, nullptr, nullptr) == 0) {
        animation.SetCurrentFrame(animation.TimeToFrame(animation.totalTime / 2));
        EMemoryFile out;
        if (out.Create(1024) == 0 && animation.SaveAsOZA(&out, size % 3, 0, nullptr) == 0) {
            out.Seek(0, kAxoSeekBegin);
            UvoAnimation again;
            again.Load(&out, nullptr, nullptr);
        }
    }
    return 0;
}
