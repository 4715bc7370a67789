// readEmailSetting and writeEmailSetting on an existing file, each beside the
// work it cannot avoid, measured in the same run:
//   read floor:  parse the same file with libxml2, walk it, take every
//                element's text, free it;
//   write floor: build the same document and save it the same atomic way.
// After the runs each call's time is printed as a ratio to its floor.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "document_save.h"
#include "swsetting.h"
#include "xml_document.h"

namespace {

std::filesystem::path folder;
std::string path;

EmailSetting sampleSetting() {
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

void readEmail(benchmark::State &state) {
    for (auto _ : state) {
        EmailSetting s{};
        if (readEmailSetting(&s) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
}

void readFloor(benchmark::State &state) {
    for (auto _ : state) {
        xmlDoc *doc = xmlParseFile(path.c_str());
        if (doc == nullptr) state.SkipWithError("parse failed");
        for (xmlNode *e = xmlFirstElementChild(xmlDocGetRootElement(doc)); e != nullptr;
             e = xmlNextElementSibling(e)) {
            xmlChar *text = xmlNodeListGetString(doc, e->children, 1);
            benchmark::DoNotOptimize(text);
            xmlFree(text);
        }
        xmlFreeDoc(doc);
    }
}

void writeEmail(benchmark::State &state) {
    EmailSetting s = sampleSetting();
    for (auto _ : state)
        if (writeEmailSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
}

void writeFloor(benchmark::State &state) {
    // The same document the write makes, the password already encrypted.
    xmlDoc *written = xmlParseFile(path.c_str());
    std::vector<std::pair<std::string, std::string>> elements;
    for (xmlNode *e = xmlFirstElementChild(xmlDocGetRootElement(written)); e != nullptr;
         e = xmlNextElementSibling(e)) {
        xmlChar *text = xmlNodeListGetString(written, e->children, 1);
        elements.emplace_back(reinterpret_cast<const char *>(e->name),
                              text ? reinterpret_cast<const char *>(text) : "");
        xmlFree(text);
    }
    xmlFreeDoc(written);
    for (auto _ : state) {
        swsetting::XmlDocument doc = swsetting::newSettingsDocument("emailSetting");
        xmlNode *root = xmlDocGetRootElement(doc.get());
        for (const auto &[name, text] : elements)
            xmlNewTextChild(root, nullptr, reinterpret_cast<const xmlChar *>(name.c_str()),
                            reinterpret_cast<const xmlChar *>(text.c_str()));
        if (!swsetting::saveSettingsDocument(doc.get(), path,
                                             swsetting::fs::NewFileAccess::OwnerOnly))
            state.SkipWithError("save failed");
    }
}

double fastest(const std::vector<double> &times) {
    return *std::min_element(times.begin(), times.end());
}

// Each runs in repetitions, interleaved at random with the others' (see
// main), and the fastest repetition counts: the machine's noise only ever
// slows a run down.
BENCHMARK(readEmail)->Repetitions(9)->ComputeStatistics("min", fastest);
BENCHMARK(readFloor)->Repetitions(9)->ComputeStatistics("min", fastest);
BENCHMARK(writeEmail)->Repetitions(9)->ComputeStatistics("min", fastest);
BENCHMARK(writeFloor)->Repetitions(9)->ComputeStatistics("min", fastest);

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

void printRatio(const RatioReporter &reporter, const char *call, const char *floor, double target) {
    const auto c = reporter.seconds.find(call), f = reporter.seconds.find(floor);
    if (c == reporter.seconds.end() || f == reporter.seconds.end() || f->second <= 0) return;
    const double ratio = c->second / f->second;
    std::printf("%-12s %.2fx its floor (target at most %.1fx): %s\n", call, ratio, target,
                ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char **argv) {
    const char *base = std::getenv("SWSETTING_BENCH_DIR");
    folder = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
             ("swsetting-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    path = (folder / "emailsetting.xml").string();
    ::setenv("AGENT_SETTING_PATH", folder.c_str(), 1);
    ::setenv("SWSETTING_CONFIG", (folder / "none.conf").c_str(), 1);
    ::setenv("SWSETTING_MAIL_PASSWORD_KEY", "bench-key", 1);
    EmailSetting s = sampleSetting();
    if (writeEmailSetting(&s) != SWSETTING_OK) return 1;

    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter, "readEmail", "readFloor", 1.3);
    printRatio(reporter, "writeEmail", "writeFloor", 1.3);
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
