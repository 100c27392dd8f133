// Targets into work items: the breadth-first walk, the protected folders,
// which files a run takes and in which direction.
#pragma once

#include <string>

#include "engine/run_state.h"

namespace kelto {

struct FindEntry;

int CollectWorkItems(CRunState& worker);
void WalkTarget(CRunState& worker, const std::string& path);
int IsProtectedFolder(const std::string& path);
// Whether a run in `runMode` takes the file `record` names.
int AcceptFile(const CryptItem& record, int runMode);
void AddWorkItem(CRunState& worker, CryptItem record, const FindEntry& entry);
int DecideActionByName(const std::string& path);

}  // namespace kelto
