// What every benchmark program shares: a settings folder of its own, calls
// registered for interleaved repetitions, and each call's time printed as a
// ratio of its floor's, measured in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <libxml/tree.h>
#include <swsetting/swsetting.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace swsetting::bench {

// A fresh settings folder for the run (under SWSETTING_BENCH_DIR when set,
// else the temporary folder), made the agent's settings folder, with a
// cipher key and no configuration file; removed when the object goes.
class BenchFolder {
public:
    BenchFolder();
    ~BenchFolder();
    BenchFolder(const BenchFolder &) = delete;
    BenchFolder &operator=(const BenchFolder &) = delete;

    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Points AGENT_SETTING_PATH at a subfolder `name` of the bench folder (made
// when missing) for as long as it lives: scaling benchmarks keep a file of
// each size apart from the others'.
class ScopedSettingsFolder {
public:
    explicit ScopedSettingsFolder(const std::string &name);
    ~ScopedSettingsFolder();
    ScopedSettingsFolder(const ScopedSettingsFolder &) = delete;
    ScopedSettingsFolder &operator=(const ScopedSettingsFolder &) = delete;

    std::string file(const std::string &name) const { return (path_ / name).string(); }
    // Whether the folder was made by this object: its files are still to be written.
    bool fresh() const { return fresh_; }

private:
    std::filesystem::path path_;
    std::string previous_;
    bool fresh_ = false;
};

// A floor's own file access, the same work a save and a read of the
// library do without the library's frame: the document serialised as every
// save writes it and put in place atomically; the file's bytes parsed.
bool saveDocument(xmlDoc *doc, const std::string &path, bool secret);
xmlDoc *readDocument(const std::string &path, int options = 0, const char *encoding = nullptr);

// The e-mail settings every benchmark of readEmailSetting reads.
EmailSetting sampleEmailSetting();

// The fastest of a benchmark's repetitions: the machine's noise only ever
// slows a run down.
double fastest(const std::vector<double> &times);

// A call beside its floor, and the ratio it must stay at or under. `call`
// and `floor` are benchmark names; `exported` names the exported function
// the call measures, for the report.
struct Ratio {
    const char *call;
    const char *floor;
    double target;
    const char *exported = nullptr;
    // False for a target the call does not meet yet: the ratio is printed
    // beside it, unbound, and never counts as missed.
    bool bound = true;
};

// A benchmark's time (with `args`, "" for none) and the most it may take.
struct Bound {
    const char *benchmark;
    const char *args;
    double nanoseconds;
    const char *label;
};

// A benchmark registered with one argument per size (->Arg(n)): the time
// per call is fitted to a straight line over the sizes.
struct Scaling {
    const char *benchmark;
    const char *unit;  // what the argument counts: "users", "devices", ...
};

// One call and its floor run once each with the heap counted.
struct Footprint {
    const char *name;
    void (*call)();
    void (*floor)();
};

// A call run once with the heap counted, and the most its peak may be;
// `prepare` runs first, outside the count.
struct HeapBound {
    std::string name;
    std::function<void()> prepare;
    std::function<void()> call;
    long peakBytes;
};

// Runs each once with the heap counted and prints its peak beside its bound
// (and the time of that one run).
void reportHeapBounds(const std::vector<HeapBound> &heapBounds);

// Prints a row of a program's own (as runBenchmarks prints its rows) and,
// with SWSETTING_BENCH_REPORT naming a folder, adds it to the report files.
void reportRow(const std::string &text, const std::string &json);

// Runs the registered benchmarks (random interleaving, aggregates only),
// then prints one line per ratio, bound, scaling and footprint. With
// SWSETTING_BENCH_REPORT naming a folder, the same lines are added to
// report.txt and, as JSON objects, to report.jsonl there (scripts/bench
// joins every program's). Returns the program's exit code.
int runBenchmarks(int argc, char **argv, std::initializer_list<Ratio> ratios,
                  std::initializer_list<Scaling> scalings = {},
                  std::initializer_list<Footprint> footprints = {},
                  std::initializer_list<Bound> bounds = {});
// The same with bounds alone, from a table built at run time.
int runBenchmarks(int argc, char **argv, const std::vector<Bound> &bounds);

}  // namespace swsetting::bench

// Registers `function` for nine interleaved repetitions, the fastest counting.
#define SWSETTING_BENCHMARK(function) \
    BENCHMARK(function)->Repetitions(9)->ComputeStatistics("min", swsetting::bench::fastest)
