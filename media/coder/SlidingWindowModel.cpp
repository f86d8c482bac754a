#include "media/coder/SlidingWindowModel.h"

#include <cstring>

void SlidingWindowModel::Reset() {
    root.InitializeModel();
    created = 0;
    recentBytes = 0;
    memset(window, 0, sizeof window);
    writePosition = 0;
    memset(positions, 0, sizeof positions);
    for (uint32_t c = 0; c < 256; c++) ringNext[c] = static_cast<uint16_t>(c << 8);
    memset(rootLinks, 0xFF, sizeof rootLinks);
    for (ContextMemo& memo : memos) memo = {0xFFFFFFFF, MemoPlace(&root, 0)};
    matchType.InitializeModel();
    matchLength.InitializeModel();
    repeatLength.InitializeModel();
    copyRemaining = 0;
    copySource = 0;
    endFlag = 0;
}

namespace {

uint32_t Min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// The byte loop to[i] = from[i], eight bytes at a time and then four. It
// gives the same bytes when `from` lies at least 8 bytes before `to`, or at
// or after it: none of the bytes loaded together is then one that an
// earlier byte of the same load would have overwritten first.
inline __attribute__((always_inline)) void CopyForward(uint8_t* to, const uint8_t* from,
                                                      uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t eight;
        memcpy(&eight, from + i, 8);
        memcpy(to + i, &eight, 8);
    }
    if (i + 4 <= n) {
        uint32_t four;
        memcpy(&four, from + i, 4);
        memcpy(to + i, &four, 4);
        i += 4;
    }
    for (; i < n; i++) to[i] = from[i];
}

}  // namespace

uint16_t SlidingWindowModel::AppendCopy(uint16_t source, uint32_t n) {
    // The distance stays the same through the copy; a source close behind
    // the write position goes byte by byte, re-reading what it wrote.
    const uint16_t behind = static_cast<uint16_t>(writePosition - source);
    const bool chunked = behind == 0 || behind >= 8;
    const uint32_t start = writePosition;
    if (chunked && n >= 4 && start + n <= kWindowSize && source + n <= kWindowSize) {
        // The usual copy, within the window at both ends: one pass for the
        // bytes, one for their rings, and the history from the last four,
        // without the runs and the cases of the general course below.
        CopyForward(window + start, window + source, n);
#pragma GCC unroll 4
        for (uint32_t i = start; i < start + n; i++) NoteInRing(window[i], static_cast<uint16_t>(i));
        const uint8_t* last = window + start + n - 4;
        recentBytes = (uint32_t{last[0]} << 24) | (uint32_t{last[1]} << 16) |
                      (uint32_t{last[2]} << 8) | last[3];
        writePosition = static_cast<uint16_t>(start + n);
        return static_cast<uint16_t>(source + n);
    }
    uint16_t to = writePosition;
    uint16_t from = source;
    for (uint32_t left = n; left > 0;) {
        // Up to the end of the window for either position.
        const uint32_t run = Min(left, kWindowSize - (to > from ? to : from));
        if (chunked) {
            CopyForward(window + to, window + from, run);
        } else {
            for (uint32_t i = 0; i < run; i++) window[to + i] = window[from + i];
        }
        to = static_cast<uint16_t>(to + run);
        from = static_cast<uint16_t>(from + run);
        left -= run;
    }
    RecordAppended(n);
    return from;
}

void SlidingWindowModel::AppendRepeat(uint32_t n) {
    const uint8_t last = LastByte();
    uint16_t to = writePosition;
    for (uint32_t left = n; left > 0;) {
        const uint32_t run = Min(left, kWindowSize - to);
        memset(window + to, last, run);
        to = static_cast<uint16_t>(to + run);
        left -= run;
    }
    RecordAppended(n);
}

void SlidingWindowModel::RecordAppended(uint32_t n) {
    const uint16_t start = writePosition;
    // In runs up to the end of the window, within which positions need no
    // wrapping.
    uint32_t at = start;
    for (uint32_t left = n; left > 0;) {
        const uint32_t run = Min(left, kWindowSize - at);
        // Unrolled: the loop's own counting is a third of its instructions.
#pragma GCC unroll 4
        for (uint32_t i = at; i < at + run; i++) NoteInRing(window[i], static_cast<uint16_t>(i));
        at = (at + run) % kWindowSize;
        left -= run;
    }
    // Of the history, only the last four bytes remain: one load of them
    // where they lie together before the write position.
    const uint16_t end = static_cast<uint16_t>(start + n);
    if (n >= 4 && end >= 4) {
        const uint8_t* last = window + end - 4;
        recentBytes = (uint32_t{last[0]} << 24) | (uint32_t{last[1]} << 16) |
                      (uint32_t{last[2]} << 8) | last[3];
    } else {
        for (uint32_t i = n > 4 ? n - 4 : 0; i < n; i++) {
            recentBytes = (recentBytes << 8) | window[static_cast<uint16_t>(start + i)];
        }
    }
    writePosition = end;
}

void SlidingWindowModel::AppendCopyDirectLong(const uint8_t* from, uint32_t n, uint8_t* at,
                                              uint16_t start) {
    // The buffer holds the history before `at` in order, so the byte loop
    // of AppendCopy runs there without the window's ends.
    const uintptr_t behind = static_cast<uintptr_t>(at - from);
    if (behind >= 8) {
        CopyForward(at, from, n);
    } else {
        for (uint32_t i = 0; i < n; i++) at[i] = from[i];
    }
    RecordDirect(at, n, start);
}

void SlidingWindowModel::AppendRepeatDirect(uint32_t n, uint8_t* at) {
    const uint16_t start = writePosition;
    memset(at, at[-1], n);
    writePosition = static_cast<uint16_t>(start + n);
    RecordDirect(at, n, start);
}

void SlidingWindowModel::RecordDirect(const uint8_t* at, uint32_t n, uint16_t start) {
#pragma GCC unroll 4
    for (uint32_t i = 0; i < n; i++) NoteInRing(at[i], static_cast<uint16_t>(start + i));
    // The history's last four bytes lie before the copy's end in the buffer.
    recentBytes = LastFour(at + n - 4);
}

void SlidingWindowModel::TakeWindow(const uint8_t* end, uint32_t n) {
    // Up to the end of the window, then from its start; the spare bytes
    // past it stay zero.
    const uint32_t first = static_cast<uint16_t>(writePosition - n);
    const uint32_t run = Min(n, kWindowSize - first);
    memcpy(window + first, end - n, run);
    if (n > run) memcpy(window, end - n + run, n - run);
}

void SlidingWindowModel::CountLiteral(ProbabilityModel* m, uint32_t depth, uint8_t c) {
    ProbabilityModel::Child& counted = m->child[c >> kShift[depth]];
    counted.counter++;
    if (counted.counter < kThreshold[depth]) return;
    AddContext(m, depth);
}

void SlidingWindowModel::AddContext(ProbabilityModel* m, uint32_t depth) {
    // The walk follows the packed links; the parent's child table is
    // touched only to add the new link.
    ProbabilityModel* parent = &root;
    int16_t* row = rootLinks;
    for (uint32_t j = 0; j <= depth; j++) {
        const uint32_t k = Recent(j) >> kShift[j];
        if (row[k] >= 0) {
            parent = &models[row[k]];
            row = links[row[k]];
            continue;
        }
        // A new context starts from what `m` has learnt, scaled down.
        models[created].InitializeFrom(*m);
        memset(links[created], 0xFF, sizeof links[created]);
        parent->child[k].model = static_cast<int16_t>(created);
        row[k] = static_cast<int16_t>(created);
        created++;
        return;
    }
}
