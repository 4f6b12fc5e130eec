// The speed check the editor runs ("Check Speed", the performance optimizer): one measure of the filter
// speed benchmark on 1920 x 1080 8-bit progressive frames with the temporal filter on at radius 2 and the
// built-in settings otherwise. The label is the editor's own text ("N frames/sec"); the fps counter is
// the same figure. The argument is the worker count (0: the machine's default).
#include <benchmark/benchmark.h>

#include "core/ProcessorTopology.h"
#include "profile/FilterSettings.h"
#include "ui/preferences/ZVBenchmark.h"

namespace {

void BM_SpeedCheck1080pRadius2(benchmark::State& state) {
    DetectProcessorTopology();
    const int64_t workers = state.range(0) > 0 ? state.range(0) : processorTopology().defaultThreadCount;
    FilterSettings settings = BuiltInFilterSettings;
    settings.enableTemporalFilter = 1;
    settings.radius = 2;
    ZVBenchmark check(1, false);
    check.setFrameSize(1920, 1080);
    check.setBitDepth(0);
    check.setInterlaced(false);
    check.setFilterSettings(settings);
    PerformanceSettings performance;
    performance.cores = workers;
    check.setPerformanceSettings(performance);
    float speed = 0.0f;
    for (auto _ : state) {
        check.measure();
        speed = check.resultSpeed();
    }
    state.counters["fps"] = speed;
    state.counters["workers"] = static_cast<double>(workers);
    state.SetLabel(check.speedText(speed));
}
BENCHMARK(BM_SpeedCheck1080pRadius2)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace
