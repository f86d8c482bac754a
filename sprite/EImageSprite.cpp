/*
 * Places, scales, rotates and draws one held image, and answers which screen area it covers.
 * Changes go into m_param or the held record, and UpdateTransform derives m_matrix, m_draw and the
 * two rectangles from them. Drawing and the area queries then read that derived state, so code
 * that changes the image or its geometry must call UpdateTransform afterwards. Setters call
 * UpdateRect before a change as well as after it, so that both the old and the new area are
 * reported. For stereo views a temporary copy of m_draw is shifted sideways and m_draw itself
 * stays as it is.
 */
#include "sprite/EImageSprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/UvoTransform2D.h"
#include "sprite/SpriteMath.h"

using namespace sprite_math;

namespace {

// Serves two tests: whether the matrix is close enough to identity to be dropped, and whether its
// determinant is too small to invert.
constexpr double kIdentityTolerance = 1e-5;

bool IsFixed(const UvoDrawImageParam& block) {
    return (block.flags & kUvoDrawFixedPoint) != 0;
}

// The rotation centre in the position's units: 16.16 positions take a 16.16
// pivot so the subtraction keeps its fraction. Centres beyond any image size
// are held to the range a 16.16 word can carry.
int32_t PivotUnits(int32_t v, bool fixed) {
    if (!fixed) return v;
    // 32767 * 65536 is 2147418112, which still fits a signed 32-bit word; 32768 * 65536 would not.
    return std::clamp(v, -32767, 32767) * 65536;
}

}  // namespace

EImageSprite::EImageSprite() {
    m_param = SpriteParam{};
    // Unit scales and a right angle between the axes show the image unchanged. Left at zero, the
    // scales would shrink it to nothing.
    m_param.rHorzUnit = 1.0f;
    m_param.rVertUnit = 1.0f;
    m_param.rCrossingAngle = 90.0f;
    m_param.rgbLightColor = 0xFFFFFF;
    m_draw = UvoDrawImageParam{};
    std::fill(std::begin(m_matrix), std::end(m_matrix), 0.0f);
    m_destination = {0, 0, -1, -1};
    m_opaque = {0, 0, -1, -1};
    UpdateTransform();
}

EImageSprite::~EImageSprite() = default;

bool EImageSprite::IsVisible() {
    // Uses the same depth limit as UpdateTransform, which gives such a sprite a scale of zero.
    if ((m_param.nFlags & kSpritePerspective) && m_param.rZOrder < 1.0f) return false;
    return m_visible && m_param.nTransparency < 256;
}

ESpriteRect* EImageSprite::GetRectangle(ESpriteRect* out) {
    *out = m_destination;
    return out;
}

ESpriteRect* EImageSprite::GetStereoRectangle(ESpriteRect* out, const EStereoViewInfo* view) {
    if (!record) {
        *out = {0, 0, -1, -1};
        return out;
    }
    UvoDrawImageParam block;
    GetStereoDrawParam(&block, view);
    return GetDrawRect(out, ESpriteRect{0, 0, record->width, record->height}, block);
}

bool EImageSprite::GetOpaqueRectangle(ESpriteRect* out) {
    // The answer is a promise that the area hides what lies behind it, so a matrix, any of the
    // upper 16 flag bits or any transparency refuses it. `out` is left untouched when the answer
    // is false.
    if (!record || (m_draw.flags & 0xFFFF0000u) || m_draw.matrix || m_draw.transparency != 0 ||
        !m_visible)
        return false;
    if (record->format & (kUvoFormatKeyColor | kUvoFormatAlpha)) return false;
    if (record->format == kUvoFormatGrey) return false;
    *out = m_opaque;
    return true;
}

void EImageSprite::DrawBlock(E3DRenderContext* context, const UvoDrawImageParam& block) {
    UvoDrawContext* dc = E3DRenderContext::GetDrawContext(context);
    if (!dc) return;
    // Draw may run only after PrepareDrawImage has answered 0; otherwise nothing is drawn.
    if (dc->ops.PrepareDrawImage(dc, &block) == 0) dc->ops.Draw(dc);
}

void EImageSprite::Draw(E3DRenderContext* context) {
    if (!record) return;
    DrawBlock(context, m_draw);
}

void EImageSprite::DrawStereo(E3DRenderContext* context, const EStereoViewInfo* view) {
    if (!record) return;
    UvoDrawImageParam block;
    GetStereoDrawParam(&block, view);
    DrawBlock(context, block);
}

void EImageSprite::TransformRectangle(ESpriteRect* rect, const EStereoViewInfo* view) {
    // `rect` is both input and output, so the source rectangle is copied before the result is
    // written.
    ESpriteRect in = *rect;
    if (view) {
        UvoDrawImageParam block;
        GetStereoDrawParam(&block, view);
        GetDrawRect(rect, in, block);
    } else {
        GetDrawRect(rect, in, m_draw);
    }
}

AxoError EImageSprite::LoadImage(AxoFileObject* file) {
    AxoError result = UvoImage::Load(file, nullptr, nullptr);
    // Flags change only after a successful load, but the transform is rebuilt in either case so
    // that m_draw.source matches the record held now.
    if (result == kAxoSuccess && record) SetFlagsForNewImage(record->format);
    UpdateTransform();
    return result;
}

UvoPoint* EImageSprite::GetPosition(UvoPoint* out) {
    *out = m_param.ptDstPos;
    return out;
}

void EImageSprite::MovePosition(int32_t x, int32_t y) {
    // Reports the area being left; UpdateTransform reports the new one. Without this call the old
    // place would not be redrawn.
    UpdateRect(nullptr);
    m_param.ptDstPos = {x, y};
    UpdateTransform();
}

float EImageSprite::GetZOrder() {
    return m_param.rZOrder;
}
float EImageSprite::GetZScale() {
    return m_param.rZScale;
}

void EImageSprite::SetZOrder(float z) {
    UpdateRect(nullptr);
    m_param.rZOrder = z;
    UpdateRect(nullptr);
}

void EImageSprite::SetZScale(float z) {
    UpdateRect(nullptr);
    m_param.rZScale = z;
    UpdateRect(nullptr);
}

// Only the two lowest flag bits are adapted to the format, so flags 0x8003 become 0x8001 for an
// RGBA image and perspective survives. Other formats leave the flags alone, and a null image only
// rebuilds the transform.
void EImageSprite::Attach(UvoImageBuffer* image) {
    if (image) {
        UpdateRect(nullptr);
        UvoImage::Attach(image);
        if (image->format == kUvoFormatRGBA)
            m_param.nFlags = (m_param.nFlags & ~2u) | 1u;
        else if (image->format == kUvoFormatGrey)
            m_param.nFlags |= 3u;
    }
    UpdateTransform();
}

void EImageSprite::Duplicate(const UvoImageBuffer* source, const UvoRect* rect) {
    if (source) {
        UpdateRect(nullptr);
        UvoImage::Duplicate(source, rect);
        if (record && record->format == kUvoFormatRGBA)
            m_param.nFlags = (m_param.nFlags & ~2u) | 1u;
        else if (record && record->format == kUvoFormatGrey)
            m_param.nFlags = 3u;
    }
    UpdateTransform();
}

UvoImageBuffer* EImageSprite::Create(uint32_t format, int32_t width, int32_t height,
                                     uint32_t bitsPerPixel, uint32_t flags) {
    UvoImageBuffer* image = UvoImage::Create(format, width, height, bitsPerPixel, flags);
    SetFlagsForNewImage(format);
    UpdateTransform();
    return image;
}

UvoImageBuffer* EImageSprite::Copy(const UvoImageBuffer* source, uint32_t flags) {
    UvoImageBuffer* image = UvoImage::Copy(source, flags);
    if (record) SetFlagsForNewImage(record->format);
    UpdateTransform();
    return image;
}

// Replaces the whole flag word, so perspective, smoothing and the fixed-point bit are lost on
// load, create and copy. A caller who wants them must set them again afterwards, and until then
// the position is read as whole pixels.
void EImageSprite::SetFlagsForNewImage(uint32_t format) {
    if (format == kUvoFormatRGBA) {
        m_param.nFlags = 1;
    } else if (format == kUvoFormatGrey) {
        m_param.nFlags = 3;
        m_param.rgbDimColor = 0xFFFFFF;
        m_param.rgbLightColor = 0xFFFFFF;
    } else {
        m_param.nFlags = 0;
    }
}

void EImageSprite::SetParameter(const SpriteParam* in) {
    UpdateRect(nullptr);
    m_param = *in;
    UpdateTransform();
}

void EImageSprite::SetTransparency(uint32_t transparency) {
    // Report while the sprite can still be seen: afterwards nothing would.
    if (transparency >= 256) UpdateRect(nullptr);
    m_param.nTransparency = transparency;
    // Transparency does not affect the geometry, so the draw block is patched without a rebuild.
    // The cap keeps the value from turning negative in the signed field.
    m_draw.transparency = static_cast<int32_t>(std::min<uint32_t>(transparency, 0x7FFFFFFF));
    UpdateRect(nullptr);
}

// The order matters: perspective adjusts position and scale, the matrix step turns the position
// into the image's origin, and only then is the origin brought to 16.16. Without an image the size
// counts as 0 by 0.
void EImageSprite::UpdateTransform() {
    const int32_t w = record ? record->width : 0;
    const int32_t h = record ? record->height : 0;

    m_draw.flags = m_param.nFlags & ~kSpriteOwnFlagsMask;
    int32_t x = m_param.ptDstPos.x;
    int32_t y = m_param.ptDstPos.y;
    double hs = m_param.rHorzUnit;
    double vs = m_param.rVertUnit;
    const bool fixed = IsFixed(m_draw);

    if (m_param.nFlags & kSpritePerspective) {
        // Depths below 1 collapse the image, which also keeps the division below away from zero.
        if (m_param.rZOrder < 1.0f) {
            hs = vs = 0.0;
        } else {
            const double f = static_cast<double>(m_param.rZScale) / m_param.rZOrder;
            hs *= f;
            vs *= f;
            if (const float* viewer = GetScreenPosition()) {
                // Scaled about the viewer point, which stays where it is.
                const double unit = fixed ? 65536.0 : 1.0;
                const double sx = viewer[0], sy = viewer[1];
                // With rZScale 200 and depth 400, f is 0.5: a viewer at 320 moves x from 100 to
                // 320 + 0.5 * (100 - 320) = 210. Dividing by `unit` first brings 16.16 positions
                // to pixels, and multiplying restores them.
                x = Round(unit * (sx + f * (x / unit - sx)));
                y = Round(unit * (sy + f * (y / unit - sy)));
            }
        }
    }

    // The rotation centre lands on the given position.
    int32_t origin[2] = {x, y};
    const int32_t pivot[2] = {PivotUnits(m_param.ptRevCenter.x, fixed),
                              PivotUnits(m_param.ptRevCenter.y, fixed)};
    // `origin` goes in as the position and comes back as the place of the image's corner. Unscaled
    // and unrotated, position 100 with centre 10 gives 90.
    uvoMakeAffineMatrix2D(m_matrix, origin, pivot, static_cast<float>(hs), static_cast<float>(vs),
                          m_param.rRevAngle, m_param.rCrossingAngle, 0);
    x = origin[0];
    y = origin[1];
    // From here on m_draw holds 16.16 positions whatever the caller supplied. Only m_param.nFlags
    // still tells which unit was given.
    if (!fixed) {
        m_draw.flags |= kUvoDrawFixedPoint;
        x = ToFixed(x);
        y = ToFixed(y);
    }

    m_draw.source = record;
    m_draw.sourceRect = nullptr;
    m_draw.color1 = m_param.rgbDimColor;
    m_draw.color2 = m_param.rgbLightColor;
    m_draw.transparency =
        static_cast<int32_t>(std::min<uint32_t>(m_param.nTransparency, 0x7FFFFFFF));
    // Copies the float's bits unchanged; an assignment could convert the number instead.
    std::memcpy(&m_draw.depthValue, &m_param.rZOrder, sizeof(float));
    m_draw.matrix = m_matrix;
    m_draw.parameter = m_param.rgbColorParam1;

    const bool identity = std::fabs(m_matrix[0] - m_matrix[3]) < kIdentityTolerance &&
                          std::fabs(m_matrix[1] - m_matrix[2]) < kIdentityTolerance &&
                          std::fabs(m_matrix[0] - 1.0) < kIdentityTolerance &&
                          std::fabs(m_matrix[1]) < kIdentityTolerance;
    if (identity) {
        // Without smoothing the image sits on whole pixels, and clearing the low 16 bits rounds
        // down: 10.5 becomes 10.
        if (!(m_draw.flags & kUvoDrawSmooth)) {
            x &= ~0xFFFF;
            y &= ~0xFFFF;
        }
        m_draw.x = x;
        m_draw.y = y;
        // The destination rounds outwards and the opaque area inwards. At x 10.5 with width 100
        // the destination runs from 10 to 111, while the opaque area runs from 11 to 109, leaving
        // out the partly covered edge pixels.
        m_destination = {FixedFloor(x), FixedFloor(y), FixedCeil(x) + w, FixedCeil(y) + h};
        m_opaque = {FixedCeil(x), FixedCeil(y), FixedFloor(x) + w - 1, FixedFloor(y) + h - 1};
        m_draw.matrix = nullptr;
    } else {
        m_draw.x = x;
        m_draw.y = y;
        // m_opaque is not refreshed here; GetOpaqueRectangle refuses while a matrix is set, so the
        // old value is not handed out.
        GetDrawRect(&m_destination, ESpriteRect{0, 0, w, h}, m_draw);
    }
    UpdateRect(nullptr);
}

UvoPoint EImageSprite::TransformPoint(int32_t x, int32_t y, const UvoDrawImageParam& block) {
    const int32_t X = IsFixed(block) ? FixedFloor(block.x) : block.x;
    const int32_t Y = IsFixed(block) ? FixedFloor(block.y) : block.y;
    if (const float* m = block.matrix) {
        // The matrix is applied to a row vector: m[0] and m[1] say where the image's x axis goes,
        // m[2] and m[3] its y axis. Products are formed in double, so large coordinates do not
        // overflow.
        return {AddClamped(Round(static_cast<double>(x) * m[0] + static_cast<double>(y) * m[2]), X),
                AddClamped(Round(static_cast<double>(x) * m[1] + static_cast<double>(y) * m[3]), Y)};
    }
    return {AddClamped(x, X), AddClamped(y, Y)};
}

ESpriteRect* EImageSprite::GetDrawRect(ESpriteRect* out, const ESpriteRect& in,
                                       const UvoDrawImageParam& block) {
    if (block.matrix) {
        // Rotation can make any corner the outermost, so all four are mapped and their bounds
        // taken, with a margin before and after. At scale 2 and position 0, the range 0 to 10
        // grows to -1 to 11, maps to -2 to 22 and ends as -3 to 24.
        const int32_t left = AddClamped(in.x0, -1), top = AddClamped(in.y0, -1);
        const int32_t right = AddClamped(in.x1, 1), bottom = AddClamped(in.y1, 1);
        const UvoPoint p[4] = {TransformPoint(left, top, block), TransformPoint(right, top, block),
                               TransformPoint(left, bottom, block), TransformPoint(right, bottom, block)};
        int32_t x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (const UvoPoint& q : p) {
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
        *out = {AddClamped(x0, -1), AddClamped(y0, -1), AddClamped(x1, 2), AddClamped(y1, 2)};
    } else if (IsFixed(block)) {
        *out = {AddClamped(in.x0, FixedFloor(block.x)), AddClamped(in.y0, FixedFloor(block.y)),
                AddClamped(in.x1, FixedCeil(block.x)), AddClamped(in.y1, FixedCeil(block.y))};
    } else {
        *out = {AddClamped(in.x0, block.x), AddClamped(in.y0, block.y), AddClamped(in.x1, block.x),
                AddClamped(in.y1, block.y)};
    }
    return out;
}

UvoPoint* EImageSprite::ScreenToImage(UvoPoint* out, int32_t x, int32_t y) const {
    const double m0 = m_matrix[0], m1 = m_matrix[1], m2 = m_matrix[2], m3 = m_matrix[3];
    const double det = m0 * m3 - m2 * m1;
    // A matrix that cannot be inverted gets a factor of 0, so each screen point then maps to the
    // rotation centre. Otherwise, at scale 2 with position 100 and centre 10, screen x 120 gives
    // image x 20.
    const double inv = std::fabs(det) > kIdentityTolerance ? 1.0 / det : 0.0;
    const double dx = static_cast<double>(x) - m_param.ptDstPos.x;
    const double dy = static_cast<double>(y) - m_param.ptDstPos.y;
    *out = {AddClamped(Round(dx * m3 * inv - dy * m2 * inv), m_param.ptRevCenter.x),
            AddClamped(Round(-dx * m1 * inv + dy * m0 * inv), m_param.ptRevCenter.y)};
    return out;
}

void EImageSprite::GetStereoDrawParam(UvoDrawImageParam* out, const EStereoViewInfo* view) {
    *out = m_draw;
    if (!IsFixed(*out)) {
        out->flags |= kUvoDrawFixedPoint;
        out->x = ToFixed(out->x);
        out->y = ToFixed(out->y);
    }
    if (!view) return;
    const float* viewer = GetScreenPosition();
    const double d = viewer ? viewer[2] : view->focus;
    double z = static_cast<double>(m_param.rZOrder) + view->depthOffset;
    // Keeps the depth at no less than twice the parallax, which limits the shift of very near
    // sprites.
    z = std::max(z, 2.0 * std::fabs(view->parallax));
    // The shift is zero at the focus depth and changes sign across it. With focus 100, z 200,
    // parallax 4 and d 100 it is 100 / 20000 * 4 * 100 = 2 pixels.
    const double shift = (z - view->focus) / (z * view->focus) * view->parallax * d;
    out->x = static_cast<int32_t>(static_cast<int64_t>(out->x) + Round(shift * 65536.0));
    // m_draw is in 16.16 by now, so the caller's own flag decides whether a fraction of a pixel
    // may remain.
    if (!(m_param.nFlags & kUvoDrawFixedPoint)) out->x &= ~0xFFFF;
}
