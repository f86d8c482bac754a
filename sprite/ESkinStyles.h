// The fixed records a skin style is read into, one kind per widget.
//
// A control of a page names a style; the form resource manager reads the
// style element into one of these records and the widget is created from
// it. Images are the skin's own buffers or views of them (see the view
// counts below): the manager and the view records must outlive the
// widget's creation, and the widget copies what it keeps.
#pragma once

#include <cstdint>

#include "graphics/UvoImageBuffer.h"
#include "platform/Types.h"
#include "platform/font/Font.h"

// Text alignment of a text style.
enum : uint32_t {
    kTextAlignLeft = 0,
    kTextAlignTop = 1,  // vertical writing
    kTextAlignRight = 2,
    kTextAlignCenter = 3,
    kTextAlignAccordance = 4,  // one run without line layout
};

// ETextStyle::flags
enum : uint32_t {
    kTextStyleBorder = 0x1,
};

struct ETextStyle {
    uint32_t align;
    const WChar* text;  // the reader leaves it null; the creator sets it
    plat::LogFont font;
    UvoRect area;  // inclusive
    uint32_t textColor;
    uint32_t textTransparency;
    uint32_t shadowColor;
    uint32_t shadowTransparency;
    int32_t shadowX;
    int32_t shadowY;
    int32_t lineHeight;
    int32_t indent;
    uint32_t flags;
    uint32_t borderColor;
    uint32_t borderTransparency;
};

// The nine parts of a frame, in reading order.
enum : uint32_t {
    kFrameUpperLeft = 0,
    kFrameUpper,
    kFrameUpperRight,
    kFrameLeft,
    kFramePane,
    kFrameRight,
    kFrameUnderLeft,
    kFrameUnder,
    kFrameUnderRight,
    kFramePartCount,
};

struct EFrameStyle {
    UvoImageBuffer* images[kFramePartCount];
};

// Orientation words of bars.
enum : uint32_t {
    kBarVertical = 0,
    kBarHorizontal = 1,
};

struct EProgressBarStyle {
    uint32_t orientation;
    int32_t width;
    int32_t height;
    int32_t barX;
    int32_t barY;
    UvoImageBuffer* frameLeft;
    UvoImageBuffer* frameRight;
    UvoImageBuffer* frameWay;
    UvoImageBuffer* barLeft;
    UvoImageBuffer* barRight;
    UvoImageBuffer* barWay;
};

// Button kinds.
enum : uint32_t {
    kButtonKindNone = 0,  // the style has no arrange element
    kButtonKindPush = 2,
    kButtonKindCheck = 3,
    kButtonKindOther = 4,
    kButtonKindAbsent = 5,  // no button at all
};

// Button states, in the order of the style's records.
enum : uint32_t {
    kButtonNormal = 0,
    kButtonFocus,
    kButtonPushed,
    kButtonPushedFocus,
    kButtonDisabled,
    kButtonPushDisabled,
    kButtonActivePushed,
    kButtonStateCount,
};

// EButtonStyle::flags
enum : uint32_t {
    kButtonMaskRect = 0x1,
};

struct EButtonStyle {
    uint32_t kind;
    uint32_t flags;
    UvoImageBuffer* images[kButtonStateCount];
    UvoImageBuffer* mask;
    int32_t width;
    int32_t height;
    ETextStyle textStyles[kButtonStateCount];
};

// Scroll bar states.
enum : uint32_t {
    kScrollNormal = 0,
    kScrollFocus,
    kScrollTracking,
    kScrollDisabled,
    kScrollStateCount,
};

struct EScrollBarStyle {
    uint32_t orientation;
    int32_t width;
    int32_t height;
    UvoPoint upPosition;
    EButtonStyle upButton;
    UvoPoint downPosition;  // set by the creator
    EButtonStyle downButton;
    UvoPoint thumbOffset;
    UvoRect track;  // left, top, right, bottom margins
    int32_t trackLength;  // set by the creator
    UvoImageBuffer* columns[kScrollStateCount];
    UvoImageBuffer* bars[kScrollStateCount];
};

// Text edit kinds.
enum : uint32_t {
    kEditSingleLine = 0,
    kEditMultiLine = 1,
};

struct ETextEditStyle {
    uint32_t kind;
    int32_t width;
    int32_t height;
    UvoImageBuffer* leftImage;
    UvoImageBuffer* rightImage;
    UvoImageBuffer* textWayImage;
    int32_t editTop;
    int32_t editBottom;
    int32_t caretWidth;
    int32_t caretHeight;
    uint32_t caretInterval;  // ms
    plat::LogFont font;
    uint32_t textColor;
    uint32_t selectionColor;
    uint32_t caretColor;
};

// List view states.
enum : uint32_t {
    kListNormal = 0,
    kListFocus,
    kListPushed,
    kListPushedFocus,
    kListStateCount,
};

struct EListViewState {
    ETextStyle text;
    uint32_t backColor;
};

struct EListViewStyle {
    uint32_t multipleSelection;  // 1 or 0
    int32_t width;
    int32_t height;
    int32_t lineHeight;
    EListViewState states[kListStateCount];
};

// Combo list kinds.
enum : uint32_t {
    kComboList = 0,
    kComboDropDown = 1,
    kComboOther = 2,
};

// EComboListStyle::parts
enum : uint32_t {
    kComboPartEdit = 0x1,
    kComboPartDropButton = 0x2,
    kComboPartListFrame = 0x4,
    kComboPartListView = 0x8,
    kComboPartListScroll = 0x10,
};

struct EComboListStyle {
    uint32_t kind;
    uint32_t parts;
    int32_t width;
    int32_t height;  // set by the creator
    ETextEditStyle edit;
    EButtonStyle dropButton;
    EFrameStyle listFrame;
    EListViewStyle list;
    EScrollBarStyle listScroll;
};

// View records each reader may fill (one per image reference it reads);
// the caller keeps them until the widget is created.
constexpr uint32_t kFrameStyleViews = kFramePartCount;
constexpr uint32_t kProgressStyleViews = 6;
constexpr uint32_t kButtonStyleViews = kButtonStateCount + 1;
constexpr uint32_t kScrollBarStyleViews = 2 * kButtonStyleViews + 2 * kScrollStateCount;
constexpr uint32_t kEditStyleViews = 3;
constexpr uint32_t kComboStyleViews =
    kEditStyleViews + kButtonStyleViews + kFrameStyleViews + kScrollBarStyleViews;
