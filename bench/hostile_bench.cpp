// Every reader of a settings file (and every writer that loads the file
// first) on hostile documents: 100,000 attributes on one element, 16 MiB of
// sibling elements, 100,000 levels of nesting, 16 MiB of one text node, and
// sibling elements filling the family's size cap. Each call must answer
// within 1 s (the fastest of a few runs) and a peak heap of 256 MiB (one run,
// counted; its time is printed too).
#include <benchmark/benchmark.h>
#include <swsetting/swsetting.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr double kTimeBoundNs = 1e9;
constexpr long kHeapBoundBytes = 256L << 20;
constexpr std::size_t kLargeDocument = std::size_t{16} << 20;

// A family's file: its name, its root and an element its readers look at.
struct FamilyFile {
    const char *file;
    const char *root;
    const char *child;
    std::size_t cap;  // the largest file the family reads
};

const FamilyFile kEmail{"emailsetting.xml", "emailSetting", "subject",
                        SWSETTING_EMAIL_FILE_MAX_SIZE};
const FamilyFile kEvtlog{"evtlogsetting.xml", "eventLoggerSetting", "setting",
                         SWSETTING_EVTLOG_FILE_MAX_SIZE};
const FamilyFile kSchedule{"bgasetting.xml", "BGASchdSetting", "overall",
                           SWSETTING_SCHEDULE_FILE_MAX_SIZE};
const FamilyFile kUserdb{"userdb.xml", "userDatabase", "overall", SWSETTING_USERDB_FILE_MAX_SIZE};

std::string path(const FamilyFile &family) {
    const char *folder = std::getenv("AGENT_SETTING_PATH");
    return (std::filesystem::path(folder ? folder : ".") / family.file).string();
}

struct Reader {
    const char *name;
    const FamilyFile *family;
    void (*call)();
};

const Reader kReaders[] = {
    {"readEmailSetting", &kEmail,
     [] {
         EmailSetting s{};
         benchmark::DoNotOptimize(readEmailSetting(&s));
     }},
    {"readEvtlogSetting", &kEvtlog,
     [] {
         static EvtlogSetting s;
         s = EvtlogSetting{};
         benchmark::DoNotOptimize(readEvtlogSetting(&s));
     }},
    {"readBGASchdSetting", &kSchedule,
     [] {
         BGASchdSetting s{};
         benchmark::DoNotOptimize(readBGASchdSetting(&s));
     }},
    {"writeBGASchdSetting", &kSchedule,
     [] {
         const BGASchdSetting s{};
         benchmark::DoNotOptimize(writeBGASchdSetting(&s));
     }},
    {"readUserdb", &kUserdb,
     [] {
         Userdb db{};
         benchmark::DoNotOptimize(readUserdb(&db, path(kUserdb).c_str()));
     }},
    {"writeUserdb", &kUserdb,
     [] {
         const Userdb db{};
         benchmark::DoNotOptimize(writeUserdb(&db));
     }},
    {"createUserdb", &kUserdb,
     [] {
         Userdb db{};
         uint8_t created = 0;
         benchmark::DoNotOptimize(createUserdb(&db, &created));
     }},
};

std::string open(const std::string &name) {
    return "<" + name + ">";
}
std::string close(const std::string &name) {
    return "</" + name + ">";
}
std::string empty(const std::string &name) {
    std::string element = "<";
    element += name;
    return element += "/>";
}
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The family's root holding `unit` again and again, the whole document
// `size` bytes or a little less.
std::string filled(const FamilyFile &f, const std::string &unit, std::size_t size) {
    const std::string head = kDeclaration + open(f.root), tail = close(f.root);
    std::string text = head;
    const std::size_t room = size - head.size() - tail.size();
    text.reserve(size);
    for (std::size_t i = 0; i + unit.size() <= room; i += unit.size()) text += unit;
    return text + tail;
}

struct Shape {
    const char *name;
    std::string (*bytes)(const FamilyFile &);
};

const Shape kShapes[] = {
    {"100k attributes",
     [](const FamilyFile &f) {
         std::string text = kDeclaration + "<" + f.root;
         for (int i = 0; i < 100000; ++i) text += " a" + std::to_string(i) + "=\"\"";
         return text + ">" + open(f.child) + "x" + close(f.child) + close(f.root);
     }},
    {"16 MiB of siblings",
     [](const FamilyFile &f) { return filled(f, empty("a"), kLargeDocument); }},
    {"siblings at the cap", [](const FamilyFile &f) { return filled(f, empty("a"), f.cap); }},
    {"100k levels",
     [](const FamilyFile &f) {
         std::string text = kDeclaration + open(f.root);
         for (int i = 0; i < 100000; ++i) text += "<a>";
         for (int i = 0; i < 100000; ++i) text += "</a>";
         return text + close(f.root);
     }},
    {"16 MiB of one text",
     [](const FamilyFile &f) {
         const std::string head = kDeclaration + open(f.root) + open(f.child);
         const std::string tail = close(f.child) + close(f.root);
         return head + std::string(kLargeDocument - head.size() - tail.size(), 't') + tail;
     }},
};

// Each family's hostile documents, made once.
const std::string &document(const FamilyFile &family, const Shape &shape) {
    static std::map<std::pair<const FamilyFile *, const Shape *>, std::string> made;
    auto [found, fresh] = made.try_emplace({&family, &shape});
    if (fresh) found->second = shape.bytes(family);
    return found->second;
}

// What a file is on disk, to tell whether a call changed it.
struct FileState {
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified {};
    bool operator==(const FileState &o) const {
        return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};
FileState stateOf(const std::string &file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_size, st.st_mtim};
}

// Puts the hostile file in place unless it is there as last put: the
// previous call may have moved, replaced or rewritten it.
void putHostileFile(const Reader &reader, const Shape &shape) {
    static std::pair<const Reader *, const Shape *> lastPut;
    static FileState lastState;
    const std::string file = path(*reader.family);
    std::error_code ignored;
    const bool aside = std::filesystem::remove(file + ".old", ignored);
    if (!aside && lastPut == std::pair{&reader, &shape} && stateOf(file) == lastState) return;
    const std::string &bytes = document(*reader.family, shape);
    if (std::FILE *f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    lastPut = {&reader, &shape};
    lastState = stateOf(file);
}

// The pattern of --benchmark_filter, which the heap rows follow too.
std::regex filter(int argc, char **argv) {
    const std::string option = "--benchmark_filter=";
    std::string pattern = ".";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(option, 0) == 0) pattern = argv[i] + option.size();
    return std::regex(pattern);
}

}  // namespace

int main(int argc, char **argv) {
    const std::regex wanted = filter(argc, argv);
    const swsetting::bench::BenchFolder folder;
    ::setenv("SWSETTING_ADMIN_PASSWORD", "bench-admin", 1);
    static std::vector<std::string> names;
    names.reserve(std::size(kReaders) * std::size(kShapes));
    std::vector<swsetting::bench::Bound> bounds;
    std::vector<swsetting::bench::HeapBound> heapBounds;
    for (const Reader &reader : kReaders) {
        for (const Shape &shape : kShapes) {
            const std::string &name =
                names.emplace_back(std::string(reader.name) + ", " + shape.name);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [&reader, &shape](benchmark::State &state) {
                                             for (auto _ : state) {
                                                 state.PauseTiming();
                                                 putHostileFile(reader, shape);
                                                 state.ResumeTiming();
                                                 reader.call();
                                             }
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(3)
                ->ComputeStatistics("min", swsetting::bench::fastest);
            bounds.push_back({name.c_str(), "", kTimeBoundNs, name.c_str()});
            if (std::regex_search(name, wanted))
                heapBounds.push_back({name, [&reader, &shape] { putHostileFile(reader, shape); },
                                      reader.call, kHeapBoundBytes});
        }
    }
    swsetting::bench::reportHeapBounds(heapBounds);
    return swsetting::bench::runBenchmarks(argc, argv, bounds);
}
