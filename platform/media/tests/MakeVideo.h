// Test fixture: a small AVI with an MJPEG stream, written by the media
// graph's own encoder and muxer. Empty when those elements are missing.
#pragma once

#include <gst/gst.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// Runs `elements` (a graph description without its sink) into a file and
// answers the file's bytes; empty when an element is missing or it fails.
inline std::vector<uint8_t> RunGraphToBytes(const std::string& elements,
                                            std::initializer_list<const char*> needed) {
    if (!gst_init_check(nullptr, nullptr, nullptr)) return {};
    for (const char* name : needed) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) return {};
        gst_object_unref(factory);
    }
    char path[] = "/tmp/pel-mjpeg-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    const std::string description = elements + " ! filesink location=" + path;
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    std::vector<uint8_t> bytes;
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* done = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                      GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        const bool ok = done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
        if (done) gst_message_unref(done);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (ok)
            if (FILE* f = std::fopen(path, "rb")) {
                int c;
                while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
                std::fclose(f);
            }
    }
    unlink(path);
    return bytes;
}

inline std::string TestPicture(int frames, int width, int height, const char* pattern) {
    return "videotestsrc num-buffers=" + std::to_string(frames) + " pattern=" + pattern +
           " ! video/x-raw,format=I420,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=15/1 ! jpegenc";
}

inline std::vector<uint8_t> MakeMjpegAvi(int frames, int width, int height) {
    return RunGraphToBytes(TestPicture(frames, width, height, "smpte") + " ! avimux",
                           {"videotestsrc", "jpegenc", "avimux", "filesink"});
}

// One JPEG picture of a test pattern (red, blue, ...): an MJPEG frame.
inline std::vector<uint8_t> MakeJpeg(int width, int height, const char* pattern) {
    return RunGraphToBytes(TestPicture(1, width, height, pattern), {"videotestsrc", "jpegenc", "filesink"});
}
