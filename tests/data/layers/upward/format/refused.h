// A format header that reaches up into the jobs: the layer check must refuse it.
#pragma once

#include "format/cpy_format.h"
#include "jobs/crypt_worker.h"
