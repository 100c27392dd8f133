// A jobs header that looks down only: the layer check lets it pass.
#pragma once

#include "engine/run_state.h"
#include "format/stream_crypt.h"
