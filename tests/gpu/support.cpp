// The GPU tests run with GoogleTest's main; this file only anchors the target.
#include "support.h"
