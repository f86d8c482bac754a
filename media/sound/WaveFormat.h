// The sample format and block records of the sound code, as the platform's
// wave output knows them.
#pragma once

#include "platform/sound/WaveOut.h"

using WaveFormat = plat::WaveFormat;
using WaveHeader = plat::WaveHeader;
