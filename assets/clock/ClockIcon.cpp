#include "assets/clock/ClockIcon.h"

namespace pel_assets {
namespace {
#include "ClockIcon.inc"
}  // namespace

const plat::IconImage& ClockIcon() {
    static const plat::IconImage icon = {kWidth, kHeight, kPixels};
    return icon;
}

}  // namespace pel_assets
