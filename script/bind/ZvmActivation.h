// Timed runs of a script sprite along Bezier curves: fades, moves, turns and
// scalings.
//
// An activation moves up to five curves along one shared parameter t from 0
// to 1: the blend envelope (the sprite's blend degree / 256), a colour curve
// (rgbColorParam1 of the draw parameters), a position path (ptDstPos), an
// angle path (rRevAngle) and a scale path (rHorzUnit, rVertUnit). The setters
// arm the curves; BeginActivation starts the run with segment durations in
// milliseconds and a mode; every time step of the sprite tree then moves the
// sprite. Time comes only from the caller's steps.
//
// The engine keeps the activation fields and reaches the sprite only through
// ZvmActivationHost, so the sprite embeds it and delegates to it.
//
// The arithmetic is exact by construction: points are rounded to float after
// every product and every sum, and integers are taken with RoundFloatToInt32
// (nearest, ties to even). The sources are built without contraction of
// multiply-adds.
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "platform/Sync.h"
#include "sprite/EImageSprite.h"

// Four 8-bit channels in one word (bits 0-7, 8-15, 16-23, 24-31).
struct EPackedColor {
    uint32_t value = 0;

    constexpr EPackedColor() = default;
    constexpr explicit EPackedColor(uint32_t v) : value(v) {}

    // Each channel c becomes (c * k) >> 8 with k = trunc(w * 256); weights
    // from 0 to 1 keep every channel within its own byte.
    EPackedColor operator*(double w) const;
    // Per-channel sum, each channel saturating at 255.
    EPackedColor operator+(EPackedColor other) const;

    constexpr bool operator==(const EPackedColor&) const = default;
};

// Two 32-bit floats. Sums round to float; a product with a double weight is
// formed in double and rounded to float, component by component.
struct EFloatPoint {
    float x = 0.0f;
    float y = 0.0f;

    constexpr EFloatPoint() = default;
    constexpr EFloatPoint(float px, float py) : x(px), y(py) {}

    EFloatPoint& operator+=(EFloatPoint other);
    EFloatPoint operator+(EFloatPoint other) const;
    EFloatPoint operator*(double w) const;

    constexpr bool operator==(const EFloatPoint&) const = default;
};

// The control points of a chain of cubic Bezier segments over double,
// EFloatPoint or EPackedColor, in a buffer on the global heap.
//
// A curve of N points has m = (N - 1) / 3 segments; segment k uses points
// 3k .. 3k + 3 and covers the k-th of m equal parts of 0..1. Only the first
// 3m + 1 points are ever evaluated. An empty curve counts as not set.
template <class T>
class EBezierCurve {
public:
    EBezierCurve() = default;
    EBezierCurve(const EBezierCurve&) = delete;
    EBezierCurve& operator=(const EBezierCurve&) = delete;
    ~EBezierCurve() { Free(); }

    uint32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    T* GetData() { return m_data; }
    const T* GetData() const { return m_data; }
    T& operator[](uint32_t i) { return m_data[i]; }
    const T& operator[](uint32_t i) const { return m_data[i]; }
    // The first and the last point; only on a curve that is not empty.
    const T& First() const { return m_data[0]; }
    const T& Last() const { return m_data[m_count - 1]; }

    // Reallocates to n points; new points are zero. False, with the curve
    // unchanged, when the memory cannot be had. 0 frees the buffer.
    bool Resize(uint32_t n);
    // Copies element by element; false (curve unchanged) without memory.
    bool Assign(const EBezierCurve& source);
    bool Assign(const T* points, uint32_t count);
    // Empties the curve and frees its buffer.
    void Free();
    void Swap(EBezierCurve& other);

    // The index of the first point of the segment that holds t, with t made
    // local to that segment (0..1) when the curve has a segment.
    uint32_t FindSegment(double& t) const;
    // The segment starting at point `first` (as FindSegment answers) at
    // local t, written to out; out is left alone when the curve has no full
    // segment there.
    void Evaluate(T& out, double t, uint32_t first) const;
    // Splits at t by de Casteljau into the part before and the part after
    // (either may be null; either may be this curve). A curve of fewer than
    // four points splits into two empty curves.
    void Split(double t, EBezierCurve* before, EBezierCurve* after) const;

private:
    T* m_data = nullptr;
    uint32_t m_count = 0;
};

extern template class EBezierCurve<double>;
extern template class EBezierCurve<EFloatPoint>;
extern template class EBezierCurve<EPackedColor>;

// What the engine changes on its sprite. The sprite's blend degree goes
// through its own (overridable) operations, the draw parameters through
// those of its image-sprite part.
class ZvmActivationHost {
public:
    virtual uint32_t ReadBlendDegree() = 0;
    virtual void WriteBlendDegree(uint32_t degree) = 0;
    virtual void ReadParameter(SpriteParam* out) = 0;
    virtual void WriteParameter(const SpriteParam* in) = 0;

protected:
    ~ZvmActivationHost() = default;
};

// Activation modes.
enum : uint32_t {
    kActivationOnce = 0,          // ends by itself at the end of the time
    kActivationLoop = 1,          // starts over at the end, never ends
    kActivationBackAndForth = 2,  // runs backwards and forwards, never ends
    // Any other mode runs once and then holds its end without finishing.
};

// The bit of the process-wide animation flags that lets activations
// advance; while it is clear, an activation jumps to its end.
constexpr uint32_t kAnimationFlagActivations = 0x2;

// Draw-parameter flag: ptDstPos in 1/65536 pixel units.
constexpr uint32_t kSpriteParamFixedPosition = 0x40;

class ZvmActivation {
public:
    explicit ZvmActivation(ZvmActivationHost* host);
    ZvmActivation(const ZvmActivation&) = delete;
    ZvmActivation& operator=(const ZvmActivation&) = delete;
    ~ZvmActivation();

    // A one-segment envelope from the current degree to `target` (0..256).
    // While a mode-0 activation runs, the paths are cut to where they stand
    // first and the old envelope is dropped.
    int32_t SetBlendingEnvelope(uint32_t target);
    // A copy of the values and, when given, of the colours (null keeps the
    // stored colour curve); while a mode-0 activation runs, the running
    // curves are cut first.
    int32_t SetBlendingEnvelope(const EBezierCurve<double>& values,
                                const EBezierCurve<EPackedColor>* colours = nullptr);
    // Copies of the given paths (null keeps the stored path), cut first as
    // above.
    int32_t SetBezierCurve(const EBezierCurve<EFloatPoint>* position,
                           const EBezierCurve<double>* angle,
                           const EBezierCurve<EFloatPoint>* scale);
    // Starts a run over `count` segment durations (negative ones count as
    // 0; the total is held at INT32_MAX). A zero total finishes at once.
    // The event (not owned) is signalled once when the run ends.
    int32_t BeginActivation(const int32_t* durations, int32_t count, plat::Handle event,
                            uint32_t mode);
    // Applies the end of every armed curve, frees them, ends the run.
    int32_t FlushActivation();
    // Ends the run where the sprite stands; the curves stay stored, unarmed.
    int32_t CancelActivation();
    bool IsActivation() const { return m_total > 0; }
    // Cuts the armed curves at elapsed / total and keeps the parts after,
    // and restarts the elapsed time.
    void CutActivation(int32_t elapsed);
    // One time step of `elapsed` ms (negative counts as 0) under the given
    // process-wide animation flags word. The sprite's own time step (its
    // frame animation) is the caller's, after this one, running or not.
    void ProcessTime(int32_t elapsed, uint32_t animationFlags);

    // The fields, for saving and inspection.
    bool IsEnvelopeArmed() const { return m_envelopeArmed; }
    bool IsPathArmed() const { return m_pathArmed; }
    const EBezierCurve<double>& GetEnvelope() const { return m_envelope; }
    const EBezierCurve<EPackedColor>& GetColourCurve() const { return m_colours; }
    const EBezierCurve<EFloatPoint>& GetPositionPath() const { return m_position; }
    const EBezierCurve<double>& GetAnglePath() const { return m_angle; }
    const EBezierCurve<EFloatPoint>& GetScalePath() const { return m_scale; }
    uint32_t GetMode() const { return m_mode; }
    int32_t GetTotalTime() const { return m_total; }
    int32_t GetElapsedTime() const { return m_elapsed; }
    plat::Handle GetEvent() const { return m_event; }
    uint32_t GetDurationCount() const { return m_durations.GetLength(); }
    int32_t GetDuration(uint32_t i) const;

private:
    // The sprite's saved record holds these fields as they stand.
    friend class ZvmSprite;

    // The curve parameter for u ms into the run.
    double ParameterAt(int32_t u) const;
    void ApplyEnvelope(double t);
    void ApplyPaths(double t);
    // The first (or last) point of every non-empty path into the block.
    void PutPathEnds(SpriteParam* param, bool last) const;
    void SignalEvent();

    ZvmActivationHost* m_host;
    bool m_envelopeArmed = false;
    EBezierCurve<double> m_envelope;
    EBezierCurve<EPackedColor> m_colours;
    bool m_pathArmed = false;
    EBezierCurve<EFloatPoint> m_position;
    EBezierCurve<double> m_angle;
    EBezierCurve<EFloatPoint> m_scale;
    uint32_t m_mode = kActivationOnce;
    int32_t m_total = 0;
    int32_t m_elapsed = 0;
    plat::Handle m_event = nullptr;
    EPtrArray m_durations;  // intptr_t values
};
