// State of the sliding-window code, shared by its encoder and decoder.
//
// Literals are coded in a tree of context models: the root, and up to 2048
// models created below it for order-1 to order-4 contexts of the last bytes.
// Copies name an earlier occurrence of the last byte through a ring of the
// last 256 window positions where each byte value was written. Encoder and
// decoder drive the same state through these operations, so their trees,
// windows and rings evolve identically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/coder/ProbabilityModel.h"

class SlidingWindowModel {
public:
    static constexpr uint32_t kMaxModels = 2048;
    static constexpr uint32_t kWindowSize = 65536;
    static constexpr uint32_t kDepth = 4;
    static constexpr uint32_t kMaxCopy = 255;

    static constexpr uint32_t kRingSize = 256;

    ProbabilityModel root;
    uint32_t created;
    ProbabilityModel models[kMaxModels];
    // The last four bytes, the last one in the low byte.
    uint32_t recentBytes;
    // The bytes past kWindowSize are no window position: the short copy's
    // whole vectors may reach into them, and they always hold zeros.
    static constexpr uint32_t kShortCopy = 64;
    static constexpr uint32_t kSpan = 32;
    uint8_t window[kWindowSize + kSpan];
    uint16_t writePosition;
    // For each byte value, a ring of the last kRingSize window positions
    // where it was written, and the slot of the ring the next one takes.
    // Window positions are 16-bit, and so are the entries of the rings:
    // the rings of all byte values then take 128 KB, not 256 KB, most of
    // which the appends of a copy reach at random. The slots are kept apart
    // from the rings: every appended byte reads the slot of its value, and
    // the slots of all values then share 8 cache lines, not one line each.
    // A slot is the low byte of a 16-bit counter, with the byte value above
    // it: the counter is then also the place of the slot's entry among all
    // the rings, and a note finds where it writes with no further steps.
    // The low byte steps round its ring by itself.
    uint16_t positions[256][kRingSize];
    uint16_t ringNext[256];
    // The links of the context tree once more, packed: the child model of
    // the root for each value of recent[0] >> kShift[0], and of each created
    // model for recent[d] >> kShift[d] at its depth d, -1 where there is
    // none. The child tables of the models hold the same links (with the
    // counters), 2 KB apart; a row here is one cache line, and the rows of
    // all models together stay in the nearer caches.
    static constexpr uint32_t kLinkRow = 32;
    int16_t rootLinks[ProbabilityModel::kChildCount];
    int16_t links[kMaxModels][kLinkRow];
    // Contexts found lately: the four shifted bytes side by side (the key)
    // with the number of created models above them (the tag), and the model
    // and depth the walk gave. Creating a model changes every tag; once the
    // tree is full, the entries stay valid. An entry of the context from an
    // earlier tree still names a model on its walk, as the links once made
    // never change, but the walk may since go deeper from it. The tag of an
    // unused entry matches no context, and its model is the root. The model
    // is kept as its place in bytes from the start of this structure, above
    // the depth in the low kDepthBits bits: the selection, on the path from
    // one copy to the next, then finds it by a shift and an add, with no
    // test for the root and no product by the size of a model.
    struct ContextMemo {
        uint32_t tag;
        uint32_t place;
    };
    static constexpr uint32_t kDepthBits = 3;
    static constexpr uint32_t kMemoBits = 12;
    static constexpr uint32_t kKeyBits = 19;
    static constexpr uint32_t kKeyMask = (1u << kKeyBits) - 1;
    static constexpr uint32_t kKeyAt[kDepth] = {0, 7, 12, 16};
    ContextMemo memos[1u << kMemoBits];
    ProbabilityModel matchType;
    ProbabilityModel matchLength;
    ProbabilityModel repeatLength;
    // Decoder only: the copy in progress and the end mark.
    uint32_t copyRemaining;
    int32_t copySource;  // window position, or -1 to repeat the last byte
    uint32_t endFlag;

    // Fresh state: root and the three models initialised, no created models,
    // zero window and rings, four zero history bytes.
    void Reset();

    // The four bytes from `from` on as recentBytes holds them, the last one
    // low: one load, which the bytes of a copy reach at once.
    static uint32_t LastFour(const uint8_t* from) {
        uint32_t four;
        memcpy(&four, from, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return __builtin_bswap32(four);
#else
        return four;
#endif
    }
    // The k-th most recent byte (0 = the last one).
    uint8_t Recent(uint32_t k) const { return static_cast<uint8_t>(recentBytes >> (8 * k)); }
    uint8_t LastByte() const { return window[static_cast<uint16_t>(writePosition - 1)]; }

    // The context model for the bytes `recent` (recent[0] the last one) and
    // its depth. Inline, with the other per-byte operations: the coders call
    // them for every byte. A context seen since the tree last grew is found
    // in the memo; else the walk follows the packed links, not the models'
    // own child tables, from the model the memo holds for the context in an
    // earlier tree, or from the root.
    ProbabilityModel* SelectContext(const uint8_t recent[4], uint32_t* depth) {
        const uint32_t key = (uint32_t{recent[0]} >> kShift[0]) |
                             ((uint32_t{recent[1]} >> kShift[1]) << kKeyAt[1]) |
                             ((uint32_t{recent[2]} >> kShift[2]) << kKeyAt[2]) |
                             ((uint32_t{recent[3]} >> kShift[3]) << kKeyAt[3]);
        return SelectKey(key, (key * 0x9E3779B1u) >> (32 - kMemoBits), depth);
    }
    // The part of a context's key that the three bytes before the last one
    // give, and of the place of its memo: the memo of a context lies at the
    // prefix's slot with the last byte's field of the key flipped in. A
    // decoder knows the prefix of the next context before it knows the byte
    // it decodes, which then reaches the memo by a shift and an exclusive or,
    // with no product on the path from one byte to the next.
    struct ContextPrefix {
        uint32_t key;
        uint32_t slot;
    };
    static ContextPrefix PrefixOf(uint8_t r1, uint8_t r2, uint8_t r3) {
        const uint32_t key = ((uint32_t{r1} >> kShift[1]) << kKeyAt[1]) |
                             ((uint32_t{r2} >> kShift[2]) << kKeyAt[2]) |
                             ((uint32_t{r3} >> kShift[3]) << kKeyAt[3]);
        return {key, ((key >> kKeyAt[1]) * 0x9E3779B1u) >> (32 - kMemoBits)};
    }
    // The prefix of the context after the byte `recent` holds last (`recent`
    // as recentBytes), whatever byte comes next.
    static ContextPrefix NextPrefix(uint32_t recent) {
        return PrefixOf(static_cast<uint8_t>(recent), static_cast<uint8_t>(recent >> 8),
                        static_cast<uint8_t>(recent >> 16));
    }
    // SelectContext for the context of `prefix` with `last` as its last byte.
    ProbabilityModel* SelectContext(const ContextPrefix& prefix, uint8_t last, uint32_t* depth) {
        const uint32_t low = uint32_t{last} >> kShift[0];
        return SelectKey(prefix.key | low, prefix.slot ^ low, depth);
    }
    // SelectContext for the context of key `key`, whose memo is kept at
    // `slot`. Any slot gives the same model: an entry is taken only for
    // the key its tag holds.
    ProbabilityModel* SelectKey(uint32_t key, uint32_t slot, uint32_t* depth) {
        const ContextMemo& memo = memos[slot];
        if (__builtin_expect(memo.tag == (key | (created << kKeyBits)), 1)) {
            *depth = MemoDepth(memo);
            return MemoModel(memo);
        }
        return WalkKey(key, slot, depth);
    }
    // The context of the bytes `recent` (as recentBytes holds them), found
    // from the key that ExtractKey gives, on processors that have the bit
    // extract: the decoder's loop, which holds the history after a copy.
    ProbabilityModel* SelectExtracted(uint32_t recent, uint32_t* depth) {
        const uint32_t key = ExtractKey(recent);
        return SelectKey(key, (key * 0x9E3779B1u) >> (32 - kMemoBits), depth);
    }
    // The key of the bytes `recent` (as recentBytes holds them) by one
    // parallel bit extract: each byte's high bits that its field of the key
    // keeps, side by side. Only for processors with BMI2.
    static uint32_t ExtractKey(uint32_t recent) {
#if defined(__x86_64__) || defined(__i386__)
        constexpr uint32_t kKept = ((0xFFu >> kShift[0]) << kShift[0]) |
                                   ((0xFFu >> kShift[1]) << kShift[1] << 8) |
                                   ((0xFFu >> kShift[2]) << kShift[2] << 16) |
                                   ((0xFFu >> kShift[3]) << kShift[3] << 24);
        uint32_t key;
        asm("pextl %2, %1, %0" : "=r"(key) : "r"(recent), "r"(kKept));
        return key;
#else
        return ((recent & 0xFFu) >> kShift[0]) |
               ((((recent >> 8) & 0xFFu) >> kShift[1]) << kKeyAt[1]) |
               ((((recent >> 16) & 0xFFu) >> kShift[2]) << kKeyAt[2]) |
               (((recent >> 24) >> kShift[3]) << kKeyAt[3]);
#endif
    }
    // SelectKey past a memo that does not hold the context: the walk, and
    // the memo made anew.
    __attribute__((noinline)) ProbabilityModel* WalkKey(uint32_t key, uint32_t slot,
                                                        uint32_t* depth) {
        const uint32_t low = KeyField(key, 0);
        const uint32_t tag = key | (created << kKeyBits);
        ContextMemo& memo = memos[slot];
        int32_t at = -1;
        uint32_t d = 0;
        if ((memo.tag & kKeyMask) == key) {
            const ProbabilityModel* m = MemoModel(memo);
            at = m == &root ? -1 : static_cast<int32_t>(m - models);
            d = MemoDepth(memo);
        }
        if (at < 0) {
            at = rootLinks[low];
            d = at < 0 ? 0 : 1;
        }
        if (at >= 0) {
            while (d < kDepth) {
                const int32_t next = links[at][KeyField(key, d)];
                if (next < 0) break;
                at = next;
                d++;
            }
        }
        ProbabilityModel* const m = at < 0 ? &root : &models[at];
        memo.tag = tag;
        memo.place = MemoPlace(m, d);
        *depth = d;
        return m;
    }
    // recent[d] >> kShift[d] of the bytes whose key is `key`.
    static uint32_t KeyField(uint32_t key, uint32_t d) {
        return (key >> kKeyAt[d]) & ((256u >> kShift[d]) - 1);
    }
    // The memo's form of model `m` at depth `d`, and the model and depth it
    // names.
    uint32_t MemoPlace(const ProbabilityModel* m, uint32_t d) const {
        const auto place =
            reinterpret_cast<const uint8_t*>(m) - reinterpret_cast<const uint8_t*>(this);
        return static_cast<uint32_t>(place) << kDepthBits | d;
    }
    ProbabilityModel* MemoModel(const ContextMemo& memo) {
        return reinterpret_cast<ProbabilityModel*>(reinterpret_cast<uint8_t*>(this) +
                                                   (memo.place >> kDepthBits));
    }
    static uint32_t MemoDepth(const ContextMemo& memo) {
        return memo.place & ((1u << kDepthBits) - 1);
    }
    ProbabilityModel* SelectContext(uint32_t* depth) {
        const uint8_t recent[4] = {Recent(0), Recent(1), Recent(2), Recent(3)};
        return SelectContext(recent, depth);
    }

    // Appends a byte to the history, its ring and the window.
    void AppendByte(uint8_t c) { AppendByte(c, recentBytes); }
    // AppendByte for a caller that holds recentBytes as `recent`, which
    // the history then does not load.
    void AppendByte(uint8_t c, uint32_t recent) {
        recentBytes = (recent << 8) | c;
        NoteInRing(c, writePosition);
        window[writePosition] = c;
        writePosition++;
    }
    // Appends the `n` bytes from window position `source` on, as n calls of
    // AppendByte(window[source++]) would: a source fewer than 8 bytes behind
    // the write position repeats the bytes it has just written. Answers the
    // source after the last byte.
    uint16_t AppendCopy(uint16_t source, uint32_t n);
    // AppendCopy for a copy of 4 to kShortCopy bytes that lies within the
    // window at both ends, from a source at least `n` window positions from
    // the write position either way (one nearly a window's length behind
    // lies just ahead of it) or at it, that also writes its bytes to `out`,
    // which has room for `room` bytes; false, with nothing changed, for any
    // other copy. Inline, without runs or loops over the bytes: the
    // decoder's copies are mostly of this kind. Answers through `source`
    // the source after the last byte. kNoteLater: the copy's bytes are not
    // yet noted in their rings, which NoteLast(n) does; until then nothing
    // else may be appended and no ring read.
    template <bool kNoteLater = false>
    __attribute__((always_inline)) bool AppendShortCopy(uint16_t* source, uint32_t n,
                                                        uint8_t* out, uint32_t room) {
        const uint32_t start = writePosition;
        const uint32_t from = *source;
        // With both ends in the window, the source overlaps the copy, on
        // either side, where it lies 1 to n - 1 positions from it: then the
        // square of their distance (below 2^32) is 1 to n * n - 1.
        const uint32_t apart = start - from;
        if (n - 4 > kShortCopy - 4 || start + n > kWindowSize || from + n > kWindowSize ||
            apart * apart - 1 < n * n - 1 || room < n + kSpan) {
            return false;
        }
        // Whole vectors of kSpan bytes, all read before any is written: the
        // source, and what lies past the copy's end in the window and in
        // `out`, which the vectors overwrite and which is then put back.
        // Read first, the source never meets a byte of the copy itself (it
        // is n or more away from it), and at the write position it copies
        // the window onto itself.
        const Span head = Span::Load(window + from);
        if (n <= kSpan) {
            const Span windowAfter = Span::Load(window + start + n);
            const Span outAfter = Span::Load(out + n);
            head.Store(window + start);
            windowAfter.Store(window + start + n);
            head.Store(out);
            outAfter.Store(out + n);
        } else {
            const Span tail = Span::Load(window + from + kSpan);
            const Span windowAfter = Span::Load(window + start + n);
            const Span outAfter = Span::Load(out + n);
            head.Store(window + start);
            tail.Store(window + start + kSpan);
            windowAfter.Store(window + start + n);
            head.Store(out);
            tail.Store(out + kSpan);
            outAfter.Store(out + n);
        }
        // The rings take the bytes from the source, which holds them too:
        // read back from the copy, each would wait for the vector just
        // stored there.
        const uint8_t* copied = window + from;
        if (!kNoteLater) NoteCopied(copied + n, static_cast<uint16_t>(start + n), n);
        recentBytes = LastFour(copied + n - 4);
        writePosition = static_cast<uint16_t>(start + n);
        *source = static_cast<uint16_t>(from + n);
        return true;
    }
    // For a decoder that writes its bytes straight to the caller's buffer,
    // which holds the window's last kWindowSize bytes before `at`, and has
    // room for n + 2 * kSpan bytes from `at` on: appends the `n` bytes (1 to
    // kMaxCopy) from window position `source` on, as AppendCopy would, but
    // reads them from the buffer and writes them there only, leaving the
    // bytes after them as they were; the window is left behind, which
    // TakeWindow brings up to date. In the buffer no copy crosses the end
    // of the window, and one from nearly a window's length behind reads
    // bytes already there. Answers `n` where the copy is short (4 to
    // kShortCopy bytes, from as far behind as it is long or more) and its
    // ring notes are left for NoteLastAt(at + n, n), as AppendShortCopy's
    // kNoteLater; else 0, with the notes made.
    __attribute__((always_inline)) uint32_t AppendCopyDirect(uint16_t source, uint32_t n,
                                                             uint8_t* at) {
        const uint32_t start = writePosition;
        // 1 to kWindowSize: a source at the write position lies a whole
        // window's length behind.
        const uint32_t behind = ((start - source - 1) & (kWindowSize - 1)) + 1;
        const uint8_t* from = at - behind;
        writePosition = static_cast<uint16_t>(start + n);
        if (__builtin_expect(n - 4 > kShortCopy - 4 || behind < n, 0)) {
            AppendCopyDirectLong(from, n, at, static_cast<uint16_t>(start));
            return 0;
        }
        // As in AppendShortCopy, all read before any is written; the source
        // never meets the copy's bytes, and the loads stay within the room.
        // Two spans whatever the length, and the two past the copy's end
        // put back, with no branch on the length: one on it was missed
        // for about one copy in six, late, once the length's symbol was
        // decoded, and held up the choice of the next context.
        const Span head = Span::Load(from);
        const Span tail = Span::Load(from + kSpan);
        const Span after = Span::Load(at + n);
        const Span beyond = Span::Load(at + n + kSpan);
        head.Store(at);
        tail.Store(at + kSpan);
        after.Store(at + n);
        beyond.Store(at + n + kSpan);
        recentBytes = LastFour(from + n - 4);
        return n;
    }
    // AppendRepeat for the decoder of AppendCopyDirect, with room for `n`
    // bytes from `at` on.
    void AppendRepeatDirect(uint32_t n, uint8_t* at);
    // CopySource for a last byte `last` known to the caller, as the decoder
    // of AppendCopyDirect knows it, whose window is left behind.
    __attribute__((always_inline)) uint16_t CopySourceAfter(uint8_t last, uint32_t t) const {
        return static_cast<uint16_t>(positions[last][static_cast<uint8_t>(ringNext[last] - t)] + 1);
    }
    // The window brought up to date with the last `n` bytes before `end` in
    // the buffer of AppendCopyDirect, which end at the write position.
    void TakeWindow(const uint8_t* end, uint32_t n);
    // NoteLast for the decoder of AppendCopyDirect: the `n` bytes end at
    // `end` in its buffer.
    __attribute__((always_inline)) void NoteLastAt(const uint8_t* end, uint32_t n) {
        NoteCopied(end, writePosition, n);
    }
    // The ring notes of the last `n` bytes appended (1 to kShortCopy, all
    // within the window) that a short copy left for later.
    __attribute__((always_inline)) void NoteLast(uint32_t n) {
        // A copy that ends the window leaves the write position at 0.
        const uint8_t* end = window + static_cast<uint16_t>(writePosition - 1) + 1;
        NoteCopied(end, writePosition, n);
    }
    // Appends `n` copies of the last byte.
    void AppendRepeat(uint32_t n);
    // After a literal `c` coded in `m` at `depth`: counts it and creates a
    // context model when the count reaches the depth's threshold.
    // Inline, for the literals that count nothing: all of them once the
    // tree is full.
    void GrowTree(ProbabilityModel* m, uint32_t depth, uint8_t c) {
        if (created < kMaxModels && depth < kDepth) CountLiteral(m, depth, c);
    }
    // GrowTree for a caller that has already selected the context after
    // `c` and found it at depth `nextDepth`; whether a model was created,
    // which the context's model then is. The walk that creates a model
    // follows the path of that very context, and finds a link missing at
    // or above `depth` only where the selection stopped there: else it is
    // not made. Counted as GrowTree counts, the tree grows the same.
    bool GrowTreeBefore(ProbabilityModel* m, uint32_t depth, uint8_t c, uint32_t nextDepth) {
        if (created >= kMaxModels || depth >= kDepth) return false;
        ProbabilityModel::Child& counted = m->child[c >> kShift[depth]];
        counted.counter++;
        if (counted.counter < kThreshold[depth] || nextDepth > depth) return false;
        AddContext(m, depth);
        return true;
    }
    // Window position just after the t-th most recent earlier write of the
    // last byte.
    __attribute__((always_inline)) uint16_t CopySource(uint32_t t) const {
        return CopySourceAfter(LastByte(), t);
    }

    static constexpr uint32_t kShift[kDepth] = {1, 3, 4, 5};
    static constexpr uint32_t kThreshold[kDepth] = {1, 8, 16, 32};

private:
    // kSpan bytes held in vectors (two of 16 bytes where the processor has
    // them), loaded and stored whole.
    struct Span {
        typedef uint8_t Sixteen __attribute__((vector_size(16)));
        Sixteen part[kSpan / 16];
        __attribute__((always_inline)) static Span Load(const uint8_t* from) {
            Span s;
            for (uint32_t k = 0; k < kSpan / 16; k++) memcpy(&s.part[k], from + 16 * k, 16);
            return s;
        }
        __attribute__((always_inline)) void Store(uint8_t* to) const {
            for (uint32_t k = 0; k < kSpan / 16; k++) memcpy(to + 16 * k, &part[k], 16);
        }
    };
    // Notes in the ring of `c` that it was written at window position `at`.
    __attribute__((always_inline)) void NoteInRing(uint8_t c, uint16_t at) {
        uint32_t next = ringNext[c];
        Entries()[next] = at;
        ringNext[c] = static_cast<uint16_t>(StepSlot(next));
    }
    // The entries of all the rings, one ring after another: a counter is
    // the place of its slot's entry here.
    uint16_t* Entries() {
        return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(this) +
                                           offsetof(SlidingWindowModel, positions));
    }
    // The counter after `next`: the slot one on, round its ring, the byte
    // value above it kept. One increment of the low byte alone where the
    // processor has one; the compiler spells it out in three steps.
    static __attribute__((always_inline)) uint32_t StepSlot(uint32_t next) {
#if defined(__x86_64__) || defined(__i386__)
        asm("incb %b0" : "+q"(next) : : "cc");
        return next;
#else
        return (next & 0xFF00u) | ((next + 1) & 0xFFu);
#endif
    }
    // NoteInRing for the bytes of a copy, one after another. Each slot is
    // read at the place the byte before read its own, exclusive-or the two
    // bytes: the byte's own place, but one the processor knows only after
    // the place before, as the compiler is not told they are equal. A
    // slot's read then waits for the places of the notes before it, one of
    // which may write its slot, instead of running ahead of them as soon as
    // its byte is loaded, which measured dearer; the write itself takes the
    // place from the byte, at once. The places are as wide as an address,
    // so that one exclusive-or is all a note spends on its order.
    struct NoteOrder {
        uintptr_t place = 0;
        uintptr_t byte = 0;
    };
    __attribute__((always_inline)) void NoteInRingAfter(uint8_t c, uint16_t at, NoteOrder& order) {
        const uintptr_t byte = c;
        uintptr_t step = byte ^ order.byte;
        asm("" : "+r"(step));
        const uintptr_t place = order.place ^ step;
        const uint32_t next = ringNext[place];
        Entries()[next] = at;
        ringNext[byte] = static_cast<uint16_t>(StepSlot(next));
        order = {place, byte};
    }
    // The notes of the n (1 to kShortCopy) bytes before `end`, written at
    // the window positions before `at`, in their order: one jump into a
    // straight run of notes, which costs no counting, and the loops' exits
    // that the lengths would decide are not there to miss. Each reads its
    // slot after the notes before it, as NoteInRingAfter orders them.
    __attribute__((always_inline)) void NoteCopied(const uint8_t* end, uint16_t at, uint32_t n) {
        static_assert(kShortCopy == 64, "one case for each length");
        NoteOrder order;
        auto note = [&](uint32_t k) __attribute__((always_inline)) {
            NoteInRingAfter(*(end - k), static_cast<uint16_t>(at - k), order);
        };
        switch (n) {
            case 64: note(64); [[fallthrough]];
            case 63: note(63); [[fallthrough]];
            case 62: note(62); [[fallthrough]];
            case 61: note(61); [[fallthrough]];
            case 60: note(60); [[fallthrough]];
            case 59: note(59); [[fallthrough]];
            case 58: note(58); [[fallthrough]];
            case 57: note(57); [[fallthrough]];
            case 56: note(56); [[fallthrough]];
            case 55: note(55); [[fallthrough]];
            case 54: note(54); [[fallthrough]];
            case 53: note(53); [[fallthrough]];
            case 52: note(52); [[fallthrough]];
            case 51: note(51); [[fallthrough]];
            case 50: note(50); [[fallthrough]];
            case 49: note(49); [[fallthrough]];
            case 48: note(48); [[fallthrough]];
            case 47: note(47); [[fallthrough]];
            case 46: note(46); [[fallthrough]];
            case 45: note(45); [[fallthrough]];
            case 44: note(44); [[fallthrough]];
            case 43: note(43); [[fallthrough]];
            case 42: note(42); [[fallthrough]];
            case 41: note(41); [[fallthrough]];
            case 40: note(40); [[fallthrough]];
            case 39: note(39); [[fallthrough]];
            case 38: note(38); [[fallthrough]];
            case 37: note(37); [[fallthrough]];
            case 36: note(36); [[fallthrough]];
            case 35: note(35); [[fallthrough]];
            case 34: note(34); [[fallthrough]];
            case 33: note(33); [[fallthrough]];
            case 32: note(32); [[fallthrough]];
            case 31: note(31); [[fallthrough]];
            case 30: note(30); [[fallthrough]];
            case 29: note(29); [[fallthrough]];
            case 28: note(28); [[fallthrough]];
            case 27: note(27); [[fallthrough]];
            case 26: note(26); [[fallthrough]];
            case 25: note(25); [[fallthrough]];
            case 24: note(24); [[fallthrough]];
            case 23: note(23); [[fallthrough]];
            case 22: note(22); [[fallthrough]];
            case 21: note(21); [[fallthrough]];
            case 20: note(20); [[fallthrough]];
            case 19: note(19); [[fallthrough]];
            case 18: note(18); [[fallthrough]];
            case 17: note(17); [[fallthrough]];
            case 16: note(16); [[fallthrough]];
            case 15: note(15); [[fallthrough]];
            case 14: note(14); [[fallthrough]];
            case 13: note(13); [[fallthrough]];
            case 12: note(12); [[fallthrough]];
            case 11: note(11); [[fallthrough]];
            case 10: note(10); [[fallthrough]];
            case 9: note(9); [[fallthrough]];
            case 8: note(8); [[fallthrough]];
            case 7: note(7); [[fallthrough]];
            case 6: note(6); [[fallthrough]];
            case 5: note(5); [[fallthrough]];
            case 4: note(4); [[fallthrough]];
            case 3: note(3); [[fallthrough]];
            case 2: note(2); [[fallthrough]];
            case 1: note(1); [[fallthrough]];
            default: break;
        }
    }
    // GrowTree for a tree with room and a model above the deepest level.
    void CountLiteral(ProbabilityModel* m, uint32_t depth, uint8_t c);
    // The walk of CountLiteral once the count has reached the threshold:
    // creates a model, from `m`, where the path of the context after the
    // last byte first lacks a link at or above `depth`, if it does.
    __attribute__((noinline)) void AddContext(ProbabilityModel* m, uint32_t depth);
    // AppendCopyDirect's course for any copy but a short one, the write
    // position already moved past it from `start`.
    __attribute__((noinline)) void AppendCopyDirectLong(const uint8_t* from, uint32_t n,
                                                        uint8_t* at, uint16_t start);
    // The rings and the history for the `n` bytes at `at` in the buffer of
    // AppendCopyDirect, written at window positions from `start` on.
    void RecordDirect(const uint8_t* at, uint32_t n, uint16_t start);
    // The rings and the history for the `n` bytes already in the window
    // from the write position on, which then moves past them.
    void RecordAppended(uint32_t n);
};

static_assert(SlidingWindowModel::kRingSize == 256, "a ring's slot is a byte");
static_assert((256u >> SlidingWindowModel::kShift[0]) <= ProbabilityModel::kChildCount);
static_assert((256u >> SlidingWindowModel::kShift[1]) <= SlidingWindowModel::kLinkRow);
// The last byte's field of a key flips bits of a memo's place only.
static_assert((256u >> SlidingWindowModel::kShift[0]) <= 1u << SlidingWindowModel::kMemoBits);
// The shifted bytes fill their fields of the key exactly, and the count of
// created models fits above the key without reaching the top bit, which
// marks unused entries.
static_assert((256u >> SlidingWindowModel::kShift[0]) == 1u << SlidingWindowModel::kKeyAt[1]);
static_assert((256u >> SlidingWindowModel::kShift[1]) ==
              1u << (SlidingWindowModel::kKeyAt[2] - SlidingWindowModel::kKeyAt[1]));
static_assert((256u >> SlidingWindowModel::kShift[2]) ==
              1u << (SlidingWindowModel::kKeyAt[3] - SlidingWindowModel::kKeyAt[2]));
static_assert((256u >> SlidingWindowModel::kShift[3]) ==
              1u << (SlidingWindowModel::kKeyBits - SlidingWindowModel::kKeyAt[3]));
static_assert(SlidingWindowModel::kMaxModels < 1u << (31 - SlidingWindowModel::kKeyBits));
// Every model's place and depth fit a memo's 32 bits.
static_assert(sizeof(SlidingWindowModel) < 1u << (32 - SlidingWindowModel::kDepthBits));
static_assert(SlidingWindowModel::kDepth < 1u << SlidingWindowModel::kDepthBits);
