/*
 * Holds the display image, zeroed at start, that the drawing code changes.
 */
#include "graphics.h"

alignas(8) std::uint64_t LcdMemory[kLcdCommons];
