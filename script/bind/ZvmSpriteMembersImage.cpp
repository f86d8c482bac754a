// The Sprite's image and drawing members: what it shows, and drawing into
// its own buffer.
#include <cstdlib>
#include <string>

#include "graphics/EFontObject.h"
#include "graphics/image/UvoAnimation.h"
#include "platform/CodePage.h"
#include "script/bind/ZvmSpriteMembers.h"
#include "script/bind/ZvmSpriteMembersSupport.h"
#include "sprite/ERealFontImage.h"

using namespace zvm_sprite_members;

namespace {

// Negates in unsigned arithmetic, so the lowest int32_t, which has no positive counterpart, gives
// 2147483648 instead of overflowing. A value of -5 becomes 4294967291 as unsigned, and 0 minus
// that wraps round to 5.
uint32_t Magnitude(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : uint32_t(v);
}

// The fifteen words that DrawImage reads from a SpriteParam (colour
// parameter and Z scale stay 0).
SpriteParam ReadDrawBlock(const ZvmHash* param) {
    // Starts zeroed, and the readers below pass 0 as their default. A script that leaves out
    // rHorzUnit therefore hands over a unit of 0, not 1.
    SpriteParam block{};
    block.nFlags = static_cast<uint32_t>(param->GetIntegerElement(u"nFlags", 0));
    // A ptDstPos that is missing or is no Hash leaves the point at 0, 0 and raises no error;
    // ptRevCenter follows the same rule.
    if (const ZvmHash* p = SubHash(param, u"ptDstPos")) {
        block.ptDstPos = {p->GetIntegerElement(u"x", 0), p->GetIntegerElement(u"y", 0)};
    }
    if (const ZvmHash* p = SubHash(param, u"ptRevCenter")) {
        block.ptRevCenter = {p->GetIntegerElement(u"x", 0), p->GetIntegerElement(u"y", 0)};
    }
    block.rHorzUnit = static_cast<float>(param->GetRealElement(u"rHorzUnit", 0.0));
    block.rVertUnit = static_cast<float>(param->GetRealElement(u"rVertUnit", 0.0));
    block.rRevAngle = static_cast<float>(param->GetRealElement(u"rRevAngle", 0.0));
    block.rCrossingAngle = static_cast<float>(param->GetRealElement(u"rCrossingAngle", 0.0));
    block.rgbDimColor = static_cast<uint32_t>(param->GetIntegerElement(u"rgbDimColor", 0));
    block.rgbLightColor = static_cast<uint32_t>(param->GetIntegerElement(u"rgbLightColor", 0));
    block.nTransparency = static_cast<uint32_t>(param->GetIntegerElement(u"nTransparency", 0));
    block.rZOrder = static_cast<float>(param->GetRealElement(u"rZOrder", 0.0));
    return block;
}

}  // namespace

// Describes the animation's record if there is one, otherwise the sprite's own buffer. With
// neither, the script still gets a full ImageInfo whose members are all 0, not an error.
AxoError ZvmSprite::Handler_GetInfo(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    auto* anim = CheckedCast<UvoAnimation>(GetContent());
    const UvoImageBuffer* image = anim && anim->record ? anim->record : GetOwnBuffer();
    ZvmStructure* info = NewStructure(u"ImageInfo");
    // The frame count and the hot spot come from the animation alone, so a sprite that has just
    // its own buffer reports 0 frames.
    const uint32_t count = image && anim ? anim->GetImageCount() : 0;
    // The stored size is signed, so its magnitude is taken before it is used as a byte count.
    const uint32_t bytes = image ? Magnitude(image->imageSize) : 0;
    AddInteger(info, u"nFormatType", image ? image->format : 0);
    AddInteger(info, u"nImageWidth", image ? uint32_t(image->width) : 0);
    AddInteger(info, u"nImageHeight", image ? uint32_t(image->height) : 0);
    AddInteger(info, u"nBitsPerPixel", image ? uint32_t(image->bitsPerPixel) : 0);
    AddInteger(info, u"nFrameCount", count);
    AddInteger(info, u"xHotSpot", image && anim ? anim->hotSpotX : 0);
    AddInteger(info, u"yHotSpot", image && anim ? anim->hotSpotY : 0);
    // An animation counts the record's size once per frame: 1228800 bytes and 10 frames answer
    // 12288000. A buffer without an animation is counted once, although its nFrameCount is 0.
    AddInteger(info, u"nResourceBytes", uint32_t(anim ? bytes * count : bytes));
    return zvmPushResult(context, info);
}

// Shows a whole animation, one of its frames or a part of a frame, depending on the two optional
// arguments. The arguments are read before the old image is released, so an argument error leaves
// the sprite as it was.
AxoError ZvmSprite::Handler_AttachImage(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 1, 3)) return e;
    auto* resource =
        CheckedCast<ZvmResource>(ZvmContext::ConvertArgument(arguments, 1, u"Resource"));
    if (!resource) return NoResourceText();
    // A negative frame, which is also the default, stands for the whole animation; 0 and up pick a
    // single frame.
    int32_t frame = -1;
    if (AxoError e = ZvmContext::GetIntegerArgument(&frame, arguments, 2, -1)) return e;
    // Read leniently: an argument that does not answer as a Rect counts as not given and raises no
    // error.
    const ZvmHash* rect = LenientArgument(arguments, 3, u"Rect");
    {
        WindowLock lock;
        // Must come before the release, while the sprite still has the old picture whose area is
        // to be invalidated.
        InvalidateAll();
        Release();
        // Read after the release: a sprite given itself is empty now.
        auto* anim = CheckedCast<UvoAnimation>(resource->GetContent());
        // A resource without an animation leaves the sprite released, and the call still answers
        // 0.
        if (anim) {
            m_imageReference.SetReference(resource, context);
            m_frameIndex = frame;
            if (frame < 0) {
                AttachAnimation(anim);
            } else {
                // The result may be null, and both uses below test for that.
                UvoImageBuffer* image = anim->GetImage(static_cast<uint32_t>(frame));
                if (rect) {
                    const UvoRect r = ReadRect(rect, 0, 0, 0, 0);
                    m_sourceRect[0] = r.x0, m_sourceRect[1] = r.y0;
                    m_sourceRect[2] = r.x1, m_sourceRect[3] = r.y1;
                } else if (image) {
                    // The corners are inclusive: a frame of 640 by 480 gives 0, 0, 639, 479.
                    m_sourceRect[0] = 0, m_sourceRect[1] = 0;
                    m_sourceRect[2] = image->width - 1, m_sourceRect[3] = image->height - 1;
                }
                const UvoRect source{m_sourceRect[0], m_sourceRect[1], m_sourceRect[2],
                                     m_sourceRect[3]};
                EAnimationSprite* part = GetSpritePart();
                if (image) {
                    part->Duplicate(image, &source);
                } else {
                    // Without such a frame the part is given no image, so it does not go on
                    // showing an earlier one.
                    part->Attach(nullptr);
                }
                // The hot spot becomes the centre just for a full frame. With a Rect the part
                // keeps the centre it has.
                if (!rect) {
                    SpriteParam block;
                    // The current block is fetched first so that the other parameters go back
                    // unchanged when it is set again.
                    part->GetParameter(&block);
                    block.ptRevCenter = {anim->hotSpotX, anim->hotSpotY};
                    part->SetParameter(&block);
                }
            }
        }
    }
    return zvmPushInteger(context, 0);
}

// Replaces whatever the sprite shows with a new buffer of the given format and size. All three
// arguments are read before the release, so a bad one costs the sprite nothing.
AxoError ZvmSprite::Handler_CreateSprite(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 3)) return e;
    int32_t format = 0, width = 0, height = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&format, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&width, arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&height, arguments, 3, 0)) return e;
    {
        WindowLock lock;
        Release();
        // Grey gets one byte per pixel; any other format value gets four.
        const uint32_t bits = format == kUvoFormatGrey ? 8 : 32;
        ZvmSpriteTreePart::Create(static_cast<uint32_t>(format), width, height, bits, 0);
        // The format and size are noted as the script asked for them, not read back from the
        // buffer.
        m_ownFormat = format;
        m_ownWidth = static_cast<uint32_t>(width);
        m_ownHeight = static_cast<uint32_t>(height);
    }
    return zvmPushInteger(context, 0);
}

// Draws a frame of another resource into this sprite's own buffer. It answers 1 when there is no
// such buffer or no source, and 0 otherwise; a missing resource or SpriteParam is an error.
AxoError ZvmSprite::Handler_DrawImage(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2, 4)) return e;
    auto* resource =
        CheckedCast<ZvmResource>(ZvmContext::ConvertArgument(arguments, 1, u"Resource"));
    if (!resource) return AXO_ERROR_TEXT(u8"引数に画像リソースが指定されていません");
    const ZvmStructure* param = StrictArgument(arguments, 2, u"SpriteParam");
    if (!param) return AXO_ERROR_TEXT(u8"引数に SpriteParam 構造体が指定されていません");
    int32_t frame = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&frame, arguments, 3, 0)) return e;
    const ZvmStructure* rectArgument = StrictArgument(arguments, 4, u"Rect");
    // A Rect without right and bottom reads as 0, 0, -1, -1. Without the argument the empty value
    // here goes unused, because null is passed in its place below.
    const UvoRect rect = rectArgument ? ReadRect(rectArgument, 0, 0, -1, -1) : UvoRect{};
    const SpriteParam block = ReadDrawBlock(param);

    const UvoImageBuffer* source = nullptr;
    auto* sprite = CheckedCast<ZvmSprite>(static_cast<ZvmObject*>(resource));
    // For frame 0 a Sprite offers its own buffer and nothing else: if it has none, the animation
    // is not tried. Other frame numbers go to the resource's animation.
    if (sprite && frame == 0) {
        source = sprite->GetOwnBuffer();
    } else if (auto* anim = CheckedCast<UvoAnimation>(resource->GetContent())) {
        // The sign is tested before the cast, as -1 would otherwise turn into index 4294967295.
        source = frame >= 0 ? anim->GetImage(static_cast<uint32_t>(frame)) : nullptr;
    }
    if (!HasOwnBuffer(this) || !source) return zvmPushInteger(context, 1);
    {
        WindowLock lock;
        OwnBufferTarget target(this);
        if (target.Get()) {
            // A temporary sprite carries the source and the parameters, so the drawing leaves this
            // sprite's own parameter block alone.
            EImageSprite image;
            image.Duplicate(source, rectArgument ? &rect : nullptr);
            image.SetParameter(&block);
            image.Draw(target.Get());
        }
    }
    return zvmPushInteger(context, 0);
}

// Fills a rectangle of the sprite's own buffer, and answers 1 when the sprite has none. The Rect
// is required, while transparency and flags default to 0.
AxoError ZvmSprite::Handler_FillRect(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2, 4)) return e;
    const ZvmStructure* rectArgument = StrictArgument(arguments, 1, u"Rect");
    if (!rectArgument) return AXO_ERROR_TEXT(u8"引数に Rect 構造体が指定されていません。");
    int32_t colour = 0, transparency = 0, flags = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&colour, arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&transparency, arguments, 3, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&flags, arguments, 4, 0)) return e;
    // Members that are left out read as -1 here, not as 0 as in DrawText.
    const UvoRect rect = ReadRect(rectArgument, -1, -1, -1, -1);
    if (!HasOwnBuffer(this)) return zvmPushInteger(context, 1);
    {
        WindowLock lock;
        OwnBufferTarget target(this);
        UvoDrawContext* dc =
            target.Get() ? E3DRenderContext::GetDrawContext(target.Get()) : nullptr;
        // The rectangle is recorded as a shape, then filled.
        if (dc && dc->ops.FillRectangle(dc, &rect, static_cast<uint32_t>(colour), transparency,
                                        static_cast<uint32_t>(flags)) == 0) {
            // Reached just when recording the rectangle answered 0, so a failed recording does not
            // fill a shape left from before.
            dc->ops.FillShape(dc);
        }
    }
    return zvmPushInteger(context, 0);
}

// Lays the text out first, then writes the new pen position back into the script's structure, and
// draws the characters last. The answer is the character count, which lets a script carry on where
// this call stopped.
AxoError ZvmSprite::Handler_DrawText(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2)) return e;
    ZvmStructure* param = StrictArgument(arguments, 1, u"DrawTextParam");
    if (!param) return AXO_ERROR_TEXT(u8"引数に DrawTextParam 構造体が指定されていません。");
    EWideString text;
    if (AxoError e = ZvmContext::GetStringArgument(&text, arguments, 2, nullptr)) return e;

    UvoRect area{0, 0, 0, 0};
    if (const ZvmHash* r = SubHash(param, u"rcArea")) area = ReadRect(r, 0, 0, 0, 0);
    // Kept as a pointer because ptCurPos is both input and output: its x and y are overwritten
    // after the layout.
    ZvmHash* penMember = SubHash(param, u"ptCurPos");
    UvoPoint pen{0, 0};
    if (penMember)
        pen = {penMember->GetIntegerElement(u"x", 0), penMember->GetIntegerElement(u"y", 0)};
    const int32_t flags = param->GetIntegerElement(u"nFlags", 0);
    const int32_t colour = param->GetIntegerElement(u"rgbColor", 0);
    const int32_t transparency = param->GetIntegerElement(u"nTransparency", 0);
    const int32_t lineHeight = param->GetIntegerElement(u"nLineHeight", 0);
    const int32_t indent = param->GetIntegerElement(u"nIndentWidth", 0);
    const int32_t size = param->GetIntegerElement(u"nFontSize", 0);
    EWideString face;
    param->GetStringElement(face, u"strFontFace", u"");

    // Here 0 means that no characters were handled, unlike DrawImage and FillRect, which answer 1
    // without a buffer. The pen in the structure stays as it was.
    if (!HasOwnBuffer(this)) return zvmPushInteger(context, 0);

    // The font object takes the face name as a byte string, so the UTF-16 name is converted to
    // Shift-JIS first.
    const std::string faceName = plat::Utf16ToSjis(std::u16string(face.GetText()));
    EFontObject font(size, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, "");
    font.SetFaceName(faceName.c_str());
    ERealFontImage layout;
    layout.m_font = font.CreateFont();
    layout.m_originX = area.x0;
    layout.m_originY = area.y0;
    layout.m_areaWidth = area.x1;
    layout.m_areaHeight = area.y1;
    layout.m_color = static_cast<uint32_t>(colour);
    layout.m_transparency = static_cast<uint32_t>(transparency);
    layout.m_penX = pen.x;
    layout.m_penY = pen.y;
    layout.m_lineHeight = lineHeight;
    layout.m_indent = indent;
    // Bit 0 switches m_vertical on, while bit 1 switches m_smooth off, so flags of 0 give smooth
    // text that is not vertical.
    layout.m_vertical = (flags & 1) != 0;
    layout.m_smooth = (flags & 2) == 0;

    const WChar* chars = text.GetText();
    // The right edge is inclusive, hence the 1: an edge of 639 and a pen at 0 leave 640. The sum
    // is done in 64 bits so that extreme coordinates cannot overflow.
    const int64_t available = int64_t(area.x1) - pen.x + 1;
    int32_t count = 0;
    // Bits 4 and 5 together select the alignment: 0x10 centres, 0x20 aligns right, and 0x30 leaves
    // the fitting to the layout's DrawText.
    switch (flags & 0x30) {
        case 0x10:
        case 0x20: {
            const int64_t width = layout.GetTextWidth(chars);
            // Text wider than the space keeps the pen where it is, since the shift would be
            // negative and push its start to the left. With 640 available and a width of 200,
            // centring shifts by 220 and right alignment by 440.
            if (width <= available) {
                const int64_t shift =
                    (flags & 0x30) == 0x10 ? (available - width) / 2 : available - width;
                layout.m_penX = static_cast<int32_t>(pen.x + shift);
            }
            count = layout.LayoutText(chars);
            break;
        }
        case 0x30:
            layout.DrawText(chars, pen.x, pen.y, static_cast<int32_t>(available));
            // This path takes no count from the layout, so it answers the full length in UTF-16
            // units; a surrogate pair counts as two.
            count = static_cast<int32_t>(std::u16string(chars).size());
            break;
        default:
            count = layout.LayoutText(chars);
            break;
    }
    // Done before the drawing, so the pen is updated even if no render context can be had.
    if (penMember) {
        penMember->SetIntegerElement(u"x", layout.m_penX);
        penMember->SetIntegerElement(u"y", layout.m_penY);
    }
    {
        WindowLock lock;
        OwnBufferTarget target(this);
        if (target.Get()) layout.DrawCharacters(target.Get(), 0, -1);
    }
    // Has to follow the drawing, which works on the characters that the layout collected.
    layout.DeleteAllCharacters();
    return zvmPushInteger(context, count);
}

// Gives the sprite a mask taken from a resource, and answers the result of the inner SetAlphaImage
// unchanged.
AxoError ZvmSprite::Handler_SetAlphaImage(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 2)) return e;
    auto* resource =
        CheckedCast<ZvmResource>(ZvmContext::ConvertArgument(arguments, 1, u"Resource"));
    if (!resource) return NoResourceText();
    int32_t slope = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&slope, arguments, 2, 0)) return e;
    UvoImage* image = CheckedCast<UvoAnimation>(resource->GetContent());
    // A resource whose content is no animation may still be an image itself.
    if (!image) image = CheckedCast<UvoImage>(static_cast<ZvmObject*>(resource));
    UvoImageBuffer* mask = image ? image->record : nullptr;
    // The sprite's own buffer is remade as RGBA unless it is 32-bit: as its
    // own mask it would then be gone, so such a mask is none.
    if (mask && mask == GetOwnBuffer() && mask->bitsPerPixel != 32) {
        // Clearing image as well as mask makes sure that the reference below is dropped too.
        image = nullptr;
        mask = nullptr;
    }
    int32_t r = 0;
    {
        WindowLock lock;
        r = SetAlphaImage(mask, static_cast<uint32_t>(slope));
        // The resource is referenced just when an image was found and the call answered 0; in the
        // other cases an earlier mask reference is cleared.
        m_maskReference.SetReference(image && r == 0 ? resource : nullptr, context);
    }
    return zvmPushInteger(context, r);
}

AxoError ZvmSprite::Handler_GetBlendDegree(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = CheckCount(arguments, 0)) return e;
    return PushUnsigned(context, GetBlendDegree());
}

// The script's integer is passed on as unsigned, so -1 arrives as 4294967295.
AxoError ZvmSprite::Handler_SetBlendDegree(ZvmContext* context, ZvmArguments* arguments) {
    return LockedIntegerWork(context, arguments,
                             [this](int32_t v) { SetBlendDegree(static_cast<uint32_t>(v)); });
}
