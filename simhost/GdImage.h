// The GD image record that console and web pictures are kept in, and the few GD calls that make
// and free it: libgd's own, or, where the build has no libgd (Windows), the host's own records
// of simhost/own-gd/.
#pragma once

#if SIMHOST_OWN_GD
#include "simhost/own-gd/OwnGd.h"
#else
#include <gd.h>
#endif
