#include "bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace swsetting::bench {

namespace {

// Keeps each benchmark's fastest time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

void printRatio(const RatioReporter &reporter, const Ratio &ratio) {
    const auto c = reporter.seconds.find(ratio.call), f = reporter.seconds.find(ratio.floor);
    if (c == reporter.seconds.end() || f == reporter.seconds.end() || f->second <= 0) return;
    const double value = c->second / f->second;
    std::printf("%-24s %.2fx its floor (target at most %.1fx): %s\n", ratio.call, value,
                ratio.target, value <= ratio.target ? "met" : "MISSED");
}

}  // namespace

BenchFolder::BenchFolder() {
    const char *base = std::getenv("SWSETTING_BENCH_DIR");
    path_ = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
            ("swsetting-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
    ::setenv("AGENT_SETTING_PATH", path_.c_str(), 1);
    ::setenv("SWSETTING_CONFIG", (path_ / "none.conf").c_str(), 1);
    ::setenv("SWSETTING_MAIL_PASSWORD_KEY", "bench-key", 1);
}

BenchFolder::~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

double fastest(const std::vector<double> &times) {
    return *std::min_element(times.begin(), times.end());
}

int runBenchmarks(int argc, char **argv, std::initializer_list<Ratio> ratios) {
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Ratio &ratio : ratios) printRatio(reporter, ratio);
    benchmark::Shutdown();
    return 0;
}

}  // namespace swsetting::bench
