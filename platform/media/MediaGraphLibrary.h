// The media graph library's functions, from the library opened at the first
// sound or movie rather than at start-up.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "platform/SystemLibrary.h"

namespace plat::media {

#define PEL_GRAPH_FUNCTIONS(X, a, b) \
    X(gst_bus_pop_filtered, a, b) \
    X(gst_element_factory_make, a, b) \
    X(gst_element_get_bus, a, b) \
    X(gst_element_get_state, a, b) \
    X(gst_element_set_state, a, b) \
    X(gst_init_check, a, b) \
    X(gst_message_parse_error, a, b) \
    X(gst_mini_object_unref, a, b) \
    X(gst_object_ref_sink, a, b) \
    X(gst_object_unref, a, b) \
    X(gst_bin_get_by_name, a, b) \
    X(gst_buffer_fill, a, b) \
    X(gst_buffer_map, a, b) \
    X(gst_buffer_new_allocate, a, b) \
    X(gst_buffer_unmap, a, b) \
    X(gst_caps_get_size, a, b) \
    X(gst_caps_get_structure, a, b) \
    X(gst_element_factory_find, a, b) \
    X(gst_element_get_static_pad, a, b) \
    X(gst_pad_get_current_caps, a, b) \
    X(gst_pad_get_stream_id, a, b) \
    X(gst_pad_link, a, b) \
    X(gst_pad_query_caps, a, b) \
    X(gst_parse_launch, a, b) \
    X(gst_sample_get_buffer, a, b) \
    X(gst_sample_get_caps, a, b) \
    X(gst_structure_get_int, a, b) \
    X(gst_structure_get_name, a, b)

#define PEL_GRAPH_APP_FUNCTIONS(X, a, b) \
    X(gst_app_sink_is_eos, a, b) \
    X(gst_app_sink_try_pull_sample, a, b) \
    X(gst_app_src_end_of_stream, a, b) \
    X(gst_app_src_push_buffer, a, b) \
    X(gst_app_src_set_callbacks, a, b) \
    X(gst_app_src_set_size, a, b) \
    X(gst_app_src_set_stream_type, a, b)

struct GraphFunctions {
    PEL_FUNCTION_MEMBERS(PEL_GRAPH_FUNCTIONS)
    PEL_FUNCTION_MEMBERS(PEL_GRAPH_APP_FUNCTIONS)
};

// The library, opened and initialised once (the first caller waits for it);
// null when it or one of its functions cannot be found or it does not
// start, which callers take as a graph that cannot be built.
const GraphFunctions* GraphLibrary();

// Drops a reference to a message, sample or caps (the library's own helpers
// for these are inline and would call it by name).
inline void UnrefMini(const GraphFunctions* api, void* object) {
    api->gst_mini_object_unref(GST_MINI_OBJECT_CAST(object));
}

}  // namespace plat::media
