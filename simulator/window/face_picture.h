// The face picture as PNG bytes, written into the build by the face
// generator.
#pragma once

#include <cstddef>

extern const unsigned char kFacePng[];
extern const unsigned int kFacePngSize;
