// Playing a Resource's sound on the shared mixer or its song on the MIDI
// output, its volume in a volume group, and the group and master volumes.
#include <cmath>
#include <cstdint>

#include "media/audio/TUKSoundStream.h"
#include "media/container/ETagInfo.h"
#include "media/container/OZAFile.h"
#include "media/midi/EMidiMusic.h"
#include "media/sound/EWaveMixingServer.h"
#include "script/bind/ZvmResource.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

// The group factors, shared by all Resources; never saved.
float g_groupVolumes[4] = {1.0f, 1.0f, 1.0f, 1.0f};

bool IsGroup(int32_t group) {
    return group >= 0 && group < 4;
}

}  // namespace

int32_t ZvmResource::ReadRewindPoint(const WChar* text) {
    if (!text) return INT32_MIN;
    bool digits = false, negative = false, signed_ = false;
    uint32_t value = 0;
    for (const WChar* p = text; *p; ++p) {
        const WChar c = *p;
        if (c >= u'0' && c <= u'9') {
            value = value * 10u + uint32_t(c - u'0');
            digits = true;
        } else if ((c == u'+' || c == u'-') && !digits && !signed_) {
            negative = c == u'-';
            signed_ = true;
        } else if (c > 0x20) {
            break;
        }
    }
    if (!digits) return INT32_MIN;
    return static_cast<int32_t>(negative ? 0u - value : value);
}

AxoError ZvmResource::Play(bool, int32_t rewind, int32_t group) {
    Stop();
    bool loop = false;
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) {
        EWaveMixingServer* mixer = zvmGetSharedMixer();
        if (!mixer) return kAxoErrorGeneral;
        m_volumeGroup = group;
        stream->SetOutputDevice(mixer);
        SetVolume(m_volumeLeft, m_volumeRight);
        int32_t point = 0;
        OZAFile* file = stream->GetPlayer()->GetOZAFile();
        if (file && (file->contents & OZAFile::kFoundDescription)) {
            ETagInfo tags;
            tags.Parse(file->description.GetText());
            if (const WChar* value = tags.GetKnownValue(ETagInfo::kRewindPoint)) {
                point = ReadRewindPoint(value);
                loop = true;
            }
        }
        if (rewind >= 0) {
            point = rewind;
            loop = true;
        } else if (rewind == -2) {
            loop = false;
        }
        if (AxoError r = stream->PlayStreamed(0, -1, loop, point)) {
            m_volumeGroup = -1;
            return r;
        }
    } else if (auto* song = CheckedCast<EMidiMusic>(m_content)) {
        m_volumeGroup = group;
        SetVolume(m_volumeLeft, m_volumeRight);
        loop = rewind >= 0;
        if (AxoError r = song->Play(loop)) {
            m_volumeGroup = -1;
            return r;
        }
    } else {
        return kAxoErrorGeneral;
    }
    if (!zvmGetPlayingResources()) zvmInitializeRuntime(2, nullptr);
    zvmLockObjects();
    m_rewind = rewind;
    m_startPosition = 0;
    m_endPosition = -1;
    m_loop = loop ? 1 : 0;
    m_volumeGroup = group;
    if (EPtrArray* playing = zvmGetPlayingResources()) playing->SetAt(playing->GetLength(), this);
    zvmUnlockObjects();
    return kAxoSuccess;
}

AxoError ZvmResource::PlayFrom(int32_t start, int32_t end, bool loop, int32_t rewind,
                               int32_t group) {
    Stop();
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) {
        EWaveMixingServer* mixer = zvmGetSharedMixer();
        if (!mixer) return kAxoErrorGeneral;
        m_volumeGroup = group;
        stream->SetOutputDevice(mixer);
        SetVolume(m_volumeLeft, m_volumeRight);
        if (AxoError r = stream->PlayStreamed(static_cast<uint32_t>(start), end, loop, rewind)) {
            m_volumeGroup = -1;
            return r;
        }
    } else if (auto* song = CheckedCast<EMidiMusic>(m_content)) {
        m_volumeGroup = group;
        SetVolume(m_volumeLeft, m_volumeRight);
        if (AxoError r = song->Play(loop)) {
            m_volumeGroup = -1;
            return r;
        }
    } else {
        return kAxoErrorGeneral;
    }
    if (!zvmGetPlayingResources()) zvmInitializeRuntime(2, nullptr);
    zvmLockObjects();
    m_rewind = rewind;
    m_startPosition = start;
    m_endPosition = end;
    m_loop = loop ? 1 : 0;
    m_volumeGroup = group;
    if (EPtrArray* playing = zvmGetPlayingResources()) playing->SetAt(playing->GetLength(), this);
    zvmUnlockObjects();
    return kAxoSuccess;
}

AxoError ZvmResource::SetRewindingPortion(int32_t start, int32_t end) {
    auto* stream = CheckedCast<TUKSoundStream>(m_content);
    if (!stream) return kAxoErrorGeneral;
    const uint32_t from = start < 0 ? stream->GetRewindPoint() : static_cast<uint32_t>(start);
    return stream->SetLoop(from, end, true);
}

AxoError ZvmResource::Stop() {
    if (EPtrArray* playing = zvmGetPlayingResources()) {
        zvmLockObjects();
        for (uint32_t i = 0; i < playing->GetLength();) {
            if (playing->GetAt(i) == static_cast<void*>(this)) {
                playing->RemoveAt(i);
            } else {
                i++;
            }
        }
        m_volumeGroup = -1;
        zvmUnlockObjects();
    }
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) return stream->Stop();
    if (auto* song = CheckedCast<EMidiMusic>(m_content)) return song->Stop();
    return kAxoErrorGeneral;
}

AxoError ZvmResource::Pause() {
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) return stream->Pause();
    if (auto* song = CheckedCast<EMidiMusic>(m_content)) return song->Pause();
    return kAxoErrorGeneral;
}

AxoError ZvmResource::Restart() {
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) return stream->Restart();
    if (auto* song = CheckedCast<EMidiMusic>(m_content)) return song->Restart();
    return kAxoErrorGeneral;
}

AxoError ZvmResource::SetVolume(float left, float right) {
    m_volumeLeft = left;
    m_volumeRight = right;
    if (!IsGroup(m_volumeGroup)) return kAxoSuccess;
    const float factor = g_groupVolumes[m_volumeGroup];
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) {
        stream->SetVolume(left * factor, right * factor);
    } else if (auto* song = CheckedCast<EMidiMusic>(m_content)) {
        const double v = (double(left) + double(right)) * factor * 0.5 * 65535.0;
        song->SetVolume(static_cast<uint32_t>(std::lround(v < 0 ? 0 : v)));
    }
    return kAxoSuccess;
}

bool ZvmResource::IsPlaying() {
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) return stream->IsPlaying();
    // A song that has not ended yet keeps its wait from ending.
    if (auto* song = CheckedCast<EMidiMusic>(m_content)) return song->WaitForEnd(0) == 4;
    return false;
}

float ZvmResource::GetTotalVolume(int32_t group) {
    if (IsGroup(group)) return g_groupVolumes[group];
    return 1.0f;
}

AxoError ZvmResource::SetTotalVolume(int32_t group, float volume) {
    if (group == kMasterGroup) {
        EWaveMixingServer* mixer = zvmGetSharedMixer();
        if (!mixer) return kAxoErrorGeneral;
        const double scaled = double(volume * 65535.0f);
        const uint32_t v = scaled <= 0 ? 0u : scaled >= 65535 ? 65535u : uint32_t(scaled + 0.5);
        const uint32_t both[2] = {v, v};
        return mixer->SetVolume(both);
    }
    if (!IsGroup(group)) return kAxoErrorGeneral;
    g_groupVolumes[group] = volume;
    if (EPtrArray* playing = zvmGetPlayingResources()) {
        zvmLockObjects();
        for (uint32_t i = 0; i < playing->GetLength(); i++) {
            auto* resource = static_cast<ZvmResource*>(playing->GetAt(i));
            if (resource && resource->m_volumeGroup == group) {
                resource->SetVolume(resource->m_volumeLeft, resource->m_volumeRight);
            }
        }
        zvmUnlockObjects();
    }
    return kAxoSuccess;
}
