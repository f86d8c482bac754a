// pel-screenshot: writes the whole screen of an X display as a PNG file.
//   pel-screenshot OUTPUT.png        (the display of $DISPLAY)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: pel-screenshot OUTPUT.png\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        fprintf(stderr, "pel-screenshot: cannot open the X display\n");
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
