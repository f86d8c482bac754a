// The sound object of a Resource's sound load.
#pragma once

#include "media/audio/TUKSoundStream.h"
#include "script/bind/ZvmResource.h"

// A sound stream that owns the duplicate file it streams from (null when it
// does not stream).
class ZvmResource::ESoundResource : public TUKSoundStream {
public:
    static constexpr char kClassName[] = "ZvmResource::ESoundResource";
    static const char* StaticClassName() { return kClassName; }
    const char* GetClassName() const override { return kClassName; }
    bool IsKindOf(const char* name) const override {
        return CompareClassName(name, kClassName) == 0 || TUKSoundStream::IsKindOf(name);
    }
    void* DynamicCast(const char* name) override {
        if (CompareClassName(name, kClassName) == 0) return this;
        return TUKSoundStream::DynamicCast(name);
    }

    ESoundResource() = default;
    ~ESoundResource() override;

    // Takes the file (deleted with the sound).
    void SetOwnedFile(AxoFileObject* file) { m_file = file; }
    AxoFileObject* GetOwnedFile() const { return m_file; }

private:
    AxoFileObject* m_file = nullptr;
};
