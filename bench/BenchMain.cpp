// Runs the benchmarks, then prints for each pair the ratio of the engine's
// time to the reference library's, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/ZykLibrary.h"

namespace {

// Collects per-benchmark times; pairs are named "<pair>/engine" and
// "<pair>/reference" (with any arguments after them). With repetitions
// (see BENCH_FLAGS in the Makefile) the median of each side's repetitions
// is taken, so that repetitions interleaved at random give both sides of a
// pair the same changes of the host's speed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) continue;
            std::string name = r.run_name.str();
            double t = r.GetAdjustedRealTime();
            for (const char* side : {"/engine", "/reference"}) {
                size_t at = name.find(side);
                if (at == std::string::npos) continue;
                std::string key = name.substr(0, at) + name.substr(at + strlen(side));
                Time& slot = (side[1] == 'e' ? engine_ : reference_)[key];
                if (median || !slot.median) slot = Time{t, median};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        printf("\n%-50s %12s\n", "pair (engine time / reference time)", "ratio");
        for (const auto& [key, t] : engine_) {
            auto it = reference_.find(key);
            if (it == reference_.end() || it->second.time <= 0) continue;
            printf("%-50s %12.3f\n", key.c_str(), t.time / it->second.time);
        }
    }

private:
    struct Time {
        double time = 0;
        bool median = false;  // of repetitions, which a single run does not replace
    };
    std::map<std::string, Time> engine_, reference_;
};

}  // namespace

int main(int argc, char** argv) {
    zykInitializeLibrary();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    zykCloseLibrary();
    return 0;
}
