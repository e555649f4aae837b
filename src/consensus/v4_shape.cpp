// Compiles the shape header on its own, so its static_asserts are checked in every build of the
// library even before any other source includes it.
#include "consensus/v4_shape.h"
