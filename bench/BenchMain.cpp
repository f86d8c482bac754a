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
// "<pair>/reference" (with any arguments after them).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            std::string name = r.benchmark_name();
            double t = r.GetAdjustedRealTime();
            for (const char* side : {"/engine", "/reference"}) {
                size_t at = name.find(side);
                if (at == std::string::npos) continue;
                std::string key = name.substr(0, at) + name.substr(at + strlen(side));
                (side[1] == 'e' ? engine_ : reference_)[key] = t;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        printf("\n%-50s %12s\n", "pair (engine time / reference time)", "ratio");
        for (const auto& [key, t] : engine_) {
            auto it = reference_.find(key);
            if (it == reference_.end() || it->second <= 0) continue;
            printf("%-50s %12.3f\n", key.c_str(), t / it->second);
        }
    }

private:
    std::map<std::string, double> engine_, reference_;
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
