/*
 * Builds and queries the nodes of a pattern tree: AddChild appends a node and links it to its
 * parent, and a set node splits its members between a bitmap and a string.
 */
#include "base/text/EFormatElement.h"

EFormatElement::EFormatElement(uint32_t kind, EFormatElement* parent)
    : kind(kind), flags(0), parent(parent), set{0, 0, 0, 0} {}

EFormatElement* EFormatElement::AddChild(uint32_t childKind) {
    EFormatElement* e = new EFormatElement(childKind, this);
    if (!e) return nullptr;
    uint32_t n = GetLength();
    SetAt(n, e);
    // Reading the slot back shows whether the append took hold; if not, the child is deleted here
    // so that it does not leak.
    if (GetAt(n) != e) {
        delete e;
        return nullptr;
    }
    return e;
}

uint32_t EFormatElement::CountCaptureGroups() const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < GetLength(); i++) {
        const EFormatElement* c = GetAt(i);
        if (!c) continue;
        if (c->kind == kCaptureStart) count++;
        count += c->CountCaptureGroups();
    }
    return count;
}

int32_t EFormatElement::IndexOfChild(const EFormatElement* e) const {
    return Find(e);
}

void EFormatElement::AddMember(WChar u) {
    if (u < 128) {
        // 'A' is 65, so it sets bit 1 of set[2].
        set[u >> 5] |= 1u << (u & 31);
    } else if (text.Find(u) < 0) {
        WChar one[2] = {u, 0};
        text.Append(one, 1);
    }
}

bool EFormatElement::MatchesUnit(WChar u) const {
    bool member = u < 128 ? ((set[u >> 5] >> (u & 31)) & 1) != 0 : text.Find(u) >= 0;
    return (flags & kFlagNegated) ? !member : member;
}
