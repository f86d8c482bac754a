// Playing a Resource's sound on the shared mixer or its song on the MIDI
// output, its volume in a volume group, and the group and master volumes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "media/audio/TUKSoundStream.h"
#include "media/container/ETagInfo.h"
#include "media/container/OZAFile.h"
#include "media/midi/EMidiMusic.h"
#include "media/sound/EWaveMixingServer.h"
#include "script/bind/ZvmResource.h"
#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

// The group factors, shared by all Resources; never saved.
float g_groupVolumes[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Guards the index into g_groupVolumes. It also tells whether a Resource is in a group at all,
// since m_volumeGroup is -1 while it is not playing.
bool IsGroup(int32_t group) {
    return group >= 0 && group < 4;
}

// The volume pairs: the envelope thread writes them beside the script's
// thread.
std::mutex g_volumeLock;

// Posted by SetVolumeEnvelope to its thread, with the duration as wParam, and handled in
// ProcessMessage.
constexpr uint32_t kEnvelopeStart = plat::kWmUser + 1;
// About 15 volume steps a second; an envelope of 1000 ms is thus set in some 15 steps.
constexpr uint32_t kEnvelopePeriodMs = 66;

// The curve at t in [0, 1]: segment k of S holds t in (k/S, (k+1)/S].
void Evaluate(const float* points, uint32_t count, double t, float* left, float* right) {
    // Neighbouring cubic segments share an end point, so S segments need 3S + 1 points: 4 points
    // make one segment and 7 make two. Points left over are ignored. Callers ensure a count of at
    // least 4, as fewer would divide by zero below.
    const uint32_t segments = (count - 1) / 3;
    uint32_t k = 0;
    while (k + 1 < segments && double(k + 1) / segments < t) k++;
    // u is the place within segment k, from 0 to 1. With 7 points, t = 0.75 falls in segment 1
    // with u = 0.5, and points 3 to 6 weigh 1/8, 3/8, 3/8 and 1/8. At t = 0.5, segment 0 is kept
    // with u = 1, which gives point 3 exactly.
    const double u = (t - double(k) / segments) * segments;
    const double w[4] = {(1 - u) * (1 - u) * (1 - u), 3 * (1 - u) * (1 - u) * u,
                         3 * (1 - u) * u * u, u * u * u};
    float l = 0, r = 0;
    for (uint32_t i = 0; i < 4; i++) {
        l += static_cast<float>(w[i] * points[2 * (3 * k + i)]);
        r += static_cast<float>(w[i] * points[2 * (3 * k + i) + 1]);
    }
    *left = l;
    *right = r;
}

}  // namespace

// Reads a signed number from a tag's text. Blanks and control characters are skipped even between
// digits, so "1 2" reads as 12, and the first other character ends the number, so "-12ab" is -12.
// Without a digit the result is INT32_MIN.
int32_t ZvmResource::ReadRewindPoint(const WChar* text) {
    if (!text) return INT32_MIN;
    bool digits = false, negative = false, signed_ = false;
    uint32_t value = 0;
    for (const WChar* p = text; *p; ++p) {
        const WChar c = *p;
        if (c >= u'0' && c <= u'9') {
            // Unsigned arithmetic makes a number that is too long wrap instead of overflowing:
            // 4294967295 comes out as -1.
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

AxoError ZvmResource::Play(int32_t rewind, int32_t group) {
    // Takes the Resource off the playing list, so that it is never listed twice, and out of its
    // group. The result is ignored, since having nothing to stop is no reason not to play.
    Stop();
    bool loop = false;
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) {
        EWaveMixingServer* mixer = zvmGetSharedMixer();
        if (!mixer) return kAxoErrorGeneral;
        // The group has to be set before SetVolume, which passes a volume on to the stream only
        // while the Resource is in a group. Failing to start puts it back to -1.
        m_volumeGroup = group;
        stream->SetOutputDevice(mixer);
        SetVolume(m_volumeLeft, m_volumeRight);
        int32_t point = 0;
        OZAFile* file = stream->GetPlayer()->GetOZAFile();
        // A rewind point in the file's description turns looping on by itself, even if its text
        // holds no number.
        if (file && (file->contents & OZAFile::kFoundDescription)) {
            ETagInfo tags;
            tags.Parse(file->description.GetText());
            if (const WChar* value = tags.GetKnownValue(ETagInfo::kRewindPoint)) {
                point = ReadRewindPoint(value);
                loop = true;
            }
        }
        // The argument overrides the file: 0 or more loops from that point, -2 plays once even if
        // the file names a rewind point, and other negative values such as -1 keep what the file
        // said.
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
        // A song has no rewind point to go to, so the argument only decides whether it loops, and
        // -1 plays it once.
        loop = rewind >= 0;
        if (AxoError r = song->Play(loop)) {
            m_volumeGroup = -1;
            return r;
        }
    } else {
        return kAxoErrorGeneral;
    }
    // Reached only after playback has started, so a failed start leaves nothing on the playing
    // list.
    Register(rewind, 0, -1, loop, group);
    return kAxoSuccess;
}

// Follows the same order as Play, but the caller decides about looping and the file's description
// is not consulted. For a song, just the loop flag takes effect; start, end and rewind are merely
// recorded by Register.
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
    Register(rewind, start, end, loop, group);
    return kAxoSuccess;
}

AxoError ZvmResource::SetRewindingPortion(int32_t start, int32_t end) {
    auto* stream = CheckedCast<TUKSoundStream>(m_content);
    if (!stream) return kAxoErrorGeneral;
    const uint32_t from = start < 0 ? stream->GetRewindPoint() : static_cast<uint32_t>(start);
    return stream->SetLoop(from, end, true);
}

// Records how playback was started and puts the Resource on the list that SetTotalVolume walks.
// The runtime is initialized first if there is no list yet, and the list is checked again in case
// there still is none.
void ZvmResource::Register(int32_t rewind, int32_t start, int32_t end, bool loop, int32_t group) {
    if (!zvmGetPlayingResources()) zvmInitializeRuntime(2, nullptr);
    zvmLockObjects();
    m_rewind = rewind;
    m_startPosition = start;
    m_endPosition = end;
    m_loop = loop ? 1 : 0;
    m_volumeGroup = group;
    // The list holds a bare pointer, so the Resource must be unregistered before it is destroyed.
    // It is stored as a ZvmResource pointer because SetTotalVolume casts it back to exactly that
    // type.
    if (EPtrArray* playing = zvmGetPlayingResources()) playing->SetAt(playing->GetLength(), this);
    zvmUnlockObjects();
}

void ZvmResource::Unregister() {
    EPtrArray* playing = zvmGetPlayingResources();
    if (!playing) return;
    zvmLockObjects();
    for (uint32_t i = 0; i < playing->GetLength();) {
        // After a removal the index stays put, so the entry that moves into the gap is checked as
        // well.
        if (playing->GetAt(i) == static_cast<void*>(this)) {
            playing->RemoveAt(i);
        } else {
            i++;
        }
    }
    m_volumeGroup = -1;
    zvmUnlockObjects();
}

// Unregisters first, so that a change of the group volume no longer reaches a sound that is being
// stopped.
AxoError ZvmResource::Stop() {
    Unregister();
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) return stream->Stop();
    if (auto* song = CheckedCast<EMidiMusic>(m_content)) return song->Stop();
    return kAxoErrorGeneral;
}

// The Resource stays on the playing list while paused, so changes to its group's volume still
// reach it.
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

// Gives the pair as last set, by a script or by the envelope, without the group factor. Either
// pointer may be null.
AxoError ZvmResource::GetVolume(float* left, float* right) {
    std::lock_guard<std::mutex> lock(g_volumeLock);
    if (left) *left = m_volumeLeft;
    if (right) *right = m_volumeRight;
    return kAxoSuccess;
}

AxoError ZvmResource::SetVolume(float left, float right) {
    {
        // Held for the two assignments only, so the calls into the stream or song run without it.
        // SetTotalVolume gets here with the object lock held; taking that lock while holding this
        // one would invert the order.
        std::lock_guard<std::mutex> lock(g_volumeLock);
        m_volumeLeft = left;
        m_volumeRight = right;
    }
    // Outside a group the pair is just remembered; Play and PlayFrom apply it once they have set
    // the group.
    if (!IsGroup(m_volumeGroup)) return kAxoSuccess;
    const float factor = g_groupVolumes[m_volumeGroup];
    if (auto* stream = CheckedCast<TUKSoundStream>(m_content)) {
        stream->SetVolume(left * factor, right * factor);
    } else if (auto* song = CheckedCast<EMidiMusic>(m_content)) {
        // A song has one volume, the mean of both sides on a scale to 65535. Left 1.0, right 0.5
        // and a factor of 0.5 give 24575.6, rounded to 24576.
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

// The master volume is the mean of the mixer's two channels scaled to 1.0. A missing mixer, a
// failed query or an unknown group reads as full volume.
float ZvmResource::GetTotalVolume(int32_t group) {
    if (group == kMasterGroup) {
        EWaveMixingServer* mixer = zvmGetSharedMixer();
        uint32_t both[2] = {65535u, 65535u};
        if (!mixer || mixer->GetVolume(both) != kAxoSuccess) return 1.0f;
        return static_cast<float>((double(both[0]) + double(both[1])) / 131070.0);
    }
    if (IsGroup(group)) return g_groupVolumes[group];
    return 1.0f;
}

AxoError ZvmResource::SetTotalVolume(int32_t group, float volume) {
    if (group == kMasterGroup) {
        EWaveMixingServer* mixer = zvmGetSharedMixer();
        if (!mixer) return kAxoErrorGeneral;
        const double scaled = double(volume * 65535.0f);
        // Clamps before the conversion, because a value out of range has no defined result as
        // uint32_t. 0.5 gives 32767.5, which rounds to 32768.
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
                // Setting a Resource's own pair again makes SetVolume multiply it by the new
                // factor; the pair itself does not change.
                resource->SetVolume(resource->m_volumeLeft, resource->m_volumeRight);
            }
        }
        zvmUnlockObjects();
    }
    return kAxoSuccess;
}

// ---------------------------------------------------------------------------
// The volume envelope

AxoError ZvmResource::SetVolumeEnvelope(const float* points, uint32_t count, uint32_t duration) {
    if (!CheckedCast<EWaveSound>(m_content) && !CheckedCast<EMidiMusic>(m_content)) {
        return kAxoErrorGeneral;
    }
    // The old thread has to end before its points are deleted below, as it reads them without a
    // lock. This also happens when the new points are then refused.
    CancelVolumeEnvelope();
    if (!points || count < 4) return kAxoErrorGeneral;
    if (duration == 0) return SetVolume(points[6], points[7]);
    delete[] m_envelopePoints;
    m_envelopePoints = new float[size_t(count) * 2];
    std::memcpy(m_envelopePoints, points, size_t(count) * 2 * sizeof(float));
    m_envelopeCount = count;
    // Lets this thread wait until the new one can receive messages; Run sets it.
    m_startEvent = plat::CreateEvent(true, false);
    if (!m_startEvent) return kAxoErrorGeneral;
    // Pending from here: whoever waits for the end does not see it before
    // the start.
    m_envelopePending = true;
    if (Create(0, 0) != kAxoSuccess) {
        m_envelopePending = false;
        plat::CloseHandle(m_startEvent);
        m_startEvent = nullptr;
        CloseHandles();
        return kAxoErrorGeneral;
    }
    // A message posted to a thread that has no message queue yet is lost, and the envelope would
    // never start. Run therefore creates its queue before it sets the event.
    plat::WaitForSingleObject(m_startEvent, plat::kInfinite);
    plat::CloseHandle(m_startEvent);
    m_startEvent = nullptr;
    plat::PostThreadMessage(GetThreadId(), kEnvelopeStart, duration, 0);
    return kAxoSuccess;
}

// Must not be called on the envelope thread, which would wait for itself, nor with g_volumeLock
// held, which that thread needs to finish a step. A thread that ended on its own still has its
// handle, so this call also cleans up after a completed envelope.
AxoError ZvmResource::CancelVolumeEnvelope() {
    if (!GetThreadHandle()) return kAxoSuccess;
    plat::PostThreadMessage(GetThreadId(), plat::kWmQuit, 0, 0);
    // The thread uses this object: it must have ended before anything of
    // it goes.
    plat::WaitForSingleObject(GetThreadHandle(), plat::kInfinite);
    CloseHandles();
    m_envelopePending = false;
    return kAxoSuccess;
}

uint32_t ZvmResource::Run() {
    plat::Msg message{};
    // Peeking makes the system create this thread's message queue, which has to exist before the
    // event is set.
    plat::PeekMessage(&message, nullptr, 0, 0, plat::kPmNoRemove);
    // With no window given, the timer's messages arrive in this thread's queue and reach
    // ProcessMessage, each one moving the volume a step along the curve.
    const uintptr_t timer = plat::SetTimer(nullptr, 0, kEnvelopePeriodMs, nullptr);
    if (m_startEvent) plat::SetEvent(m_startEvent);
    EZykThread::Run();
    if (timer) plat::KillTimer(nullptr, timer);
    m_envelopePending = false;
    return 0;
}

void ZvmResource::ProcessMessage(plat::Msg* message) {
    // Messages for a window are none of the envelope's; its start and timer messages carry no
    // window.
    if (message->window) {
        EZykThread::ProcessMessage(message);
        return;
    }
    if (message->message == kEnvelopeStart) {
        // Progress runs to 0x10000 over the duration in wParam. The code then goes on to the
        // evaluation, so the first volume is set without waiting for a timer tick.
        StartProgress(static_cast<int32_t>(message->wParam), 0x10000);
    }
    if (!m_envelopePending || !m_envelopePoints || m_envelopeCount < 4) return;
    const uint32_t progress = GetProgress();
    float left = 0, right = 0;
    // A progress of 0x8000 is t = 0.5, the middle of the curve.
    Evaluate(m_envelopePoints, m_envelopeCount, progress / 65536.0, &left, &right);
    SetVolume(left, right);
    // The volume for the full progress has been set by now, so the curve's end is reached before
    // the thread asks itself to quit.
    if (progress >= 0x10000) plat::PostThreadMessage(GetThreadId(), plat::kWmQuit, 0, 0);
}

// Skips to the end of a pending envelope. The flag is tested first because cancelling clears it,
// and the thread has to be gone before the final volume is set, or a late step could overwrite it.
void ZvmResource::ApplyEnvelopeEnd() {
    if (!m_envelopePending) return;
    CancelVolumeEnvelope();
    if (!m_envelopePoints || m_envelopeCount < 4) return;
    // The end of the last whole segment: 9 points make 2 segments, so the curve ends at point 6,
    // held in values 12 and 13, and points 7 and 8 do not count.
    const uint32_t last = 3 * ((m_envelopeCount - 1) / 3);
    SetVolume(m_envelopePoints[2 * last], m_envelopePoints[2 * last + 1]);
}
