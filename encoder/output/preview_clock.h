#pragma once
// The preview module's millisecond clock (monotonic; tests put in their own).
#include <cstdint>

uint32_t PreviewNowMs();
