#include "platform/media/VideoDecoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/media/MediaGraphLibrary.h"

namespace plat::media {
namespace {


bool HasElement(const char* name) {
    const GraphFunctions* api = GraphLibrary();
    GstElementFactory* factory = api->gst_element_factory_find(name);
    if (!factory) return false;
    api->gst_object_unref(factory);
    return true;
}

// Polls of 50 ms without a frame before decoding gives up, and the shorter
// run of them in which the graph does not read either. A demuxer that stops
// at a broken header inside the decoding bin can do so without a word on
// the bus; such a graph stops reading, and the second limit ends it.
constexpr int kMaxIdlePolls = 100;
constexpr int kMaxQuietPolls = 40;

// What the source hands out; used only on the graph's streaming thread.
struct Feed {
    const uint8_t* data;
    size_t size;
    size_t offset;
    // Every request the graph makes, counted for the loop that waits on it.
    std::atomic<uint32_t> reads{0};
};

void NeedData(GstAppSrc* source, guint length, gpointer user) {
    const GraphFunctions* api = GraphLibrary();
    auto* feed = static_cast<Feed*>(user);
    feed->reads.fetch_add(1, std::memory_order_relaxed);
    if (feed->offset >= feed->size) {
        api->gst_app_src_end_of_stream(source);
        return;
    }
    const size_t n = std::min<size_t>(length ? length : 4096, feed->size - feed->offset);
    GstBuffer* buffer = api->gst_buffer_new_allocate(nullptr, n, nullptr);
    api->gst_buffer_fill(buffer, 0, feed->data + feed->offset, n);
    GST_BUFFER_OFFSET(buffer) = feed->offset;
    feed->offset += n;
    api->gst_app_src_push_buffer(source, buffer);
}

gboolean SeekData(GstAppSrc*, guint64 offset, gpointer user) {
    auto* feed = static_cast<Feed*>(user);
    feed->reads.fetch_add(1, std::memory_order_relaxed);
    if (offset > feed->size) return FALSE;
    feed->offset = size_t(offset);
    return TRUE;
}

// The container's number of a decoded pad's stream, from 0: the AVI demuxer
// ends its stream ids with "/" and the stream's place counted from 1.
// -1 when there is none.
int32_t StreamNumber(GstPad* pad) {
    const GraphFunctions* api = GraphLibrary();
    gchar* id = api->gst_pad_get_stream_id(pad);
    if (!id) return -1;
    int32_t number = -1;
    if (const char* slash = std::strrchr(id, '/'); slash && slash[1]) {
        char* end = nullptr;
        const long n = std::strtol(slash + 1, &end, 10);
        if (*end == 0 && n >= 1 && n <= INT32_MAX) number = int32_t(n - 1);
    }
    g_free(id);
    return number;
}

// Links the one decoded video pad asked for to the converter; the other
// streams stay unlinked, which the demuxer takes as streams nobody reads.
struct Chooser {
    int32_t stream;
    GstElement* convert;
    std::atomic<bool> linked{false};
    // Every stream has its pad: without a link by then, none will come.
    std::atomic<bool> allPads{false};
};

void NoMorePads(GstElement*, gpointer user) { static_cast<Chooser*>(user)->allPads = true; }

void PadAdded(GstElement*, GstPad* pad, gpointer user) {
    const GraphFunctions* api = GraphLibrary();
    auto* chooser = static_cast<Chooser*>(user);
    GstCaps* caps = api->gst_pad_get_current_caps(pad);
    if (!caps) caps = api->gst_pad_query_caps(pad, nullptr);
    const bool video = caps && api->gst_caps_get_size(caps) > 0 &&
                       g_str_has_prefix(api->gst_structure_get_name(api->gst_caps_get_structure(caps, 0)), "video/");
    if (caps) UnrefMini(api, caps);
    if (!video) return;
    if (chooser->stream >= 0 && StreamNumber(pad) != chooser->stream) return;
    if (chooser->linked.exchange(true)) return;
    GstPad* sink = api->gst_element_get_static_pad(chooser->convert, "sink");
    if (api->gst_pad_link(pad, sink) != GST_PAD_LINK_OK) chooser->linked = false;
    api->gst_object_unref(sink);
}

}  // namespace

bool VideoDecodingAvailable() {
    if (!GraphLibrary()) return false;
    for (const char* name : {"appsrc", "decodebin", "videoconvert", "appsink"})
        if (!HasElement(name)) return false;
    return true;
}

bool DecodeVideo(const uint8_t* data, size_t size, uint64_t maxBytes, uint64_t maxPixels, DecodedVideo& out,
                 int32_t stream) {
    out = DecodedVideo{};
    if (!data || size == 0 || !VideoDecodingAvailable()) return false;
    const GraphFunctions* api = GraphLibrary();
    GError* error = nullptr;
    GstElement* pipeline = api->gst_parse_launch(
        "appsrc name=source ! decodebin name=decode "
        "videoconvert name=convert ! video/x-raw,format=BGRx ! appsink name=frames sync=false",
        &error);
    if (error) {
        g_error_free(error);
        if (pipeline) api->gst_object_unref(pipeline);
        return false;
    }
    if (!pipeline) return false;
    GstElement* source = api->gst_bin_get_by_name(GST_BIN_CAST(pipeline), "source");
    GstElement* sink = api->gst_bin_get_by_name(GST_BIN_CAST(pipeline), "frames");
    GstElement* decode = api->gst_bin_get_by_name(GST_BIN_CAST(pipeline), "decode");
    GstElement* convert = api->gst_bin_get_by_name(GST_BIN_CAST(pipeline), "convert");
    Chooser chooser{stream, convert};
    const gulong padAdded = g_signal_connect(decode, "pad-added", G_CALLBACK(PadAdded), &chooser);
    const gulong noMorePads = g_signal_connect(decode, "no-more-pads", G_CALLBACK(NoMorePads), &chooser);
    // The source reads the data at any offset, as a file is read: demuxers
    // need that to read headers and indexes.
    Feed feed{data, size, 0};
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = NeedData;
    callbacks.seek_data = SeekData;
    api->gst_app_src_set_stream_type(GST_APP_SRC_CAST(source), GST_APP_STREAM_TYPE_RANDOM_ACCESS);
    api->gst_app_src_set_size(GST_APP_SRC_CAST(source), gint64(size));
    api->gst_app_src_set_callbacks(GST_APP_SRC_CAST(source), &callbacks, &feed, nullptr);
    api->gst_element_set_state(pipeline, GST_STATE_PLAYING);

    GstBus* bus = api->gst_element_get_bus(pipeline);
    uint64_t bytes = 0;
    bool failed = false;
    int idlePolls = 0, quietPolls = 0;
    uint32_t readsSeen = 0;
    while (!failed) {
        GstSample* sample = api->gst_app_sink_try_pull_sample(GST_APP_SINK_CAST(sink), 50 * GST_MSECOND);
        if (!sample) {
            if (api->gst_app_sink_is_eos(GST_APP_SINK_CAST(sink))) break;
            // Errors stop the graph; the frames so far are kept.
            GstMessage* message = api->gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
            if (message) {
                UnrefMini(api, message);
                break;
            }
            if (chooser.allPads && !chooser.linked) break;
            // A graph that never reaches the sink (no video stream, data
            // that stops in the middle of a header) ends no other way.
            const uint32_t reads = feed.reads.load(std::memory_order_relaxed);
            quietPolls = reads == readsSeen ? quietPolls + 1 : 0;
            readsSeen = reads;
            if (++idlePolls > kMaxIdlePolls || quietPolls > kMaxQuietPolls) break;
            continue;
        }
        idlePolls = quietPolls = 0;
        GstStructure* shape = api->gst_caps_get_structure(api->gst_sample_get_caps(sample), 0);
        int width = 0, height = 0;
        api->gst_structure_get_int(shape, "width", &width);
        api->gst_structure_get_int(shape, "height", &height);
        GstBuffer* frame = api->gst_sample_get_buffer(sample);
        GstMapInfo map;
        const uint64_t pixels = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
        if (pixels == 0 || pixels > maxPixels || (out.width && (uint32_t(width) != out.width || uint32_t(height) != out.height)) ||
            bytes + pixels * 4 > maxBytes) {
            failed = true;
        } else if (frame && api->gst_buffer_map(frame, &map, GST_MAP_READ)) {
            if (map.size >= pixels * 4) {
                out.width = uint32_t(width);
                out.height = uint32_t(height);
                std::vector<uint32_t> rows(pixels);
                std::memcpy(rows.data(), map.data, pixels * 4);
                out.frames.push_back(std::move(rows));
                bytes += pixels * 4;
            }
            api->gst_buffer_unmap(frame, &map);
        }
        UnrefMini(api, sample);
    }
    api->gst_object_unref(bus);
    api->gst_element_set_state(pipeline, GST_STATE_NULL);
    g_signal_handler_disconnect(decode, padAdded);
    g_signal_handler_disconnect(decode, noMorePads);
    api->gst_object_unref(decode);
    api->gst_object_unref(convert);
    api->gst_object_unref(source);
    api->gst_object_unref(sink);
    api->gst_object_unref(pipeline);
    return !out.frames.empty();
}

}  // namespace plat::media
