// Stereoscopic image views: the two eye pictures of a sprite window shown
// on a stereo output. Every view is held through its I3DImageView table.
#pragma once

#include <cstdint>

#include "graphics/UvoDrawContext.h"
#include "graphics/UvoDrawImage.h"
#include "graphics/UvoImageBuffer.h"
#include "platform/WindowTypes.h"

// One eye picture as the window paint describes it.
struct E3DViewBuffer {
    uint32_t flags;  // kViewBuffer... bits
    uint32_t reserved;
    int32_t width;
    int32_t height;
    uint32_t bitsPerPixel;
    int32_t stride;  // signed distance from row y to row y + 1
    uint8_t* pixels;
    int32_t subX, subY, subWidth, subHeight;
    void* deviceContext;
    void* bitmap;
    void* surface;
};

enum : uint32_t {
    kViewBufferPixels = 0x1,
    kViewBufferSubRect = 0x2,
    kViewBufferDC = 0x4,
    kViewBufferBitmap = 0x8,
    kViewBufferSurface = 0x20,
};

// Results of the view operations.
enum : int32_t {
    kViewOk = 0,
    kViewFailed = 1,
    kViewBadArguments = 2,
    kViewNotReady = 5,
};

// The C table of a view: sixteen entries, each given the interface pointer.
struct I3DImageView {
    void (*Release)(I3DImageView* view);
    void (*reserved)();  // never set, never called
    uint32_t (*GetBufferFlags)(I3DImageView* view);
    uint32_t (*GetViewFlags)(I3DImageView* view);
    int32_t (*Attach)(I3DImageView* view, plat::WindowHandle window);
    int32_t (*Detach)(I3DImageView* view);
    int32_t (*BeginDraw)(I3DImageView* view);
    int32_t (*EndDraw)(I3DImageView* view);
    int32_t (*OnWindowMessage)(I3DImageView* view, plat::WindowHandle window, uint32_t message,
                               plat::WParam wParam, plat::LParam lParam, plat::LResult* result);
    int32_t (*SetBufferSize)(I3DImageView* view, uint32_t a, uint32_t b, int32_t width,
                             int32_t height, uint32_t c);
    int32_t (*SetViewRect)(I3DImageView* view, int32_t x, int32_t y, int32_t width,
                           int32_t height);
    int32_t (*EnterFullScreen)(I3DImageView* view, void* monitor, uint32_t width, uint32_t height,
                               uint32_t bitsPerPixel, uint32_t refreshRate);
    int32_t (*LeaveFullScreen)(I3DImageView* view);
    int32_t (*DrawBuffer)(I3DImageView* view, uint32_t mode, int32_t x, int32_t y,
                          const E3DViewBuffer* const* buffers, uint32_t count);
    int32_t (*PrepareView)(I3DImageView* view);
    int32_t (*ShowView)(I3DImageView* view, uint32_t flags);
};

class E3DImageView {
public:
    E3DImageView();
    virtual ~E3DImageView();
    E3DImageView(const E3DImageView&) = delete;
    E3DImageView& operator=(const E3DImageView&) = delete;

    virtual uint32_t GetKind() const = 0;
    virtual uint32_t GetBufferFlags() = 0;
    virtual uint32_t GetViewFlags() = 0;
    virtual int32_t Attach(plat::WindowHandle window);
    virtual int32_t Detach();
    virtual int32_t BeginDraw() { return 0; }
    virtual int32_t EndDraw() { return 0; }
    virtual int32_t OnWindowMessage(plat::WindowHandle, uint32_t, plat::WParam, plat::LParam,
                                    plat::LResult*) {
        return 0;
    }
    virtual int32_t SetBufferSize(uint32_t a, uint32_t b, int32_t width, int32_t height,
                                  uint32_t c) = 0;
    virtual int32_t SetViewRect(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual int32_t EnterFullScreen(void*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
    virtual int32_t LeaveFullScreen() { return 0; }
    virtual int32_t DrawBuffer(uint32_t mode, int32_t x, int32_t y,
                               const E3DViewBuffer* const* buffers, uint32_t count) = 0;
    virtual int32_t PrepareView() { return 0; }
    virtual int32_t ShowView(uint32_t) { return 0; }

    I3DImageView* GetInterface() { return &m_slot.table; }
    // The view behind an interface pointer; null for null.
    static E3DImageView* FromInterface(I3DImageView* view);

    // A 48-byte view of the descriptor's pixels, clipped to its
    // sub-rectangle when that is valid and not empty. False without pixels.
    static bool BufferToImageView(UvoImageBuffer* view, const E3DViewBuffer* buffer);

protected:
    // Merges a rectangle into the pending one (taken whole when nothing is
    // pending) and marks it pending.
    static void MergePending(bool* pending, UvoRect* pendingRect, const UvoRect& rect);
    // Draws a view at (x, y) into an image: a plain copy clipped to it.
    // Full-screen through the presenter for the attached window: 1 with the
    // cursor hidden, or 0 with the presenter back in windowed use.
    int32_t PresenterFullScreen(UvoDrawImage* presenter, uint32_t width, uint32_t height,
                                uint32_t bitsPerPixel, uint32_t refreshRate, bool stereo);
    // Windowed again when the presenter is in full-screen mode: 1, else 0.
    static int32_t PresenterLeaveFullScreen(UvoDrawImage* presenter);
    static int32_t DrawViewInto(UvoDrawContext** context, UvoImageBuffer* destination,
                                const UvoImageBuffer* view, int32_t x, int32_t y,
                                const float* matrix = nullptr);

    plat::WindowHandle m_window = nullptr;
    bool m_viewRectSet = false;
    int32_t m_viewX = 0, m_viewY = 0, m_viewWidth = 0, m_viewHeight = 0;

private:
    // The table and, right after it, its view.
    struct Slot {
        I3DImageView table;
        E3DImageView* owner;
    } m_slot;
};
