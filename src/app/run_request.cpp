#include "app/run_request.h"

#include "engine/collect.h"
#include "engine/file_helpers.h"

namespace kelto {

SingleFileChoice ChooseSingleFileMode(const CCryptWorker& worker, int runMode) {
    SingleFileChoice choice;
    choice.runMode = runMode;
    CryptItem single;
    // A name that does not exist counts as a file.
    if (worker.GetTargetCount() != 1 || !worker.PeekSingleTarget(single) || IsFolder(single.path)) return choice;
    choice.singleFileJob = 1;
    if (runMode == 0) choice.runMode = single.action ? single.action : DecideActionByName(single.path);
    return choice;
}

}  // namespace kelto
