// Sprites and servers that record what the tree asks of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sprite/ESpriteServer.h"

namespace sprite_test {

inline bool operator==(const ESpriteRect& a, const ESpriteRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// One call a recording sprite saw.
struct Event {
    std::string what;  // "draw", "stereo", "time", "gone"
    int id;
    ESpriteRect clip;        // the destination clip at the time
    UvoImageBuffer* target;  // the destination image
    UvoPoint origin;         // the draw context's origin
    double parallax;
    int32_t eye;
};
using Log = std::vector<Event>;

// A sprite with a given rectangle and opaque area that logs its calls.
class RecordingSprite : public ESprite {
public:
    RecordingSprite(Log* log, int id, ESpriteRect rect, bool opaque = false)
        : m_log(log), m_id(id), m_rect(rect), m_opaque(opaque) {
        m_visible = true;
    }
    ~RecordingSprite() override {
        if (m_log) m_log->push_back(Event{"gone", m_id, {}, nullptr, {}, 0, 0});
    }
    ESpriteRect* GetRectangle(ESpriteRect* out) override {
        *out = m_rect;
        return out;
    }
    bool GetOpaqueRectangle(ESpriteRect* out) override {
        if (m_opaque) *out = m_rect;
        return m_opaque;
    }
    void Draw(E3DRenderContext* context) override { Record("draw", context, nullptr); }
    void DrawStereo(E3DRenderContext* context, const EStereoViewInfo* view) override {
        Record("stereo", context, view);
    }
    int32_t ProcessTime(uint32_t) override {
        m_log->push_back(Event{"time", m_id, {}, nullptr, {}, 0, 0});
        if (onTime) onTime();
        return 0;
    }
    void SetRect(ESpriteRect r) { m_rect = r; }
    std::function<void()> onTime;

private:
    void Record(const char* what, E3DRenderContext* context, const EStereoViewInfo* view) {
        UvoDrawContext* dc = E3DRenderContext::GetDrawContext(context);
        UvoDrawDestination d{};
        dc->ops.GetDestination(dc, &d);
        UvoPoint origin{};
        dc->ops.GetOrigin(dc, &origin);
        m_log->push_back(Event{what,
                               m_id,
                               {d.x0, d.y0, d.x1, d.y1},
                               d.image,
                               origin,
                               view ? view->parallax : 0.0,
                               view ? view->eye : -1});
    }
    Log* m_log;
    int m_id;
    ESpriteRect m_rect;
    bool m_opaque;
};

// A server that logs the areas its children report instead of recording
// them: `null` entries stand for a whole-sprite report.
class ReportingServer : public ESpriteServer {
public:
    struct Report {
        ESprite* child;
        bool whole;
        ESpriteRect rect;
    };
    int32_t UpdateSprite(ESprite* child, const ESpriteRect* rect) override {
        reports.push_back(Report{child, rect == nullptr, rect ? *rect : ESpriteRect{}});
        return 1;
    }
    // What reaches this server directly (a child's visibility change).
    int32_t UpdateRect(ESpriteRect* rect) override {
        reports.push_back(Report{nullptr, rect == nullptr, rect ? *rect : ESpriteRect{}});
        return 1;
    }
    std::vector<Report> reports;
};

}  // namespace sprite_test
