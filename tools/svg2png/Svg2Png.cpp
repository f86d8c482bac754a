// pel-svg2png: draws SVG files as PNG pictures at their own size, through
// the image loader of the desktop's toolkit. The asset build uses it where
// the command-line SVG renderer is not installed.
//   pel-svg2png INPUT.svg OUTPUT.png [INPUT.svg OUTPUT.png ...]
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 1) % 2 != 0) {
        fprintf(stderr, "usage: pel-svg2png INPUT.svg OUTPUT.png [INPUT.svg OUTPUT.png ...]\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        GError* error = nullptr;
        GdkPixbuf* picture = gdk_pixbuf_new_from_file(argv[i], &error);
        if (!picture ||
            !gdk_pixbuf_save(picture, argv[i + 1], "png", &error, "compression", "9", nullptr)) {
            fprintf(stderr, "pel-svg2png: %s: %s\n", argv[i], error ? error->message : "failed");
            if (error) g_error_free(error);
            if (picture) g_object_unref(picture);
            return 1;
        }
        g_object_unref(picture);
    }
    return 0;
}
