// The collection alone (the breadth-first walk, the drive types, the work
// list) over the tree named by $KELTO_BENCH_TREE; bench/speed.sh sets it and
// times find over the same tree beside it. Skipped when it is not set.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/collect.h"
#include "jobs/crypt_worker.h"

namespace {

void BM_Walk(benchmark::State& state) {
    const char* tree = std::getenv("KELTO_BENCH_TREE");
    if (tree == nullptr || *tree == '\0') {
        state.SkipWithError("KELTO_BENCH_TREE not set");
        return;
    }
    size_t items = 0;
    for (auto _ : state) {
        kelto::CCryptWorker worker;
        kelto::CryptItem target;
        target.path = tree;
        worker.AddTarget(target);
        worker.RunState().SetRunMode(kelto::ACTION_ENCRYPT);
        kelto::CollectWorkItems(worker.RunState());
        items = worker.RunState().WorkItemCount();
    }
    state.counters["files"] = static_cast<double>(items);
}
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
