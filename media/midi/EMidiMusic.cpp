/*
 * Turns a standard MIDI file into blocks of stream records and plays them through a MIDI stream
 * device. Reading merges the tracks by time, collects the events of one tick, sorts them and
 * writes them as 12-byte records into m_blocks. Playback queues one block at a time through the
 * single m_header, and the stream's done callback queues the next until the list ends, or goes
 * back to m_loopBlock when looping. The caller's thread and the stream's thread share this state
 * under m_lock, and m_doneEvent tells Stop and WaitForEnd that playback is over. A file must be
 * read before Play, and reading again stops and closes the stream first.
 */
#include "media/midi/EMidiMusic.h"

#include <cstring>
#include <vector>

#include "base/file/AxoFileObject.h"
#include "platform/CodePage.h"
#include "platform/Debug.h"
#include "platform/Time.h"

using namespace plat;

#define TEXT_READ_FAILED AXO_ERROR_TEXT("MIDI ファイルの読み込みに失敗しました。")
#define TEXT_OPEN_FAILED AXO_ERROR_TEXT("MIDI ストリームデバイスを開けませんでした。")
#define TEXT_NO_DATA AXO_ERROR_TEXT("MIDI データがありません。")
#define TEXT_PREPARE_FAILED AXO_ERROR_TEXT("midiOutPrepareHeader 関数が失敗しました。")
#define TEXT_OUT_FAILED AXO_ERROR_TEXT("MIDI ストリームの出力に失敗しました。")
#define TEXT_NOT_PLAYING AXO_ERROR_TEXT("MIDI ストリームは再生されていません。")
#define TEXT_VOLUME_FAILED AXO_ERROR_TEXT("チャネルボリュームの設定に失敗しました。")

namespace {

constexpr uint32_t kTempoEvent = 0x41000000u;   // tempo, with callback
constexpr uint32_t kVolumeEvent = 0x42000000u;  // no-op, with callback: sent scaled

// Numbers in the MIDI file have their high byte first; the records built for the stream have their
// low byte first and are read back with Le32.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Why a track's reading stopped.
enum class TrackRead { kOk, kEnded, kBad };

// One track's data and where its reading stands.
struct MidiTrackCursor {
    std::vector<uint8_t> data;
    // Ticks from the merge's current position to this track's next event, not from the track's
    // start.
    uint32_t delta = 0;
    // The last channel status byte, which later events may leave out. 0 means none has been seen
    // yet.
    uint32_t runningStatus = 0;
    size_t read = 0;
    bool ended = false;

    // Cannot wrap below zero: readers check the space that remains before they advance the
    // position.
    size_t Left() const { return data.size() - read; }
    // A variable-length number: kEnded when the track ends inside it,
    // kBad when it runs past four bytes (the file format's limit).
    TrackRead ReadNumber(uint32_t* value) {
        // Seven bits a byte, highest first, with the top bit meaning that more follow: 0x81 0x48
        // gives 1 x 128 + 72 = 200. The output is written only on kOk.
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
            if (read >= data.size()) return TrackRead::kEnded;
            const uint8_t b = data[read++];
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) {
                *value = v;
                return TrackRead::kOk;
            }
        }
        return TrackRead::kBad;
    }
};


}  // namespace

// The event word is the third word of a stream record: the type and flags in the high byte, the
// message, tempo or parameter length in the low 24 bits.
struct EMidiMusic::PendingEvent {
    uint32_t event;
    std::vector<uint8_t> params;  // long events only
};
struct EMidiMusic::PendingList {
    std::vector<PendingEvent> events;
};

EMidiMusic::EMidiMusic()
    : m_stream(nullptr),
      m_deviceId(0),
      m_playing(0),
      m_paused(0),
      m_loop(0),
      m_timeDivision(0),
      m_tempo(0),
      m_masterVolume(65535),
      m_currentBlock(0),
      m_loopBlock(0) {
    memset(&m_header, 0, sizeof m_header);
    for (int i = 0; i < 16; i++) {
        m_channelVolume[i] = 100;
        // No real value reaches this, since scaled volumes stay within 0 to 127, so the first
        // volume computed for a channel is always sent.
        m_sentVolume[i] = 0xFFFFFFFFu;
    }
    // Starts out set, so waiting before anything has played returns at once.
    m_doneEvent = CreateEvent(true, true);
}

EMidiMusic::~EMidiMusic() {
    Delete();
    CloseHandle(m_doneEvent);
}

// The device is closed before the blocks go, because a queued header points straight into a
// block's buffer.
void EMidiMusic::Delete() {
    CloseDevice();
    CriticalSectionGuard guard(m_lock);
    m_blocks.DeleteAll();
    m_loopBlock = 0;
}

// Leaves either a complete list of blocks or none: a failure halfway drops those already stored,
// and Play then reports that there is no data.
AxoError EMidiMusic::ReadMidiFile(AxoFileObject* file) {
    Delete();
    m_loop = 0;
    const AxoError result = ReadTracks(file);
    if (result != 0) {
        CriticalSectionGuard guard(m_lock);
        m_blocks.DeleteAll();
        m_loop = 0;
        m_loopBlock = 0;
    }
    return result;
}

AxoError EMidiMusic::ReadTracks(AxoFileObject* file) {
    if (!file) return TEXT_READ_FAILED;
    uint8_t b[8];
    if (file->Read(b, 4) != 4) {
        OutputDebugText(PLAT_SJIS("MIDI ファイルの読み込みに失敗しました。\n"));
        return TEXT_READ_FAILED;
    }
    if (memcmp(b, "MThd", 4) != 0) {
        // A header after a 128-byte leading block.
        file->Seek(124, kAxoSeekCurrent);
        if (file->Read(b, 4) != 4 || memcmp(b, "MThd", 4) != 0) {
            OutputDebugText(PLAT_SJIS("MIDI ファイルの読み込みに失敗しました。\n"));
            return TEXT_READ_FAILED;
        }
    }
    if (file->Read(b, 4) != 4 || Be32(b) != 6) return TEXT_READ_FAILED;
    if (file->Read(b, 6) != 6) return TEXT_READ_FAILED;
    const uint32_t format = uint32_t(b[0]) << 8 | b[1];
    uint32_t trackCount = uint32_t(b[2]) << 8 | b[3];
    m_timeDivision = uint32_t(b[4]) << 8 | b[5];
    // Format 0 holds a single track, whatever the count in the header says.
    if ((format & 0xFF) == 0) trackCount = 1;

    // Every track needs at least its 8-byte chunk header: a count the file
    // cannot hold fails before anything is allocated.
    const uint32_t length = file->GetLength();
    const uint32_t position = file->GetPosition();
    const uint32_t remaining = length > position ? length - position : 0;
    if (trackCount == 0 || uint64_t(trackCount) * 8 > remaining) return TEXT_READ_FAILED;

    std::vector<MidiTrackCursor> tracks(trackCount);
    for (MidiTrackCursor& t : tracks) {
        if (file->Read(b, 8) != 8 || memcmp(b, "MTrk", 4) != 0) return TEXT_READ_FAILED;
        const uint32_t size = Be32(b + 4);
        const uint32_t at = file->GetPosition();
        // The first test keeps the subtraction from wrapping. Together they reject a chunk longer
        // than the rest of the file before memory is taken for it.
        if (at > length || size > length - at) return TEXT_READ_FAILED;
        t.data.resize(size);
        if (size && file->Read(t.data.data(), size) != size) return TEXT_READ_FAILED;
        const TrackRead first = t.ReadNumber(&t.delta);
        if (first == TrackRead::kBad) return TEXT_READ_FAILED;
        if (first == TrackRead::kEnded) t.ended = true;  // an empty track
    }

    uint32_t ended = 0;
    for (const MidiTrackCursor& t : tracks) ended += t.ended ? 1 : 0;
    // Owned here until it is handed to m_blocks, when a new buffer takes its place. The one left
    // at the end is either stored or deleted.
    EStreamBuffer* out = new EStreamBuffer();
    PendingList pending;
    uint32_t pendingDelta = 0;
    AxoError failure = 0;

    // Reads one event of the track into the pending list.
    auto readEvent = [&](MidiTrackCursor& t) -> TrackRead {
        if (t.Left() == 0) return TrackRead::kEnded;
        const uint8_t status = t.data[t.read];
        if (status == 0xFF) {
            // Meta events. Their lengths are variable-length numbers.
            if (t.Left() < 2) return TrackRead::kEnded;
            const uint8_t type = t.data[t.read + 1];
            t.read += 2;
            uint32_t n;
            // Also steps over the length bytes, so the read position is at the event's content
            // when the type is looked at.
            const TrackRead r = t.ReadNumber(&n);
            if (r != TrackRead::kOk) return r;
            if (n > t.Left()) return TrackRead::kEnded;
            // End of track. The caller marks the track as ended and reads nothing more from it.
            if (type == 0x2F) return TrackRead::kEnded;
            if (type == 0x51 && n >= 3) {
                const uint32_t tempo = uint32_t(t.data[t.read]) << 16 |
                                       uint32_t(t.data[t.read + 1]) << 8 | t.data[t.read + 2];
                // The three bytes become the low 24 bits: 07 A1 20, or 500000 microseconds a
                // quarter note, gives 0x4107A120.
                pending.events.push_back({kTempoEvent | tempo, {}});
            }
            t.read += n;
            return TrackRead::kOk;
        }
        if (status == 0xF0 || status == 0xF7) {
            // System exclusive, its length a variable-length number.
            t.read++;
            uint32_t n;
            const TrackRead r = t.ReadNumber(&n);
            if (r != TrackRead::kOk) return r;
            if (n > t.Left()) return TrackRead::kEnded;
            const uint8_t* p = t.data.data() + t.read;
            if (n == 0 || (n == 1 && p[0] == 0xF7)) {
                // The loop mark: what comes before it plays once.
                t.read += n;
                // Only the first mark counts. While reading, m_loop just records that one was
                // seen; Play later overwrites it with the decision whether to repeat.
                if (!m_loop) {
                    // Closes the current block so that the repeated part starts on a block
                    // boundary, as playback can only jump to whole blocks. Events of the mark's
                    // own tick are still pending, so they land in the new block.
                    if (out->GetLength() > 0) {
                        m_blocks.SetAt(m_blocks.GetLength(), out);
                        out = new EStreamBuffer();
                    }
                    m_loop = 1;
                    m_loopBlock = m_blocks.GetLength();
                }
                return TrackRead::kOk;
            }
            PendingEvent e;
            // The file leaves the leading 0xF0 out of the counted length, but the device needs it.
            // F0 05 7E 7F 09 01 F7 thus gives six parameter bytes. After a 0xF7 status the bytes
            // are sent as they stand.
            if (status == 0xF0) e.params.push_back(0xF0);
            e.params.insert(e.params.end(), p, p + n);
            e.event = kMevtFLong | uint32_t(e.params.size());
            pending.events.push_back(std::move(e));
            t.read += n;
            return TrackRead::kOk;
        }
        if (status > 0xF0) {
            t.read++;
            pending.events.push_back({status, {}});
            return TrackRead::kOk;
        }
        uint32_t s = status;
        if (status < 0x80) {
            // Running status; a data byte before any status is a broken track.
            if (t.runningStatus == 0) return TrackRead::kBad;
            // The byte just looked at is the first data byte here, so the position does not move
            // past it.
            s = t.runningStatus;
        } else {
            t.read++;
            t.runningStatus = s;
        }
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
        // messages two.
        const uint32_t dataBytes = (s >= 0xC0 && s <= 0xDF) ? 1 : 2;
        if (t.Left() < dataBytes) return TrackRead::kEnded;
        const uint32_t d1 = t.data[t.read];
        const uint32_t d2 = dataBytes == 2 ? t.data[t.read + 1] : 0;
        t.read += dataBytes;
        const uint32_t message = s | d1 << 8 | d2 << 16;
        // Controller 7 is channel volume. It is not sent as it stands but marked as a no-op with
        // callback, so that the callback can scale it by the master volume. Volume 100 on channel
        // 0 is 0x6407B0 and is stored as 0x426407B0.
        const bool volume = (s & 0xF0) == 0xB0 && d1 == 7;
        pending.events.push_back({volume ? (kVolumeEvent | message) : message, {}});
        return TrackRead::kOk;
    };

    // Merges the tracks: each round takes the track whose next event comes soonest, and the
    // earlier track on a tie. At least one track is still open here, so chosen is not null.
    while (ended < trackCount && failure == 0) {
        MidiTrackCursor* chosen = nullptr;
        for (MidiTrackCursor& t : tracks) {
            if (!t.ended && (!chosen || t.delta < chosen->delta)) chosen = &t;
        }
        const uint32_t d = chosen->delta;
        if (d != 0) {
            // Keeps the remaining deltas relative to the new position: with tracks at 10 and 25, d
            // is 10 and they become 0 and 15.
            for (MidiTrackCursor& t : tracks) {
                if (!t.ended) t.delta -= d;
            }
            failure = FlushEvents(&out, pending, pendingDelta);
            pendingDelta = d;
        }
        // Takes all events of this track that fall on the same tick. Other tracks due now have a
        // delta of 0 and are chosen in the next rounds, adding to the same pending list.
        for (;;) {
            TrackRead r = readEvent(*chosen);
            uint32_t next = 0;
            if (r == TrackRead::kOk) r = chosen->ReadNumber(&next);
            if (r == TrackRead::kBad) {
                failure = TEXT_READ_FAILED;
                break;
            }
            if (r == TrackRead::kEnded) {
                // An end-of-track event, or the data ran out.
                chosen->ended = true;
                ended++;
                break;
            }
            chosen->delta = next;
            if (next != 0) break;
        }
    }
    // The last tick has no later one to trigger its writing.
    if (failure == 0) failure = FlushEvents(&out, pending, pendingDelta);
    if (failure == 0 && out->GetLength() > 0) {
        m_blocks.SetAt(m_blocks.GetLength(), out);
    } else {
        delete out;
    }
    return failure;
}

// Writes the events of one tick in four passes: GM System On, then bank and program changes, then
// the other messages, then tempo and volume events. A reset or an instrument change thus comes
// before the notes that depend on it. Within a pass the file's order is kept. The list is empty
// afterwards, and the stream pointer may have been replaced by a new buffer.
AxoError EMidiMusic::FlushEvents(EStreamBuffer** stream, PendingList& pending, uint32_t delta) {
    std::vector<PendingEvent>& list = pending.events;
    std::vector<bool> taken(list.size(), false);
    bool first = true;
    auto isGmOn = [](const PendingEvent& e) {
        const std::vector<uint8_t>& p = e.params;
        return (e.event & kMevtFLong) && p.size() == 6 && p[0] == 0xF0 && p[1] == 0x7E &&
               p[3] == 0x09 && p[4] == 0x01 && p[5] == 0xF7;
    };
    auto isProgramOrBank = [](const PendingEvent& e) {
        // A set high byte means a long, tempo or volume event, whose low bits are no plain channel
        // message.
        if (e.event & 0xFF000000u) return false;
        const uint32_t s = e.event & 0xF0;
        const uint32_t c = (e.event >> 8) & 0xFF;
        return s == 0xC0 || (s == 0xB0 && (c == 0 || c == 32));
    };
    auto isMessage = [](const PendingEvent& e) {
        return (e.event & kMevtFLong) || !(e.event & 0xFF000000u);
    };
    auto any = [](const PendingEvent&) { return true; };
    auto pass = [&](auto select) -> bool {
        for (size_t i = 0; i < list.size(); i++) {
            // The later selections also match what earlier passes wrote; the flag keeps each event
            // from being written twice.
            if (taken[i] || !select(list[i])) continue;
            taken[i] = true;
            uint8_t rec[12];
            // Delta, stream id and event. Only the first record of the tick carries the time; the
            // rest follow with 0, so they play together.
            const uint32_t words[3] = {first ? delta : 0, 0, list[i].event};
            for (int w = 0; w < 3; w++) {
                for (int k = 0; k < 4; k++) rec[w * 4 + k] = uint8_t(words[w] >> (8 * k));
            }
            first = false;
            EStreamBuffer* out = *stream;
            if (out->Write(rec, 12) != 12) return false;
            if (!list[i].params.empty()) {
                const uint32_t n = uint32_t(list[i].params.size());
                const uint8_t pad[3] = {0, 0, 0};
                if (out->Write(list[i].params.data(), n) != n) return false;
                // Records stay on 4-byte boundaries: six parameter bytes get two of padding,
                // making 20 bytes with the header. LoopPartTakesTime must step by the same
                // rounding.
                if ((n & 3) && out->Write(pad, 4 - (n & 3)) != 4 - (n & 3)) return false;
            }
            // Checked after a whole record, so no record is split between blocks, though a block
            // may run over the limit by part of its last one.
            if (out->GetLength() >= kMidiBlockLimit) {
                m_blocks.SetAt(m_blocks.GetLength(), out);
                *stream = new EStreamBuffer();
            }
        }
        return true;
    };
    const bool ok = pass(isGmOn) && pass(isProgramOrBank) && pass(isMessage) && pass(any);
    list.clear();
    return ok ? 0 : TEXT_READ_FAILED;
}

AxoError EMidiMusic::OpenDevice() {
    if (m_stream) return 0;
    CriticalSectionGuard guard(m_lock);
    m_deviceId = kMidiMapper;
    // The stream keeps this object's address for its callbacks, so the object must stay in place
    // until the stream is closed; the destructor sees to that through Delete.
    if (MidiStreamOpen(&m_stream, &m_deviceId, 1, StreamCallback, uintptr_t(this),
                       kMidiCallbackFunction) != kMidiErrNoError) {
        m_stream = nullptr;
        return TEXT_OPEN_FAILED;
    }
    MidiStreamRestart(m_stream);
    return 0;
}

AxoError EMidiMusic::CloseDevice() {
    Stop();
    MidiStreamHandle stream;
    {
        CriticalSectionGuard guard(m_lock);
        stream = m_stream;
        // Cleared under the lock before the close, so a callback that still arrives sees no
        // stream, sets the done event and queues nothing.
        m_stream = nullptr;
    }
    // Closed outside the lock: the close waits for the stream's thread,
    // which may be waiting for the lock in a callback.
    if (stream) MidiStreamClose(stream);
    return 0;
}

// Called from the callback with the lock held, after the finished header has been unprepared. The
// header is reused and points into the block itself, so only one block can be queued at a time and
// the block must stay unchanged until it is done.
bool EMidiMusic::OutputCurrentBlock() {
    memset(&m_header, 0, sizeof m_header);
    EStreamBuffer* block = m_blocks.GetAt(m_currentBlock);
    uint32_t count = 0;
    uint8_t* data = block ? block->GetBuffer(0, &count) : nullptr;
    m_header.data = data;
    m_header.bufferLength = count;
    m_header.bytesRecorded = count;
    if (MidiOutPrepareHeader(m_stream, &m_header) != kMidiErrNoError) return false;
    return MidiStreamOut(m_stream, &m_header) == kMidiErrNoError;
}

// Starts from the first block, opening the device if needed or stopping what is playing. m_playing
// is set only after the output succeeded, so a failure leaves the object stopped and the done
// event set.
AxoError EMidiMusic::Play(bool loop) {
    if (m_blocks.GetLength() == 0) return TEXT_NO_DATA;
    AxoError e = m_stream ? Stop() : OpenDevice();
    if (e != 0) return e;
    // The time division can only be set while the stream is not running.
    MidiStreamPause(m_stream);
    // Held to the end: a callback for the block queued below has to wait until the event is reset
    // and m_playing is set, so it cannot take the new playback for a stopped one.
    CriticalSectionGuard guard(m_lock);
    for (int i = 0; i < 16; i++) {
        m_channelVolume[i] = 100;
        m_sentVolume[i] = 0xFFFFFFFFu;
    }
    MidiStreamProperty(m_stream, &m_timeDivision, kMidiPropSet | kMidiPropTimeDiv);
    MidiStreamProperty(m_stream, &m_tempo, kMidiPropGet | kMidiPropTempo);
    m_currentBlock = 0;
    memset(&m_header, 0, sizeof m_header);
    uint32_t count = 0;
    m_header.data = m_blocks.GetAt(0)->GetBuffer(0, &count);
    m_header.bufferLength = count;
    m_header.bytesRecorded = count;
    if (MidiOutPrepareHeader(m_stream, &m_header) != kMidiErrNoError) return TEXT_PREPARE_FAILED;
    // A repeated part without any time between its events would spin the
    // stream's thread without end: it plays once.
    m_loop = loop && LoopPartTakesTime() ? 1 : 0;
    MidiStreamRestart(m_stream);
    if (MidiStreamOut(m_stream, &m_header) != kMidiErrNoError) {
        MidiOutUnprepareHeader(m_stream, &m_header);
        return TEXT_OUT_FAILED;
    }
    ResetEvent(m_doneEvent);
    m_paused = 0;
    m_playing = 1;
    return 0;
}

// Walks the records from m_loopBlock on, looking for one with a delta that is not 0. When the loop
// mark was the last thing in the file, no block lies there, the answer is false and the music
// plays once.
bool EMidiMusic::LoopPartTakesTime() {
    for (uint32_t i = m_loopBlock; i < m_blocks.GetLength(); i++) {
        uint32_t n = 0;
        const uint8_t* p = m_blocks.GetAt(i)->GetBuffer(0, &n);
        for (uint32_t at = 0; at + 12 <= n;) {
            if (Le32(p + at) != 0) return true;
            const uint32_t event = Le32(p + at + 8);
            at += 12;
            // Skips the parameters with their padding: a length of 6 moves on by 8.
            if (event & kMevtFLong) at += ((event & 0xFFFFFF) + 3) & ~3u;
        }
    }
    return false;
}

void EMidiMusic::StreamCallback(MidiStreamHandle, uint32_t message, uintptr_t instance,
                                uintptr_t param1, uintptr_t) {
    reinterpret_cast<EMidiMusic*>(instance)->OnStreamCallback(message, param1);
}

// Runs for the stream's events. The lock must allow the same thread to enter twice, since
// SetChannelVolume takes it again from here.
void EMidiMusic::OnStreamCallback(uint32_t message, uintptr_t parameter) {
    CriticalSectionGuard guard(m_lock);
    MidiHeader* header = reinterpret_cast<MidiHeader*>(parameter);
    if (message == kMomDone || message == 0x3D6) {
        // Has to come before OutputCurrentBlock, which clears and prepares this same header again.
        if (m_stream) MidiOutUnprepareHeader(m_stream, header);
        // Stop clears m_playing before it stops the stream, so the block handed back ends here
        // instead of queuing the next.
        if (!m_playing || !m_stream) {
            SetEvent(m_doneEvent);
            return;
        }
        m_currentBlock++;
        if (m_currentBlock >= m_blocks.GetLength()) {
            if (!m_loop) {
                m_playing = 0;
                SetEvent(m_doneEvent);
                return;
            }
            // Blocks before the loop mark are not repeated; without a mark this is block 0.
            m_currentBlock = m_loopBlock;
        }
        // The failures here go unreported, but playback has then ended: the
        // done event is set so that Stop and WaitForEnd do not hang.
        if (!OutputCurrentBlock()) {
            m_playing = 0;
            SetEvent(m_doneEvent);
        }
        return;
    }
    if (message == kMomPositionCb && header && header->data) {
        const uint32_t length = header->bytesRecorded;
        uint32_t at = header->offset;
        // The event at the offset and those of the same tick after it, up to
        // a long event.
        for (bool firstEvent = true; at + 12 <= length; firstEvent = false) {
            const uint8_t* rec = header->data + at;
            const uint32_t delta = Le32(rec);
            const uint32_t event = Le32(rec + 8);
            if (!firstEvent && delta != 0) break;
            if (event & kMevtFLong) break;
            const uint32_t type = event >> 24;
            // Picks out the volume events: type 0x42 has the no-op bit and not the tempo bit.
            // Tempo events also ask for a callback and are passed over, whatever their second byte
            // is.
            if ((type & kMevtNop) && !(type & kMevtTempo) && ((event >> 8) & 0xFF) == 7) {
                const uint32_t channel = event & 15;
                m_channelVolume[channel] = (event >> 16) & 0x7F;
                // A later event of the same tick brings its own callback and is seen again; the
                // comparison with m_sentVolume keeps an unchanged volume from being sent twice.
                SetChannelVolume(channel, m_masterVolume);
            }
            at += 12;
        }
    }
}

// Sends the channel's own volume scaled by the master volume, and only if the result differs from
// the last one sent. Channel volume 100 with master 32768 gives 100 x 32768 / 65535 = 50. The
// product is at most 127 x 65535, which fits in 32 bits.
AxoError EMidiMusic::SetChannelVolume(uint32_t channel, uint32_t masterVolume) {
    if (!m_stream) return 0;
    CriticalSectionGuard guard(m_lock);
    channel &= 15;
    const uint32_t master = masterVolume > 65535 ? 65535 : masterVolume;
    const uint32_t value = m_channelVolume[channel] * master / 65535;
    if (value != m_sentVolume[channel]) {
        m_sentVolume[channel] = value;
        if (MidiOutShortMsg(m_stream, value << 16 | 0x07B0 | channel) != kMidiErrNoError) {
            return TEXT_VOLUME_FAILED;
        }
    }
    return 0;
}

// Works without a stream too: the value is kept and scales the volume events of later playback.
AxoError EMidiMusic::SetVolume(uint32_t volume) {
    CriticalSectionGuard guard(m_lock);
    m_masterVolume = volume > 65535 ? 65535 : volume;
    if (m_stream) {
        for (uint32_t c = 0; c < 16; c++) SetChannelVolume(c, volume);
    }
    return 0;
}

// Returns only once the stream has given the queued block back, so the blocks may then be changed
// or deleted. It must not be called with m_lock held: the callback needs the lock to set the
// event, and the wait would not end.
AxoError EMidiMusic::Stop() {
    {
        CriticalSectionGuard guard(m_lock);
        if (!m_stream || !m_playing) return 0;
        // Set before the stream is stopped, so that the callback takes the returned block as the
        // end and not as a cue for the next.
        m_playing = 0;
        MidiStreamStop(m_stream);
        // Controller 0x7B, all notes off, on each channel, so that no note keeps sounding.
        for (uint32_t c = 0; c < 16; c++) MidiOutShortMsg(m_stream, 0x7BB0 + c);
    }
    // The stream always hands a queued block back as done, and the callback
    // sets the event then (or when it could not queue the next block).
    WaitForEnd(kInfinite);
    return 0;
}

// m_playing stays set while paused, so Stop still works and waits for the block. Pausing twice is
// no error.
AxoError EMidiMusic::Pause() {
    CriticalSectionGuard guard(m_lock);
    if (!m_stream || !m_playing) return TEXT_NOT_PLAYING;
    if (m_paused) return 0;
    MidiStreamPause(m_stream);
    m_paused = 1;
    return 0;
}

AxoError EMidiMusic::Restart() {
    CriticalSectionGuard guard(m_lock);
    if (!m_stream || !m_playing) return TEXT_NOT_PLAYING;
    if (!m_paused) return 0;
    MidiStreamRestart(m_stream);
    m_paused = 0;
    return 0;
}

// The event stays set after playback ends, so later waits return at once. Looping or paused music
// does not set it by itself; an infinite wait then lasts until another thread calls Stop or, after
// a pause, Restart lets the music reach its end.
AxoError EMidiMusic::WaitForEnd(uint32_t milliseconds) {
    const uint32_t r = WaitForSingleObject(m_doneEvent, milliseconds);
    if (r == kWaitObject0) return 0;
    if (r == kWaitTimeout) return kAxoErrorTimeout;
    return kAxoErrorGeneral;
}
