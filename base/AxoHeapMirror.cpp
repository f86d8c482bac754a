// Compact copies of a heap's free lists.
#include "base/AxoHeapMirror.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Same as kGroup, and capacities only double from here, so capacity / kGroup stays exact: 16
// entries have 1 summary, 64 have 4.
constexpr uint32_t kFirstCapacity = 16;

}  // namespace

void AxoFreeMirrors::Disable() {
    if (lists_) {
        // Slot 0 is never filled in, so its pointers must not be freed. A dropped list holds
        // nulls, which free ignores.
        for (uint32_t i = 1; i < listCount_; i++) {
            std::free(lists_[i].entries);
            std::free(lists_[i].groups);
        }
        std::free(lists_);
    }
    lists_ = nullptr;
    listCount_ = 1;
    listCapacity_ = 0;
    freeLists_ = 0;
    hintList_ = 0;
    enabled_ = false;
}

void AxoFreeMirrors::Fail() {
    Disable();
}

void AxoFreeMirrors::Insert(uint32_t* list, uint32_t offset, uint32_t payload) {
    if (!enabled_) return;
    uint32_t n = *list;
    if (!n) {
        if (freeLists_) {
            n = freeLists_;
            freeLists_ = lists_[n].nextFree;
        } else {
            if (listCount_ >= listCapacity_) {
                uint32_t capacity = listCapacity_ ? listCapacity_ * 2 : kFirstCapacity;
                auto* lists = static_cast<List*>(std::realloc(lists_, capacity * sizeof(List)));
                if (!lists) return Fail();
                lists_ = lists;
                listCapacity_ = capacity;
            }
            n = listCount_++;
        }
        lists_[n] = List{nullptr, nullptr, 0, 0, 0, 0};
        *list = n;
    }
    List& l = lists_[n];
    if (l.count == l.capacity) {
        // A full array is squeezed, not doubled, when at least a quarter of it is gaps: 4 gaps in
        // 16 entries leave room to append, 3 gaps double it to 32. Testing for nonzero gaps sends
        // a new list, with count and capacity 0, to the allocation.
        if (l.gaps * 4 >= l.count && l.gaps) {
            Squeeze(l);
        } else {
            uint32_t capacity = l.capacity ? l.capacity * 2 : kFirstCapacity;
            auto* entries = static_cast<Entry*>(std::realloc(l.entries, capacity * sizeof(Entry)));
            if (!entries) return Fail();
            // Stored at once: should the next realloc fail, Disable must free the array through
            // this pointer, as the old one is no longer valid.
            l.entries = entries;
            auto* groups = static_cast<Summary*>(
                std::realloc(l.groups, capacity / kGroup * sizeof(Summary)));
            if (!groups) return Fail();
            l.groups = groups;
            l.capacity = capacity;
        }
    }
    l.entries[l.count++] = Entry{offset, payload};
    Summarize(l, l.count - 1);
}

// Counts afresh from the entries, so appends, changes and new gaps need no separate handling.
// Entry 37 gives group 2, entries 32 to 47, cut off at count.
void AxoFreeMirrors::Summarize(List& l, uint32_t at) {
    const uint32_t first = at / kGroup * kGroup;
    const uint32_t end = first + kGroup < l.count ? first + kGroup : l.count;
    Summary g{0, 0, 0, 0};
    for (uint32_t i = first; i < end; i++) {
        const Entry& e = l.entries[i];
        g.sum += e.payload;
        if (e.payload > g.largest) g.largest = e.payload;
        if (e.offset) g.blocks++;
    }
    l.groups[at / kGroup] = g;
}

uint32_t AxoFreeMirrors::Find(uint32_t n, uint32_t offset) {
    if (!n || n >= listCount_) return kNone;
    const List& l = lists_[n];
    // The hint can outlive a change to its list, so it counts only if that position still holds
    // the offset.
    if (hintList_ == n && hintAt_ < l.count && l.entries[hintAt_].offset == offset) return hintAt_;
    // Recent joins sit at the back and are the likeliest to change.
    for (uint32_t i = l.count; i-- > 0;) {
        if (l.entries[i].offset == offset) return i;
    }
    return kNone;
}

// Live entries keep their relative order, which is the order of the list. Positions shift, so the
// hint is cleared; 0 matches no list number.
void AxoFreeMirrors::Squeeze(List& l) {
    uint32_t to = 0;
    for (uint32_t i = 0; i < l.count; i++) {
        if (l.entries[i].offset) l.entries[to++] = l.entries[i];
    }
    l.count = to;
    l.gaps = 0;
    hintList_ = 0;
    for (uint32_t i = 0; i < l.count; i += kGroup) Summarize(l, i);
}

void AxoFreeMirrors::Remove(uint32_t list, uint32_t offset) {
    if (!enabled_) return;
    const uint32_t at = Find(list, offset);
    if (at == kNone) return;
    List& l = lists_[list];
    // The last entry is never left a gap: taking B out of A, gap, gap, B lowers count from 4 to 1
    // and gaps from 2 to 0.
    if (at + 1 == l.count) {
        // Off the back, with the gaps before it.
        l.count--;
        while (l.count && !l.entries[l.count - 1].offset) {
            l.count--;
            l.gaps--;
        }
        if (l.count) Summarize(l, l.count - 1);
        return;
    }
    l.entries[at] = Entry{0, 0};
    l.gaps++;
    // Squeezing goes over the whole array, so it waits for more than 32 gaps that are also more
    // than half: 33 gaps in 65 entries squeeze, 33 in 66 do not.
    if (l.gaps > 32 && l.gaps * 2 > l.count) {
        Squeeze(l);
    } else {
        Summarize(l, at);
    }
}

void AxoFreeMirrors::Resize(uint32_t list, uint32_t offset, uint32_t payload) {
    if (!enabled_) return;
    const uint32_t at = Find(list, offset);
    if (at == kNone) return;
    lists_[list].entries[at].payload = payload;
    Summarize(lists_[list], at);
}

// The block keeps its place in the list under its new offset. `to` must not be 0, which marks a
// gap.
void AxoFreeMirrors::Move(uint32_t list, uint32_t from, uint32_t to, uint32_t payload) {
    if (!enabled_) return;
    const uint32_t at = Find(list, from);
    if (at == kNone) return;
    lists_[list].entries[at] = Entry{to, payload};
    Summarize(lists_[list], at);
}

void AxoFreeMirrors::Drop(uint32_t list) {
    if (!enabled_ || !list || list >= listCount_) return;
    std::free(lists_[list].entries);
    std::free(lists_[list].groups);
    // The number heads the reuse chain, so the next Insert that makes a list takes it over; the
    // caller has to forget it.
    lists_[list] = List{nullptr, nullptr, 0, 0, 0, freeLists_};
    freeLists_ = list;
    if (hintList_ == list) hintList_ = 0;
}

uint32_t AxoFreeMirrors::Walk(uint32_t list, uint32_t request, int64_t* budget,
                              int64_t* largest, uint64_t* walked) {
    if (!enabled_ || !list || list >= listCount_) return 0;
    const List& l = lists_[list];
    // In 64 bits, since adding 8 to a request near UINT32_MAX would wrap to a tiny need.
    const uint64_t need = uint64_t(request) + 8;
    int64_t left = *budget;
    int64_t most = *largest;
    uint64_t looked = 0;
    uint32_t found = 0;
    for (uint32_t i = l.count; i-- > 0;) {
        if ((i + 1) % kGroup == 0) {
            // A whole group ahead: passed in one step when it holds no fit
            // and the budget cannot fall below the request inside it.
            const Summary& g = l.groups[i / kGroup];
            // Payloads only lower the budget, so if it covers the request after the group, it did
            // throughout. With request 100 and 1000 left, a sum of 850 leaves 150 and is passed;
            // 950 would leave 50, so the entries are taken singly to find the stopping point.
            if (g.largest < need && left - int64_t(g.sum) >= int64_t(request)) {
                left -= g.sum;
                if (g.largest > most) most = g.largest;
                looked += g.blocks;
                i -= kGroup - 1;
                continue;
            }
        }
        const Entry e = l.entries[i];
        if (!e.offset) continue;
        looked++;
        if (e.payload >= need) {
            found = e.offset;
            hintList_ = list;
            hintAt_ = i;
            break;
        }
        if (e.payload > most) most = e.payload;
        left -= e.payload;
        // Tested after the payload is charged, so the first live block is looked at even on a
        // budget already below the request.
        if (left < request) break;
    }
    *budget = left;
    *largest = most;
    *walked += looked;
    return found;
}

void AxoFreeMirrors::Visit(uint32_t list,
                           bool (*visit)(void* context, uint32_t offset, uint32_t payload),
                           void* context) const {
    if (!enabled_ || !list || list >= listCount_) return;
    const List& l = lists_[list];
    for (uint32_t i = l.count; i-- > 0;) {
        if (l.entries[i].offset && !visit(context, l.entries[i].offset, l.entries[i].payload))
            return;
    }
}
