/*
 * Moves a sprite's blend degree, colour, position, angle and scale along cubic Bezier curves as
 * time passes. The setters store and arm curves, BeginActivation records the durations and writes
 * the start values, and each ProcessTime step turns the elapsed time into one parameter through
 * ParameterAt. ApplyEnvelope and ApplyPaths evaluate the armed curves there and write to the host
 * what has changed. m_total is both the length of the run and its running mark: it is above 0
 * during a run and goes back to 0 on a flush, a cancel or the end of a mode-0 run.
 */
#include "script/bind/ZvmActivation.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/AxoHeap.h"
#include "base/ZykLibrary.h"

// ---------------------------------------------------------------------------
// Points and colours

EPackedColor EPackedColor::operator*(double w) const {
    // Weights outside 0..1 never arise from the curves; they are held so
    // that no channel spills into its neighbour.
    int64_t k = static_cast<int64_t>(w * 256.0);
    // At weight 1, k is 256 and the shift by 8 gives the channel back unchanged; at 0.5, k is 128
    // and 255 becomes 127.
    k = std::clamp<int64_t>(k, 0, 256);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t c = (value >> shift) & 0xFFu;
        out |= static_cast<uint32_t>((c * k) >> 8) << shift;
    }
    return EPackedColor(out);
}

EPackedColor EPackedColor::operator+(EPackedColor other) const {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // The sum is formed in 32 bits before the cap, so 200 + 100 gives 255 instead of wrapping
        // to 44.
        uint32_t c = ((value >> shift) & 0xFFu) + ((other.value >> shift) & 0xFFu);
        out |= std::min<uint32_t>(c, 255) << shift;
    }
    return EPackedColor(out);
}

EFloatPoint& EFloatPoint::operator+=(EFloatPoint other) {
    x = x + other.x;
    y = y + other.y;
    return *this;
}

EFloatPoint EFloatPoint::operator+(EFloatPoint other) const {
    EFloatPoint p = *this;
    p += other;
    return p;
}

EFloatPoint EFloatPoint::operator*(double w) const {
    return EFloatPoint(static_cast<float>(static_cast<double>(x) * w),
                       static_cast<float>(static_cast<double>(y) * w));
}

// ---------------------------------------------------------------------------
// Curves

template <class T>
bool EBezierCurve<T>::Resize(uint32_t n) {
    if (n == 0) {
        Free();
        return true;
    }
    if (n > SIZE_MAX / sizeof(T)) return false;
    // The result is tested before m_data is replaced, so a failure keeps the old pointer and
    // count. m_count holds the old count until the loop below has zeroed just the added points.
    void* p = axoHeapReallocate(nullptr, m_data, static_cast<size_t>(n) * sizeof(T), 0);
    if (!p) return false;
    m_data = static_cast<T*>(p);
    for (uint32_t i = m_count; i < n; ++i) m_data[i] = T();
    m_count = n;
    return true;
}

template <class T>
bool EBezierCurve<T>::Assign(const T* points, uint32_t count) {
    // Assigning a curve to itself has to stop here, since Resize may move the buffer and leave
    // points dangling. An empty source on a filled curve goes on to Resize, which frees the
    // buffer.
    if (points == m_data) return true;
    if (!Resize(count)) return false;
    for (uint32_t i = 0; i < count; ++i) m_data[i] = points[i];
    return true;
}

template <class T>
bool EBezierCurve<T>::Assign(const EBezierCurve& source) {
    return Assign(source.m_data, source.m_count);
}

template <class T>
void EBezierCurve<T>::Free() {
    if (m_data) axoHeapFree(nullptr, m_data, 0);
    m_data = nullptr;
    m_count = 0;
}

template <class T>
void EBezierCurve<T>::Swap(EBezierCurve& other) {
    std::swap(m_data, other.m_data);
    std::swap(m_count, other.m_count);
}

template <class T>
uint32_t EBezierCurve<T>::FindSegment(double& t) const {
    if (m_count == 0) return 0;
    uint32_t m = (m_count - 1) / 3;
    uint32_t k = 0;
    // With one to three points m is 0, and the signed comparison makes the limit -1 where unsigned
    // arithmetic would wrap. The strict test leaves a t on a boundary in the earlier segment, at
    // local 1.
    while (static_cast<int64_t>(k) < static_cast<int64_t>(m) - 1 &&
           static_cast<double>(k + 1) / m < t) {
        ++k;
    }
    // With 7 points m is 2: t = 0.75 stops at k = 1, becomes (0.75 - 0.5) * 2 = 0.5, and the
    // answer is point 3.
    if (m > 0) t = (t - static_cast<double>(k) / m) * m;
    return 3 * k;
}

template <class T>
void EBezierCurve<T>::Evaluate(T& out, double t, uint32_t first) const {
    // Testing the count first keeps m_count - 4 from wrapping below zero.
    if (m_count < 4 || first > m_count - 4) return;
    const T* p = m_data + first;
    double s = 1.0 - t;
    double b0 = s * s * s;
    double b1 = 3.0 * s * s * t;
    double b2 = 3.0 * s * t * t;
    double b3 = t * t * t;
    // Colour products truncate one by one: at t = 0.5 a channel of 255 in all four points gives 31
    // + 95 + 95 + 31 = 252.
    out = p[0] * b0 + p[1] * b1 + p[2] * b2 + p[3] * b3;
}

template <class T>
void EBezierCurve<T>::Split(double t, EBezierCurve* before, EBezierCurve* after) const {
    EBezierCurve head;
    EBezierCurve tail;
    if (m_count >= 4) {
        // From here on t is local to the segment found, as the mixing below needs.
        uint32_t first = FindSegment(t);
        double s = 1.0 - t;
        const T* p = m_data + first;
        T q0 = p[0] * s + p[1] * t;
        T q1 = p[1] * s + p[2] * t;
        T q2 = p[2] * s + p[3] * t;
        T r0 = q0 * s + q1 * t;
        T r1 = q1 * s + q2 * t;
        T c = r0 * s + r1 * t;
        // Both parts hold the cut point c. Splitting 7 points at 0.75 gives first = 3, so the head
        // gets 7 points and the tail 4; at 0.25 first is 0 and the sizes are 4 and 7.
        bool ok = head.Resize(first + 4) && tail.Resize(m_count - first);
        if (ok) {
            for (uint32_t i = 0; i <= first; ++i) head[i] = m_data[i];
            head[first + 1] = q0;
            head[first + 2] = r0;
            head[first + 3] = c;
            tail[0] = c;
            tail[1] = r1;
            tail[2] = q2;
            // The end point of the cut segment lands at tail[3], and later segments follow
            // unchanged.
            for (uint32_t i = first + 3; i < m_count; ++i) tail[i - first] = m_data[i];
        } else {
            head.Free();
            tail.Free();
        }
    }
    // Built aside, so that either output may be this curve.
    if (before) before->Swap(head);
    if (after) after->Swap(tail);
}

// The member templates are defined in this source and declared extern in the header, so a further
// point type needs a line in both places.
template class EBezierCurve<double>;
template class EBezierCurve<EFloatPoint>;
template class EBezierCurve<EPackedColor>;

// ---------------------------------------------------------------------------
// The activation

namespace {

int32_t RoundDegree(double value) {
    // A value of 1.0 is degree 256, so 0.5 gives 128.
    return RoundFloatToInt32(static_cast<float>(value * 256.0));
}

// ptDstPos from a path point: whole pixels, or 16.16 with the flag.
UvoPoint PositionFromPoint(EFloatPoint p, uint32_t flags) {
    // A coordinate of 1.5 becomes 98304 with the flag and 2 without it.
    if (flags & kSpriteParamFixedPosition) {
        p.x = p.x * 65536.0f;
        p.y = p.y * 65536.0f;
    }
    return UvoPoint{RoundFloatToInt32(p.x), RoundFloatToInt32(p.y)};
}

}  // namespace

ZvmActivation::ZvmActivation(ZvmActivationHost* host) : m_host(host) {}

ZvmActivation::~ZvmActivation() = default;

int32_t ZvmActivation::GetDuration(uint32_t i) const {
    // The pointer array serves as an integer array: BeginActivation widens each duration to
    // intptr_t, and this undoes it.
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(m_durations.GetAt(i)));
}

void ZvmActivation::SignalEvent() {
    // The handle is dropped after the signal, so a second call for the same run does nothing. It
    // is not closed here.
    if (m_event) plat::SetEvent(m_event);
    m_event = nullptr;
}

void ZvmActivation::CutActivation(int32_t elapsed) {
    if (m_total <= 0 || elapsed <= 0) return;
    // Holding the time at the total keeps t at 1 or below. A cut at 300 of 1000 ms splits at t =
    // 0.3, and the tail replaces the curve. m_total stays as it is, so the tails spread over the
    // whole total unless a new run is begun.
    int32_t v = std::min(elapsed, m_total);
    m_elapsed = 0;
    double t = static_cast<double>(v) / m_total;
    if (m_envelopeArmed) {
        m_envelope.Split(t, nullptr, &m_envelope);
        m_colours.Split(t, nullptr, &m_colours);
    }
    if (m_pathArmed) {
        m_position.Split(t, nullptr, &m_position);
        m_angle.Split(t, nullptr, &m_angle);
        m_scale.Split(t, nullptr, &m_scale);
    }
}

int32_t ZvmActivation::SetBlendingEnvelope(uint32_t target) {
    if (m_total > 0 && m_mode == kActivationOnce) {
        // Disarmed first, so that the cut passes over the envelope and colours and shortens just
        // the paths.
        m_envelopeArmed = false;
        CutActivation(m_elapsed);
    }
    double c = m_host->ReadBlendDegree() / 256.0;
    double e = target / 256.0;
    // Control points at even thirds make the cubic a straight line in t. From degree 256 to 64 the
    // values are 1, 0.75, 0.5 and 0.25, and t = 0.5 gives 0.625, degree 160.
    double d = (e - c) / 3.0;
    const double values[4] = {c, c + d, e - d, e};
    m_envelope.Assign(values, 4);
    // The same flag arms the colour curve, so one still stored runs along with the new envelope.
    m_envelopeArmed = true;
    return 0;
}

int32_t ZvmActivation::SetBlendingEnvelope(const EBezierCurve<double>* values,
                                           const EBezierCurve<EPackedColor>* colours) {
    if (m_total > 0 && m_mode == kActivationOnce) CutActivation(m_elapsed);
    if (values) m_envelope.Assign(*values);
    if (colours) m_colours.Assign(*colours);
    m_envelopeArmed = true;
    return 0;
}

int32_t ZvmActivation::SetBezierCurve(const EBezierCurve<EFloatPoint>* position,
                                      const EBezierCurve<double>* angle,
                                      const EBezierCurve<EFloatPoint>* scale) {
    // The cut comes before the copies: a path kept by a null argument goes on from where it
    // stands, while a newly given one stays whole.
    if (m_total > 0 && m_mode == kActivationOnce) CutActivation(m_elapsed);
    if (position) m_position.Assign(*position);
    if (angle) m_angle.Assign(*angle);
    if (scale) m_scale.Assign(*scale);
    m_pathArmed = true;
    return 0;
}

int32_t ZvmActivation::BeginActivation(const int32_t* durations, int32_t count,
                                       plat::Handle event, uint32_t mode) {
    if (!durations || count < 0) count = 0;
    m_durations.SetSize(static_cast<uint32_t>(count));
    // If the array did not reach the wanted size the run is treated as having no durations, which
    // takes the zero-total path below.
    if (m_durations.GetLength() != static_cast<uint32_t>(count)) count = 0;
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t d = std::max(durations[i], 0);
        // Summed in 64 bits and capped after each addition, so long durations cannot overflow the
        // total.
        total = std::min<int64_t>(total + d, INT32_MAX);
        m_durations.SetAt(static_cast<uint32_t>(i), reinterpret_cast<void*>(static_cast<intptr_t>(d)));
    }
    m_total = static_cast<int32_t>(total);
    m_elapsed = 0;
    m_mode = mode;
    m_event = event;
    if (m_total == 0) {
        // FlushActivation returns at once on a total of 0, so 1 is set to let it apply the end
        // values and signal the event.
        m_total = 1;
        return FlushActivation();
    }
    // With nothing armed the run still counts time and signals its event, so it can serve as a
    // plain timer.
    if (!m_envelopeArmed && !m_pathArmed) return 0;

    SpriteParam param;
    m_host->ReadParameter(&param);
    if (m_envelopeArmed) {
        if (!m_envelope.IsEmpty()) {
            m_host->WriteBlendDegree(static_cast<uint32_t>(RoundDegree(m_envelope.First())));
            // Read again because writing the degree may alter the block, and the write at the end
            // would put stale fields back.
            m_host->ReadParameter(&param);
        }
        if (!m_colours.IsEmpty()) param.rgbColorParam1 = m_colours.First().value;
    }
    if (m_pathArmed) {
        if (!m_position.IsEmpty())
            param.ptDstPos = PositionFromPoint(m_position.First(), param.nFlags);
        if (!m_angle.IsEmpty()) param.rRevAngle = static_cast<float>(m_angle.First());
        if (!m_scale.IsEmpty()) {
            param.rHorzUnit = m_scale.First().x;
            param.rVertUnit = m_scale.First().y;
        }
    }
    m_host->WriteParameter(&param);
    return 0;
}

int32_t ZvmActivation::FlushActivation() {
    if (m_total <= 0) return 0;
    if (m_envelopeArmed) {
        if (!m_envelope.IsEmpty()) {
            m_host->WriteBlendDegree(static_cast<uint32_t>(RoundDegree(m_envelope.Last())));
            m_envelope.Free();
        }
        if (!m_colours.IsEmpty()) {
            SpriteParam param;
            m_host->ReadParameter(&param);
            param.rgbColorParam1 = m_colours.Last().value;
            m_host->WriteParameter(&param);
            m_colours.Free();
        }
        m_envelopeArmed = false;
    }
    if (m_pathArmed) {
        SpriteParam param;
        // A fresh block is needed here, or the colour written just above would be overwritten with
        // the old one.
        m_host->ReadParameter(&param);
        if (!m_position.IsEmpty())
            param.ptDstPos = PositionFromPoint(m_position.Last(), param.nFlags);
        if (!m_angle.IsEmpty()) param.rRevAngle = static_cast<float>(m_angle.Last());
        if (!m_scale.IsEmpty()) {
            param.rHorzUnit = m_scale.Last().x;
            param.rVertUnit = m_scale.Last().y;
        }
        m_position.Free();
        m_angle.Free();
        m_scale.Free();
        m_host->WriteParameter(&param);
        m_pathArmed = false;
    }
    SignalEvent();
    m_total = 0;
    m_mode = kActivationOnce;
    return 0;
}

int32_t ZvmActivation::CancelActivation() {
    if (m_total <= 0) return 0;
    m_total = 0;
    m_envelopeArmed = false;
    m_pathArmed = false;
    SignalEvent();
    return 0;
}

double ZvmActivation::ParameterAt(int32_t u) const {
    if (u >= m_total) return 1.0;
    uint32_t n = m_durations.GetLength();
    for (uint32_t i = 0; i < n; ++i) {
        int32_t d = GetDuration(i);
        // Each duration covers an equal share of t whatever its length. With durations 100 and
        // 300, u = 200 leaves 100 in the second, giving (100 / 300 + 1) / 2 = 0.667. A zero
        // duration never passes the test, so it is never a divisor.
        if (u < d) return (static_cast<double>(u) / d + i) / n;
        u -= d;
    }
    return 0.0;
}

void ZvmActivation::ApplyEnvelope(double t) {
    if (!m_envelope.IsEmpty()) {
        // FindSegment overwrites its argument, so each curve works on its own copy of t; curves
        // may differ in their number of segments.
        double local = t;
        uint32_t first = m_envelope.FindSegment(local);
        double value = 0.0;
        m_envelope.Evaluate(value, local, first);
        uint32_t x = static_cast<uint32_t>(RoundDegree(value));
        if (x != m_host->ReadBlendDegree()) m_host->WriteBlendDegree(x);
    }
    if (!m_colours.IsEmpty()) {
        SpriteParam param;
        m_host->ReadParameter(&param);
        // A curve without a full segment leaves the colour as it is.
        EPackedColor colour(param.rgbColorParam1);
        double local = t;
        uint32_t first = m_colours.FindSegment(local);
        m_colours.Evaluate(colour, local, first);
        if (colour.value != param.rgbColorParam1) {
            param.rgbColorParam1 = colour.value;
            m_host->WriteParameter(&param);
        }
    }
}

void ZvmActivation::ApplyPaths(double t) {
    SpriteParam param;
    m_host->ReadParameter(&param);

    UvoPoint position = param.ptDstPos;
    if (!m_position.IsEmpty()) {
        EFloatPoint p;
        double local = t;
        uint32_t first = m_position.FindSegment(local);
        m_position.Evaluate(p, local, first);
        position = PositionFromPoint(p, param.nFlags);
    }
    double angle = param.rRevAngle;
    if (!m_angle.IsEmpty()) {
        // Evaluate leaves its output alone on a curve of one to three points, so such an angle
        // path gives 0, as position and scale do.
        angle = 0.0;
        double local = t;
        uint32_t first = m_angle.FindSegment(local);
        m_angle.Evaluate(angle, local, first);
    }
    EFloatPoint scale(param.rHorzUnit, param.rVertUnit);
    if (!m_scale.IsEmpty()) {
        scale = EFloatPoint();
        double local = t;
        uint32_t first = m_scale.FindSegment(local);
        m_scale.Evaluate(scale, local, first);
    }
    // One write carries all the paths, and none is made when nothing moved. The angle is compared
    // in double, so one without an exact float value, such as 0.1, counts as changed.
    if (position.x != param.ptDstPos.x || position.y != param.ptDstPos.y ||
        static_cast<double>(param.rRevAngle) != angle || scale.x != param.rHorzUnit ||
        scale.y != param.rVertUnit) {
        param.ptDstPos = position;
        param.rRevAngle = static_cast<float>(angle);
        param.rHorzUnit = scale.x;
        param.rVertUnit = scale.y;
        m_host->WriteParameter(&param);
    }
}

void ZvmActivation::ProcessTime(int32_t elapsed, uint32_t animationFlags) {
    if (m_total <= 0) return;
    int64_t e = static_cast<int64_t>(m_elapsed) + std::max(elapsed, 0);
    int64_t u;
    if (m_mode == kActivationLoop) {
        e %= m_total;
        u = e;
    } else if (m_mode == kActivationBackAndForth) {
        // An odd number of passes means the way back. With a total of 1000, e = 1300 gives u = 700
        // and stays 1300, so the direction is remembered; e = 2300 folds to 300.
        int64_t q = e / m_total;
        int64_t r = e % m_total;
        if (q % 2 == 0) {
            e = r;
            u = r;
        } else {
            e = m_total + r;
            u = m_total - r;
        }
    } else {
        u = e;
    }
    m_elapsed = static_cast<int32_t>(std::min<int64_t>(e, INT32_MAX));
    // With the flag clear, u goes to the end in any mode; a mode-0 run then finishes in this same
    // step.
    if (!(animationFlags & kAnimationFlagActivations) || u > m_total) u = m_total;

    double t = ParameterAt(static_cast<int32_t>(u));
    if (m_envelopeArmed) ApplyEnvelope(t);
    if (m_pathArmed) ApplyPaths(t);

    // The values at t = 1 have been applied above, so the sprite stands at its end before the run
    // closes. A mode above 2 keeps applying its end at each step.
    if (m_mode == kActivationOnce && u >= m_total) {
        SignalEvent();
        m_envelopeArmed = false;
        m_pathArmed = false;
        m_total = 0;
        m_envelope.Free();
        m_position.Free();
        m_angle.Free();
        m_scale.Free();
        m_durations.RemoveAll();
    }
}
