// What a killed job left behind: at every start, before the first run, the
// front end calls RecoverInterruptedJobs. It runs the recovery on each
// recovery record in the temporary folder (so the user's data reaches its
// place or the desktop, with the usual log line) and logs one line for every
// other file of the program's own that it finds there. Nothing else is
// deleted. Uses the application's worker for the wipe passes; call it while
// no run is going on.
#pragma once

namespace kelto {

void RecoverInterruptedJobs();

}  // namespace kelto
