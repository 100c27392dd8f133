// What a killed job left behind: at every start, before the first run, the
// front end calls RecoverInterruptedJobs. It runs the recovery on each
// recovery record in the temporary folder (so the user's data reaches its
// place or the desktop, with the usual log line) and logs one line for every
// other file of the program's own that it finds there. Nothing else is
// deleted. The wipe passes go through `worker`, with `settings` as they are
// now; call it while no run is going on.
#pragma once

#include "base/settings.h"

namespace kelto {

class CRunState;

void RecoverInterruptedJobs(CRunState& worker, const Settings& settings);

}  // namespace kelto
