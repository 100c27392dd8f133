// Which way a run goes when exactly one file is queued: the front ends ask
// before they check the password, which depends on the direction.
#pragma once

#include "jobs/crypt_worker.h"

namespace kelto {

struct SingleFileChoice {
    int singleFileJob = 0;  // 1: exactly one target, and it is not a folder
    int runMode = 0;        // the mode the run and the password check go by
};

// In automatic mode (0) a single file decides the direction now: its own
// action when it has one, otherwise its name (".cpy" decrypts).
SingleFileChoice ChooseSingleFileMode(const CCryptWorker& worker, int runMode);

}  // namespace kelto
