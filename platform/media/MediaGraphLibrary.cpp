/*
 * Binds the two function lists into one static table on the first call and hands the same pointer
 * to later callers.
 */
#include "platform/media/MediaGraphLibrary.h"

namespace plat::media {

const GraphFunctions* GraphLibrary() {
    // The initialiser runs once, so a failed load is kept as null and is not tried again.
    static const GraphFunctions* const functions = []() -> const GraphFunctions* {
        static SystemLibrary core("the media graph library", {PEL_GSTREAMER_SONAME});
        static SystemLibrary app("the media graph library's application elements",
                                 {PEL_GSTREAMER_APP_SONAME});
        static GraphFunctions table;
        if (!PEL_BIND_FUNCTION_TABLE(core, table, PEL_GRAPH_FUNCTIONS) ||
            !PEL_BIND_FUNCTION_TABLE(app, table, PEL_GRAPH_APP_FUNCTIONS))
            return nullptr;
        if (!table.gst_init_check(nullptr, nullptr, nullptr)) return nullptr;
        return &table;
    }();
    return functions;
}

}  // namespace plat::media
