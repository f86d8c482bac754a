// pel-screenshot: writes the whole screen of an X display as a PNG file,
// and asks a program's window to close.
//   pel-screenshot [--wait CLASS] OUTPUT.png   (the display of $DISPLAY)
//   pel-screenshot --close CLASS
// --wait takes the picture once a window of the class is shown, or fails
// after ten seconds. --close sends the window of the class the window
// manager's close request, as its close button would; it fails when no such
// window shows within ten seconds.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

namespace {

// The position of the lowest set bit and the width of a channel mask.
void MaskShape(unsigned long mask, int* shift, int* bits) {
    *shift = 0;
    *bits = 0;
    if (!mask) return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++*shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++*bits;
    }
}

uint8_t Channel(unsigned long pixel, int shift, int bits) {
    if (bits == 0) return 0;
    const unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
    return static_cast<uint8_t>(v * 255 / ((1ul << bits) - 1));
}

bool WritePng(const char* path, int w, int h, const std::vector<uint8_t>& rgb) {
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; y++) {
        png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * w * 3]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

// A viewable window below `w` (or `w` itself) whose class or instance name
// is `name`; None when there is none.
Window FindByClass(Display* dpy, Window w, const char* name, int depth) {
    XClassHint hint = {};
    if (XGetClassHint(dpy, w, &hint)) {
        const bool match = (hint.res_class && strcmp(hint.res_class, name) == 0) ||
                           (hint.res_name && strcmp(hint.res_name, name) == 0);
        if (hint.res_class) XFree(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
    }
    if (depth > 8) return None;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; i++)
        found = FindByClass(dpy, children[i], name, depth + 1);
    if (children) XFree(children);
    return found;
}

// Looks for the window for up to ten seconds.
Window WaitForClass(Display* dpy, const char* name) {
    for (int tries = 0; tries < 200; tries++) {
        const Window w = FindByClass(dpy, DefaultRootWindow(dpy), name, 0);
        if (w != None) return w;
        const struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return None;
}

int Close(Display* dpy, const char* name) {
    const Window w = WaitForClass(dpy, name);
    if (w == None) {
        fprintf(stderr, "pel-screenshot: no window of class %s\n", name);
        return 1;
    }
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XSync(dpy, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* waitClass = nullptr;
    if (argc == 3 && strcmp(argv[1], "--close") == 0) {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) {
            fprintf(stderr, "pel-screenshot: cannot open the X display\n");
            return 1;
        }
        const int rc = Close(dpy, argv[2]);
        XCloseDisplay(dpy);
        return rc;
    }
    if (argc == 4 && strcmp(argv[1], "--wait") == 0) {
        waitClass = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: pel-screenshot [--wait CLASS] OUTPUT.png\n"
                        "       pel-screenshot --close CLASS\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fprintf(stderr, "pel-screenshot: cannot open the X display\n");
        return 1;
    }
    if (waitClass && WaitForClass(dpy, waitClass) == None) {
        fprintf(stderr, "pel-screenshot: no window of class %s\n", waitClass);
        XCloseDisplay(dpy);
        return 1;
    }
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes attr;
    XGetWindowAttributes(dpy, root, &attr);
    XImage* img = XGetImage(dpy, root, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    if (!img) {
        fprintf(stderr, "pel-screenshot: cannot read the screen\n");
        XCloseDisplay(dpy);
        return 1;
    }
    int rs, rb, gs, gb, bs, bb;
    MaskShape(img->red_mask, &rs, &rb);
    MaskShape(img->green_mask, &gs, &gb);
    MaskShape(img->blue_mask, &bs, &bb);
    std::vector<uint8_t> rgb(static_cast<size_t>(attr.width) * attr.height * 3);
    for (int y = 0; y < attr.height; y++) {
        for (int x = 0; x < attr.width; x++) {
            const unsigned long p = XGetPixel(img, x, y);
            uint8_t* o = &rgb[(static_cast<size_t>(y) * attr.width + x) * 3];
            o[0] = Channel(p, rs, rb);
            o[1] = Channel(p, gs, gb);
            o[2] = Channel(p, bs, bb);
        }
    }
    XDestroyImage(img);
    XCloseDisplay(dpy);
    if (!WritePng(argv[1], attr.width, attr.height, rgb)) {
        fprintf(stderr, "pel-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
