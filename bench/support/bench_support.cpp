/*
 * Runs the benchmark programs' measurements and turns them into report rows. runBenchmarks hands a
 * RatioReporter to the benchmark library; once every benchmark has ended, the report functions
 * look its times up by name and give Report a text and a JSON form of each row. Heap figures come
 * from measureHeap instead, which runs a call once on its own. The folder classes work through the
 * process environment: ScopedSettingsFolder nests below whatever AGENT_SETTING_PATH names, so a
 * BenchFolder has to be alive first.
 */
#include "bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "document/settings_file.h"
#include "document/xml_document.h"
#include "heap_counter.h"
#include "os/file_system.h"

namespace swsetting::bench {

bool saveDocument(xmlDoc *doc, const std::string &path, bool secret) {
    int size = 0;
    const XmlBuffer<xmlChar> bytes = serialiseSettingsDocument(doc, size);
    // A null buffer ends the expression here, so a failed serialisation leaves the file at `path`
    // untouched.
    return bytes &&
           fs::replaceFile(path, bytes.get(), static_cast<std::size_t>(size),
                           secret ? fs::NewFileAccess::OwnerOnly : fs::NewFileAccess::Shared)
               .ok();
}

xmlDoc *readDocument(const std::string &path, int options, const char *encoding) {
    fs::InputFile file;
    std::vector<char> bytes;
    // A file that can't be opened or read gives null, so callers check one value for every kind of
    // failure.
    if (!fs::InputFile::open(path, file).ok() || !file.readWhole(bytes, kMaxSettingsFileSize).ok())
        return nullptr;
    // The caller owns the returned tree and must free it, or wrap it in an XmlDocument as
    // writeFloor does.
    return parseXmlDocument(bytes.data(), bytes.size(), options, encoding).release();
}

namespace {

// Keeps each benchmark's fastest time per iteration, in nanoseconds, by
// name and argument ("" without one).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // OO_None keeps colour codes out of the console table.
    RatioReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        // Only the "min" aggregate is kept, which SWSETTING_BENCHMARK registers; a benchmark
        // without it has no time here, and rows that need it are left out. Times arrive in the
        // run's own unit: 2.5 microseconds become 2.5 * 1e9 / 1e6 = 2500 ns.
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                nanoseconds[run.run_name.function_name][run.run_name.args] =
                    run.GetAdjustedRealTime() *
                    benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
    // Outer key the function's name, inner key its argument text: readByDevices with 64 devices is
    // found under "readByDevices", then "64".
    std::map<std::string, std::map<std::string, double>> nanoseconds;

    // Returns -1 when nothing was recorded, which no real time can be; callers test for it before
    // they calculate.
    double time(const std::string &name, const std::string &args = "") const {
        const auto found = nanoseconds.find(name);
        if (found == nanoseconds.end() || found->second.count(args) == 0) return -1;
        return found->second.at(args);
    }
};

// Where a line of the report goes: standard output, and the report files
// when SWSETTING_BENCH_REPORT names a folder.
class Report {
public:
    // Both files are opened for appending, so each Report adds to what earlier ones and other
    // programs wrote. A file that can't be opened stays null, and its lines go only to the
    // remaining outputs.
    Report() {
        if (const char *folder = std::getenv("SWSETTING_BENCH_REPORT")) {
            text_ = std::fopen((std::string(folder) + "/report.txt").c_str(), "a");
            json_ = std::fopen((std::string(folder) + "/report.jsonl").c_str(), "a");
        }
    }
    ~Report() {
        if (text_) std::fclose(text_);
        if (json_) std::fclose(json_);
    }
    // The strings are passed as arguments and not as patterns, so a percent sign in them prints as
    // itself.
    void line(const std::string &text, const std::string &json) {
        std::printf("%s\n", text.c_str());
        if (text_) std::fprintf(text_, "%s\n", text.c_str());
        if (json_) std::fprintf(json_, "%s\n", json.c_str());
    }

private:
    std::FILE *text_ = nullptr;
    std::FILE *json_ = nullptr;
};

// The attribute lets the compiler check the arguments against the pattern.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
    // A result holds at most 511 characters; vsnprintf cuts the rest.
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

void reportRatio(Report &report, const RatioReporter &times, const Ratio &ratio) {
    const double call = times.time(ratio.call), floor = times.time(ratio.floor);
    // Skips the row when either benchmark did not run, as with a filter on the command line, and
    // keeps a zero floor out of the division.
    if (call < 0 || floor <= 0) return;
    // A call of 1150 ns over a floor of 1000 ns gives 1.15, which meets a target of 1.2; a ratio
    // equal to the target meets it too.
    const double value = call / floor;
    const char *name = ratio.exported ? ratio.exported : ratio.call;
    // An unbound ratio says "within" or "above", and its JSON carries "bound":false in place of
    // "met", so a reader can't count it as missed.
    if (!ratio.bound) {
        report.line(
            format("%-30s %12.0f ns %12.0f ns %6.2fx  (target %.1fx, not bound: %s)", name, call,
                   floor, value, ratio.target, value <= ratio.target ? "within" : "above"),
            format("{\"kind\":\"ratio\",\"call\":\"%s\",\"benchmark\":\"%s\","
                   "\"floor\":\"%s\",\"call_ns\":%.1f,\"floor_ns\":%.1f,"
                   "\"ratio\":%.3f,\"target\":%.2f,\"bound\":false}",
                   name, ratio.call, ratio.floor, call, floor, value, ratio.target));
        return;
    }
    report.line(format("%-30s %12.0f ns %12.0f ns %6.2fx  (at most %.1fx: %s)", name, call, floor,
                       value, ratio.target, value <= ratio.target ? "met" : "MISSED"),
                format("{\"kind\":\"ratio\",\"call\":\"%s\",\"benchmark\":\"%s\","
                       "\"floor\":\"%s\",\"call_ns\":%.1f,\"floor_ns\":%.1f,"
                       "\"ratio\":%.3f,\"target\":%.2f,\"met\":%s}",
                       name, ratio.call, ratio.floor, call, floor, value, ratio.target,
                       value <= ratio.target ? "true" : "false"));
}

void reportBound(Report &report, const RatioReporter &times, const Bound &bound) {
    const double call = times.time(bound.benchmark, bound.args);
    // A benchmark that did not run gets no row, neither met nor missed.
    if (call < 0) return;
    const bool met = call <= bound.nanoseconds;
    report.line(format("%-30s %12.0f ns  (at most %.0f ns: %s)", bound.label, call,
                       bound.nanoseconds, met ? "met" : "MISSED"),
                format("{\"kind\":\"bound\",\"call\":\"%s\",\"benchmark\":\"%s/%s\","
                       "\"call_ns\":%.1f,\"target_ns\":%.1f,\"met\":%s}",
                       bound.label, bound.benchmark, bound.args, call, bound.nanoseconds,
                       met ? "true" : "false"));
}

// The least-squares line through (size, time), and how well it fits (R²).
void reportScaling(Report &report, const RatioReporter &times, const Scaling &scaling) {
    const auto found = times.nanoseconds.find(scaling.benchmark);
    if (found == times.nanoseconds.end()) return;
    std::vector<std::pair<double, double>> points;
    // The entry without an argument has no size and can't be a point.
    for (const auto &[args, ns] : found->second)
        if (!args.empty()) points.emplace_back(std::atof(args.c_str()), ns);
    // The map orders its keys as text, which puts "128" before "64"; sorting the pairs restores
    // the order by size.
    std::sort(points.begin(), points.end());
    // One point doesn't determine a line, and the slope's divisor would be zero.
    if (points.size() < 2) return;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (const auto &[x, y] : points) sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
    const double n = static_cast<double>(points.size());
    // For (0, 100) and (64, 228) the slope is (2 * 14592 - 64 * 328) / (2 * 4096 - 64 * 64) = 2 ns
    // per unit, and the intercept (328 - 2 * 64) / 2 = 100 ns.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    // The correlation of size and time; for a straight-line fit its square is R².
    const double r = (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
    std::string text = format("%-30s", scaling.benchmark), json;
    for (const auto &[x, y] : points) {
        text += format(" %.0f:%.0fns", x, y);
        json += format("%s[%.0f,%.1f]", json.empty() ? "" : ",", x, y);
    }
    text +=
        format("  fit %.0f ns + %.2f ns per %s (R² %.3f)", intercept, slope, scaling.unit, r * r);
    report.line(text,
                format("{\"kind\":\"scaling\",\"benchmark\":\"%s\",\"unit\":\"%s\","
                       "\"points\":[%s],\"intercept_ns\":%.1f,\"slope_ns\":%.3f,\"r2\":%.4f}",
                       scaling.benchmark, scaling.unit, json.c_str(), intercept, slope, r * r));
}

void reportFootprint(Report &report, const Footprint &footprint) {
    // Each body runs once, one after the other, because measureHeap keeps its counts in shared
    // globals.
    const HeapUse call = measureHeap(footprint.call), floor = measureHeap(footprint.floor);
    report.line(format("%-30s %8ld allocations %10ld peak bytes; floor %8ld allocations %10ld "
                       "peak bytes",
                       footprint.name, call.allocations, call.peakBytes, floor.allocations,
                       floor.peakBytes),
                format("{\"kind\":\"footprint\",\"name\":\"%s\",\"allocations\":%ld,"
                       "\"peak_bytes\":%ld,\"floor_allocations\":%ld,\"floor_peak_bytes\":%ld}",
                       footprint.name, call.allocations, call.peakBytes, floor.allocations,
                       floor.peakBytes));
}

// measureHeap takes a plain function pointer, which can't carry a std::function's captures. The
// call is therefore parked here and callMeasured runs it.
const std::function<void()> *measured = nullptr;
void callMeasured() {
    (*measured)();
}

}  // namespace

void reportHeapBounds(const std::vector<HeapBound> &heapBounds) {
    Report report;
    for (const HeapBound &bound : heapBounds) {
        // Preparation is optional and stays outside both the heap count and the clock.
        if (bound.prepare) bound.prepare();
        measured = &bound.call;
        const auto start = std::chrono::steady_clock::now();
        const HeapUse use = measureHeap(callMeasured);
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
        // The pointer refers to an entry of the caller's list, so it is dropped once the call has
        // run.
        measured = nullptr;
        const bool met = use.peakBytes <= bound.peakBytes;
        report.line(
            format("%-44s %12ld peak bytes  (at most %ld: %s), one call %.0f ns",
                   bound.name.c_str(), use.peakBytes, bound.peakBytes, met ? "met" : "MISSED", ns),
            format("{\"kind\":\"heap_bound\",\"call\":\"%s\",\"peak_bytes\":%ld,"
                   "\"target_bytes\":%ld,\"once_ns\":%.1f,\"met\":%s}",
                   bound.name.c_str(), use.peakBytes, bound.peakBytes, ns, met ? "true" : "false"));
    }
}

void reportRow(const std::string &text, const std::string &json) {
    Report report;
    report.line(text, json);
}

BenchFolder::BenchFolder() {
    const char *base = std::getenv("SWSETTING_BENCH_DIR");
    // The process id keeps programs that run at the same time in separate folders.
    path_ = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
            ("swsetting-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
    ::setenv("AGENT_SETTING_PATH", path_.c_str(), 1);
    ::setenv("SWSETTING_CONFIG", (path_ / "none.conf").c_str(), 1);
    ::setenv("SWSETTING_MAIL_PASSWORD_KEY", "bench-key", 1);
}

BenchFolder::~BenchFolder() {
    // With an error code remove_all reports a failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedSettingsFolder::ScopedSettingsFolder(const std::string &name) {
    const char *current = std::getenv("AGENT_SETTING_PATH");
    // Copied, because the setenv below may invalidate the pointer getenv gave.
    previous_ = current ? current : "";
    path_ = std::filesystem::path(previous_) / name;
    // True only when the folder was created now. The library calls a benchmark function several
    // times, and later calls find the folder and reuse its file.
    fresh_ = std::filesystem::create_directories(path_);
    ::setenv("AGENT_SETTING_PATH", path_.c_str(), 1);
}

// Puts back the path seen at construction, so nested objects must go in reverse order.
ScopedSettingsFolder::~ScopedSettingsFolder() {
    ::setenv("AGENT_SETTING_PATH", previous_.c_str(), 1);
}

EmailSetting sampleEmailSetting() {
    // Zeroing first leaves every field not set below at zero.
    EmailSetting s{};
    std::strcpy(s.SMTPHost, "smtp.example.com");
    s.SMTPPort = 587;
    s.SMTPAuth = SWSETTING_SMTP_AUTH_LOGIN;
    s.setByUser = 1;
    s.SMTPEncryption = 2;
    std::strcpy(s.username, "notifier");
    std::strcpy(s.password, "a password of 24 chars..");
    std::strcpy(s.from, "agent@example.com");
    std::strcpy(s.subject, "Event notification & alerts");
    s.versionMajor = 3;
    s.versionMinor = 1;
    return s;
}

// `times` must not be empty, since the end iterator would be dereferenced.
double fastest(const std::vector<double> &times) {
    return *std::min_element(times.begin(), times.end());
}

namespace {

// Copies an initializer_list into the vector that run takes, so both overloads of runBenchmarks
// share one path.
template <typename Rows>
std::vector<typename Rows::value_type> rows(const Rows &list) {
    return {list.begin(), list.end()};
}

int run(int argc, char **argv, const std::vector<Ratio> &ratios,
        const std::vector<Scaling> &scalings, const std::vector<Footprint> &footprints,
        const std::vector<Bound> &bounds) {
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    // Placed after the program name but before the user's own arguments, so the same flag given on
    // the command line is parsed later and wins.
    args.insert(args.begin() + 1, {interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Report report;
    // Rows wait until all benchmarks have ended, since interleaving mixes the repetitions and a
    // ratio needs both times.
    for (const Ratio &ratio : ratios) reportRatio(report, reporter, ratio);
    for (const Bound &bound : bounds) reportBound(report, reporter, bound);
    for (const Scaling &scaling : scalings) reportScaling(report, reporter, scaling);
    for (const Footprint &footprint : footprints) reportFootprint(report, footprint);
    benchmark::Shutdown();
    // A missed target shows only in the report; the exit code stays 0.
    return 0;
}

}  // namespace

int runBenchmarks(int argc, char **argv, std::initializer_list<Ratio> ratios,
                  std::initializer_list<Scaling> scalings,
                  std::initializer_list<Footprint> footprints,
                  std::initializer_list<Bound> bounds) {
    return run(argc, argv, rows(ratios), rows(scalings), rows(footprints), rows(bounds));
}

int runBenchmarks(int argc, char **argv, const std::vector<Bound> &bounds) {
    return run(argc, argv, {}, {}, {}, bounds);
}

}  // namespace swsetting::bench
