/*
 * Keeps child sprites sorted by priority and composes them into an image buffer, repainting
 * changed areas only. A change enters through UpdateSprite, which turns a child into an area, and
 * UpdateRect, which merges that area into the dirty list and reports it to the base class. Draw
 * later calls UpdateBuffer, which refreshes the cached opaque rectangles and sends each area
 * through RedrawRect to DrawSprites, then draws the buffer as an image. DrawSprites trusts that
 * cache, so UpdateBuffer has to run first. In dynamic mode the buffer is bypassed: DrawChildren
 * draws into the caller's context and gathers the children's bounds.
 */
#include "sprite/ESpriteServer.h"

#include <algorithm>
#include <typeinfo>

#include "sprite/SpriteMath.h"

using namespace sprite_math;

namespace {

// A plain image sprite drawn untransformed: it touches no pixel outside its
// rectangle, and clipped to any part of an area it draws there what it draws
// over the whole area. Others (a nested tree recomposes when it draws;
// transformed outlines are clipped as polygons) promise neither.
bool IsPlainPlacedImage(ESprite* child) {
    // The exact type is compared, so a class derived from EImageSprite, a nested server included,
    // does not pass.
    if (typeid(*child) != typeid(EImageSprite)) return false;
    const UvoDrawImageParam& p = static_cast<EImageSprite*>(child)->GetDrawParam();
    if (p.matrix || (p.flags & (kUvoDrawTransformed | kUvoDrawPolygon))) return false;
    // A smoothed fixed-point position must have its low 16 bits clear in both coordinates: x =
    // 0x00020000 passes, x = 0x00018000 does not.
    return !((p.flags & kUvoDrawFixedPoint) && (p.flags & kUvoDrawSmooth) && ((p.x | p.y) & 0xFFFF));
}

// Where such a sprite misses the area it need not be drawn at all.
bool MissesArea(ESprite* child, const ESpriteRect& inArea) {
    // Edges are inclusive, so x0 == x1 is still one pixel wide; only an inverted intersection
    // means a miss.
    if (inArea.x0 <= inArea.x1 && inArea.y0 <= inArea.y1) return false;
    return IsPlainPlacedImage(child);
}

// The back colour and every sprite are drawn into one band of rows of a
// large area at a time, which stays in the caches meanwhile.
constexpr int64_t kBandBytes = 64 * 1024;
constexpr int64_t kMinBandRows = 16;

// Rows per band are the byte budget divided by the bytes of one row of the area. 200 pixels at 32
// bits take 800 bytes, giving 81 rows; 4096 pixels take 16384 bytes, giving 4, which is raised to
// 16. Depths under 8 bits count as one byte per pixel, which also keeps the divisor above zero.
int32_t BandRows(const UvoImageBuffer* image, const ESpriteRect& rect) {
    const int64_t rowBytes = std::max<int64_t>(int64_t{rect.x1} - rect.x0 + 1, 1) *
                             std::max<uint32_t>(image->bitsPerPixel / 8, 1);
    return static_cast<int32_t>(std::clamp<int64_t>(kBandBytes / rowBytes, kMinBandRows, INT32_MAX / 2));
}

// Equal rectangles contain each other, which is how UpdateRect drops an area reported twice.
bool Contains(const ESpriteRect& outer, const ESpriteRect& inner) {
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 &&
           outer.y1 >= inner.y1;
}

ESpriteRect Union(const ESpriteRect& a, const ESpriteRect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

ESpriteServer::ESpriteServer() = default;

// Children are deleted here, so the server owns whatever is still in its list; a sprite that must
// outlive it has to be detached first.
ESpriteServer::~ESpriteServer() {
    ReleaseRenderContext();
    DeleteAllSprite();
    ClearDirtyList();
    m_secondEye.Release();
    m_zBuffer.Release();
}

// Clearing the pointer makes a second call harmless and lets DrawSprites create a new context at
// the next composition.
void ESpriteServer::ReleaseRenderContext() {
    if (m_context) E3DRenderContext::Release(m_context);
    m_context = nullptr;
}

// ---- the child list

int32_t ESpriteServer::Bisect(int32_t key, bool* equal) const {
    int32_t lo = 0, hi = static_cast<int32_t>(m_children.size()) - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t p = m_children[mid].priority;
        if (key < p) {
            hi = mid - 1;
        } else if (key > p) {
            lo = mid + 1;
        } else {
            *equal = true;
            // With duplicates this can be any record of the equal run, not its first: for 1, 5, 5,
            // 5, 9 and key 5 it returns index 2.
            return mid;
        }
    }
    *equal = false;
    return lo;
}

// Searches by the sprite's own m_priority, which must therefore match the priority in its record.
// Bisect lands somewhere in the run of equal priorities, so the run is scanned in both directions
// from there.
int32_t ESpriteServer::FindSprite(const ESprite* sprite) const {
    if (!sprite) return -1;
    const int32_t key = sprite->m_priority;
    bool equal = false;
    const int32_t mid = Bisect(key, &equal);
    if (!equal) return -1;
    if (m_children[mid].sprite == sprite) return mid;
    for (int32_t i = mid - 1; i >= 0 && m_children[i].priority == key; --i)
        if (m_children[i].sprite == sprite) return i;
    const int32_t n = static_cast<int32_t>(m_children.size());
    for (int32_t i = mid + 1; i < n && m_children[i].priority == key; ++i)
        if (m_children[i].sprite == sprite) return i;
    return -1;
}

uint32_t ESpriteServer::InsertSortedByKey(int32_t key, ESprite* sprite) {
    bool equal = false;
    const int32_t at = Bisect(key, &equal);  // in front of an equal record
    m_children.insert(m_children.begin() + at, ChildRecord{key, sprite, false, {0, 0, -1, -1}});
    return static_cast<uint32_t>(at);
}

// Adding a sprite that is already in this list only moves it to the new priority. The parent and
// priority are set before the area is reported, so that the sprite is a complete child by then.
void ESpriteServer::AddSprite(int32_t priority, ESprite* sprite) {
    if (!sprite || sprite == this) return;
    if (FindSprite(sprite) >= 0) {
        ChangePriority(sprite, priority);
        return;
    }
    InsertSortedByKey(priority, sprite);
    sprite->m_parent = this;
    sprite->m_priority = priority;
    UpdateSprite(sprite, nullptr);
}

// Moves the record by neighbour swaps and stops at equal priorities without passing them: a sprite
// whose number falls ends behind its new equals, one whose number rises ends in front of them. If
// the place stays the same the picture does too, and no area is reported.
void ESpriteServer::ChangePriority(ESprite* child, int32_t priority) {
    const int32_t found = FindSprite(child);
    if (found < 0 || child->m_priority == priority) return;
    int32_t i = found;
    const int32_t n = static_cast<int32_t>(m_children.size());
    if (priority < child->m_priority) {
        while (i > 0 && m_children[i - 1].priority > priority) {
            std::swap(m_children[i - 1], m_children[i]);
            --i;
        }
    } else {
        while (i < n - 1 && m_children[i + 1].priority < priority) {
            std::swap(m_children[i + 1], m_children[i]);
            ++i;
        }
    }
    m_children[i].priority = priority;
    child->m_priority = priority;
    if (i != found) UpdateSprite(child, nullptr);
}

int32_t ESpriteServer::DetachSprite(ESprite* sprite) {
    if (FindSprite(sprite) < 0) return 1;
    // The area is reported while the sprite is still a child, so that the place it leaves gets
    // repainted.
    UpdateSprite(sprite, nullptr);
    // Looked up again because the report runs through virtual methods, which may have changed the
    // list.
    const int32_t i = FindSprite(sprite);
    sprite->m_parent = nullptr;
    if (i >= 0) m_children.erase(m_children.begin() + i);
    return 0;
}

void ESpriteServer::DetachAllSprite() {
    for (ChildRecord& r : m_children)
        if (r.sprite) r.sprite->m_parent = nullptr;
    m_children.clear();
}

int32_t ESpriteServer::DeleteSprite(ESprite* sprite) {
    if (DetachSprite(sprite) != 0) return 1;
    delete sprite;
    return 0;
}

// The list is emptied and the parent pointers are cleared before the first delete, so no
// destructor can reach this list through its parent or find a half-deleted sibling in it. Deletion
// runs from the back-most child to the front.
void ESpriteServer::DeleteAllSprite() {
    std::vector<ESprite*> collected;
    collected.reserve(m_children.size());
    for (ChildRecord& r : m_children) {
        if (r.sprite) r.sprite->m_parent = nullptr;
        collected.push_back(r.sprite);
    }
    m_children.clear();
    for (size_t i = collected.size(); i-- > 0;) delete collected[i];
}

int32_t ESpriteServer::ProcessTime(uint32_t elapsed) {
    // A child may detach or delete siblings: each slot is read afresh.
    const size_t n = m_children.size();
    // The count taken at the start bounds the loop, so children that add sprites while being
    // ticked cannot keep it running.
    for (size_t i = 0; i < n; ++i) {
        if (i >= m_children.size()) break;
        if (ESprite* s = m_children[i].sprite) s->ProcessTime(elapsed);
    }
    return 0;
}

// ---- modes, buffers and accessors

bool ESpriteServer::EnableDynamicMode(bool on) {
    const bool previous = m_dynamic;
    // The two modes cover different areas, the image rectangle or the children's bounds, so the
    // change is reported once under each.
    UpdateRect(nullptr);
    m_dynamic = on;
    UpdateRect(nullptr);
    return previous;
}

// Without a buffer, drawing the children directly is the only way. A transparency or a matrix
// applies to the composed image as a whole, so either one forces the buffered way even when
// dynamic mode is switched on.
bool ESpriteServer::IsDynamicMode() {
    if (!record) return true;
    return m_dynamic && m_draw.transparency == 0 && !m_draw.matrix;
}

void ESpriteServer::CreateZBuffer() {
    if (!record) return;
    m_zBuffer.Create(kZBufferFormat, record->width, record->height, 32, 0);
}

int32_t ESpriteServer::CreateStereoBuffer(const EStereoViewInfo* view) {
    if (!record) return 1;
    UvoImageBuffer* eye =
        m_secondEye.Create(record->format, record->width, record->height, record->bitsPerPixel, 0);
    if (!eye) return 1;
    uvoReverseImageRows(eye);
    m_stereo = true;
    if (view) m_view = *view;
    return 0;
}

void ESpriteServer::DeleteStereoBuffer() {
    m_stereo = false;
    m_secondEye.Release();
}

UvoImageBuffer* ESpriteServer::Create(uint32_t format, int32_t width, int32_t height,
                                      uint32_t bitsPerPixel, uint32_t flags) {
    // Puts the viewer over the centre of the image, at twice the smaller half-size: 640 by 480
    // gives 320, 240, 480. A position set with SetScreenPosition before this call is overwritten.
    m_viewer[0] = width * 0.5f;
    m_viewer[1] = height * 0.5f;
    m_viewer[2] = 2.0f * std::min(width * 0.5f, height * 0.5f);
    return EImageSprite::Create(format, width, height, bitsPerPixel, flags);
}

void ESpriteServer::Release() {
    ReleaseRenderContext();
    EImageSprite::Release();
}

void ESpriteServer::ClearDirtyList() {
    m_dirty.clear();
    m_dirtyState = kClean;
}

// ---- recording changes

int32_t ESpriteServer::UpdateRect(ESpriteRect* rect) {
    if (!rect) {
        m_dirtyState = kWhole;
        m_dirty.clear();
        ESprite::UpdateRect(nullptr);
        return 1;
    }
    if (rect->x0 > rect->x1 || rect->y0 > rect->y1) return 0;
    // This also catches a missing buffer, so record can be read further down.
    if (IsDynamicMode()) {
        ExtendBounds(*rect);
        ESprite::UpdateRect(rect);
        return 1;
    }
    if (m_dirtyState == kWhole) return ESprite::UpdateRect(rect);

    const int32_t w = record->width, h = record->height;
    ESpriteRect r = *rect;
    if (r.x1 < 0 || r.x0 >= w || r.y1 < 0 || r.y0 >= h) return 0;
    r.x0 = std::max(r.x0, 0);
    r.x1 = std::min(r.x1, w - 1);
    r.y0 = std::max(r.y0, 0);
    r.y1 = std::min(r.y1, h - 1);

    // Listed areas that hold the new one make it redundant; after that, areas inside the new one
    // are dropped. Walking backwards keeps the indices still to be visited valid across an erase.
    for (size_t i = m_dirty.size(); i-- > 0;)
        if (Contains(m_dirty[i], r)) return 0;
    for (size_t i = m_dirty.size(); i-- > 0;)
        if (Contains(r, m_dirty[i])) m_dirty.erase(m_dirty.begin() + static_cast<ptrdiff_t>(i));

    if (r.x0 <= 0 && r.x1 >= w - 1 && r.y0 <= 0 && r.y1 >= h - 1) {
        m_dirtyState = kWhole;
        m_dirty.clear();
        ESprite::UpdateRect(nullptr);
        *rect = r;
        return 1;
    }
    // A full list collapses into one bounding rectangle with the new area: the 33rd entry leaves a
    // single one. That may repaint more than needed but never less.
    if (m_dirty.size() >= kMaxDirtyRects) {
        for (const ESpriteRect& d : m_dirty) r = Union(r, d);
        m_dirty.clear();
    }
    m_dirtyState = kPartial;
    ESprite::UpdateRect(&r);
    *rect = r;
    m_dirty.push_back(r);
    return 1;
}

int32_t ESpriteServer::UpdateSprite(ESprite* child, const ESpriteRect* rect) {
    ESpriteRect area;
    if (!m_stereo) {
        child->GetRectangle(&area);
        return UpdateRect(&area);
    }
    EStereoViewInfo view = m_view;
    ESpriteRect eyes[2];
    for (int eye = 0; eye < 2; ++eye) {
        view.eye = eye;
        if (eye == 1) view.parallax = -m_view.parallax;
        if (!rect) {
            child->GetStereoRectangle(&eyes[eye], &view);
        } else {
            eyes[eye] = *rect;
            child->TransformRectangle(&eyes[eye], &view);
        }
    }
    // Both eyes share one dirty list, so the area has to cover the child in each: 10..19 and
    // 14..23 become 10..23.
    area = Union(eyes[0], eyes[1]);
    return UpdateRect(&area);
}

void ESpriteServer::ExtendBounds(const ESpriteRect& r) {
    m_bounds = Union(m_bounds, r);
}

// ---- composition

void ESpriteServer::UpdateBuffer() {
    if (record && mode == kOwned && !IsDynamicMode()) {
        // The list is kept empty in the whole state, so the full rectangle is supplied here.
        if (m_dirtyState == kWhole)
            m_dirty.push_back({0, 0, record->width - 1, record->height - 1});
        // Child geometry may have changed since the last composition, so the opaque cache is
        // rebuilt before any area is drawn.
        for (size_t i = m_children.size(); i-- > 0;) {
            ChildRecord& c = m_children[i];
            c.opaque = c.sprite && c.sprite->GetOpaqueRectangle(&c.opaqueRect);
        }
        // With neither children nor a back colour, the pixels in the buffer are left as they are.
        if (!m_children.empty() || m_backEnabled) {
            // Drawing may record new areas: compose the list as it stood.
            const std::vector<ESpriteRect> areas = m_dirty;
            for (const ESpriteRect& r : areas) RedrawRect(r);
        }
    }
    ClearDirtyList();
}

void ESpriteServer::RedrawRect(const ESpriteRect& rect) {
    if (m_stereo && m_secondEye.record) {
        EStereoViewInfo view = m_view;
        view.eye = 0;
        DrawSprites(record, rect, &view);
        view.parallax = -view.parallax;
        view.eye = 1;
        DrawSprites(m_secondEye.record, rect, &view);
    } else if (CanDrawInBands(rect)) {
        const int32_t rows = BandRows(record, rect);
        // The last band is cut at the lower edge: rows 0 to 99 in bands of 16 end with 96 to 99.
        for (int32_t y = rect.y0; y <= rect.y1; y += rows)
            DrawSprites(record, {rect.x0, y, rect.x1, std::min(y + rows - 1, rect.y1)}, nullptr);
    } else {
        DrawSprites(record, rect, nullptr);
    }
}

// Bands give the pixels of one pass when every child the area shows is a
// plain placed image and no depth image is filled alongside.
bool ESpriteServer::CanDrawInBands(const ESpriteRect& rect) {
    // Areas up to two bands high go in one pass: with 16-row bands, 32 rows stay whole and 33 are
    // split.
    if (m_zBuffer.record || int64_t{rect.y1} - rect.y0 + 1 <= 2 * int64_t{BandRows(record, rect)}) return false;
    for (const ChildRecord& c : m_children) {
        if (!c.sprite || !c.sprite->IsVisible()) continue;
        if (!IsPlainPlacedImage(c.sprite)) return false;
    }
    return true;
}

void ESpriteServer::FillClip(UvoDrawContext* dc, const ESpriteRect& clip, uint32_t color) {
    if (dc->ops.FillRectangle(dc, &clip, color, 0, 0) == 0) dc->ops.FillShape(dc);
}

void ESpriteServer::DrawSprites(UvoImageBuffer* destination, const ESpriteRect& clip,
                                const EStereoViewInfo* view) {
    if (!destination) return;
    const int32_t n = static_cast<int32_t>(m_children.size());
    const int32_t first = std::max(n - kOcclusionDepth, 0);
    if (!m_context) m_context = E3DRenderContext::Create();
    if (!m_context) return;
    UvoDrawContext* dc = E3DRenderContext::GetDrawContext(m_context);

    UvoImageBuffer* depth = m_zBuffer.record;
    // The depth image is first made the destination itself, to be cleared within the clip, and
    // only then attached as depth to the real destination.
    if (depth) {
        E3DRenderContext::SetDestination(m_context, depth, &clip, nullptr, m_viewer);
        FillClip(dc, clip, kZBufferClear);
    }
    E3DRenderContext::SetDestination(m_context, destination, &clip, depth, m_viewer);
    E3DRenderContext::SetRenderFlags(m_context, m_renderFlags);
    dc->ops.SetFlags(dc, m_drawFlags);

    int32_t start = n;
    if (m_backEnabled) {
        bool covered = false;
        if (!view) {
            // The front-most opaque child covering the clip becomes the first one drawn. With 20
            // children the search starts at index 4; if child 10 covers the clip, children 11 to
            // 19 and the back colour are skipped.
            for (int32_t i = first; i < n; ++i) {
                if (m_children[i].opaque && Contains(m_children[i].opaqueRect, clip)) {
                    start = i + 1;
                    covered = true;
                    break;
                }
            }
        }
        if (!covered) FillClip(dc, clip, m_backColor);
    }

    for (int32_t i = start - 1; i >= 0; --i) {
        // Drawing a child may shorten the list, so the index is checked against the current size.
        if (i >= static_cast<int32_t>(m_children.size())) continue;
        ESprite* child = m_children[i].sprite;
        if (!child || !child->IsVisible()) continue;
        if (view) {
            child->DrawStereo(m_context, view);
            continue;
        }
        ESpriteRect r;
        child->GetRectangle(&r);
        r = {std::max(r.x0, clip.x0), std::max(r.y0, clip.y0), std::min(r.x1, clip.x1),
             std::min(r.y1, clip.y1)};
        if (MissesArea(child, r)) continue;
        if (i < first) {
            child->Draw(m_context);
            continue;
        }
        // Only opaque children in front of this one and among the back-most sixteen are tested,
        // which limits a pass to 120 comparisons.
        bool hidden = false;
        for (int32_t j = first; j < i && !hidden; ++j)
            hidden = m_children[j].opaque && Contains(m_children[j].opaqueRect, r);
        if (!hidden) child->Draw(m_context);
    }
}

void ESpriteServer::DrawChildren(E3DRenderContext* context, const EStereoViewInfo* view) {
    UvoDrawContext* dc = E3DRenderContext::GetDrawContext(context);
    UvoPoint origin{0, 0};
    dc->ops.GetOrigin(dc, &origin);
    const UvoPoint moved{origin.x + FixedFloor(m_draw.x), origin.y + FixedFloor(m_draw.y)};
    dc->ops.SetOrigin(dc, &moved);
    // Starts inverted so that the first union replaces it. The second eye does not reset it, so
    // the bounds end up covering both eyes.
    if (!view || view->eye == 0) m_bounds = {0x7FFF, 0x7FFF, -1, -1};
    const size_t n = m_children.size();
    for (size_t k = n; k-- > 0;) {
        if (k >= m_children.size()) continue;
        ESprite* child = m_children[k].sprite;
        if (!child) continue;
        if (child->IsVisible()) {
            if (view)
                child->DrawStereo(context, view);
            else
                child->Draw(context);
        }
        // Invisible children count towards the bounds as well.
        ESpriteRect r;
        if (view)
            child->GetStereoRectangle(&r, view);
        else
            child->GetRectangle(&r);
        ExtendBounds(r);
    }
    // The caller goes on using this context, so its origin is put back.
    dc->ops.SetOrigin(dc, &origin);
}

void ESpriteServer::Draw(E3DRenderContext* context) {
    if (IsDynamicMode()) {
        DrawChildren(context, nullptr);
        return;
    }
    UpdateBuffer();
    EImageSprite::Draw(context);
}

void ESpriteServer::DrawStereo(E3DRenderContext* context, const EStereoViewInfo* view) {
    if (IsDynamicMode()) {
        DrawChildren(context, view);
        return;
    }
    UpdateBuffer();
    if (!m_stereo) {
        EImageSprite::DrawStereo(context, view);
        return;
    }
    // The source is switched on a copy, so m_draw stays as it was for later draws.
    UvoDrawImageParam block = m_draw;
    block.source = (!view || view->eye == 0) ? record : m_secondEye.record;
    if (block.source) DrawBlock(context, block);
}

// In dynamic mode the bounds are in the children's coordinates, gathered by the last DrawChildren
// and widened by areas reported since; the server's position is added here.
ESpriteRect* ESpriteServer::GetRectangle(ESpriteRect* out) {
    if (!IsDynamicMode()) return EImageSprite::GetRectangle(out);
    const int32_t x = FixedFloor(m_draw.x), y = FixedFloor(m_draw.y);
    *out = {m_bounds.x0 + x, m_bounds.y0 + y, m_bounds.x1 + x, m_bounds.y1 + y};
    return out;
}

bool ESpriteServer::GetOpaqueRectangle(ESpriteRect* out) {
    if (!record || (m_draw.flags & 0xFFFF0000u) || m_draw.matrix || m_draw.transparency != 0 ||
        !m_visible || IsDynamicMode())
        return false;
    // A buffer in one of these formats does not vouch for its own pixels, so the back-most child's
    // opaque rectangle is used instead.
    if (!(record->format & (kUvoFormatKeyColor | kUvoFormatAlpha)) &&
        record->format != kUvoFormatGrey)
        return EImageSprite::GetOpaqueRectangle(out);
    if (mode != kOwned || m_children.empty()) return false;
    ESprite* back = m_children.back().sprite;
    ESpriteRect r;
    if (!back || !back->GetOpaqueRectangle(&r)) return false;
    *out = {r.x0 + FixedCeil(m_draw.x), r.y0 + FixedCeil(m_draw.y), r.x1 + FixedFloor(m_draw.x),
            r.y1 + FixedFloor(m_draw.y)};
    return true;
}
