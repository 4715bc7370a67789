// readUserdb and writeUserdb on a file of 16 users and on one near the 1 MiB
// cap, each beside the work it cannot avoid, measured in the same run:
//   read floor:  read the file into memory, parse it the same way, walk its
//                sections and take every leaf's text, free it;
//   write floor: the same, then set every rewritten leaf's text, serialise
//                and save the same atomic way.
// Before the runs it prints the peak memory that one read of the large file
// adds to the process, as a multiple of the file's size.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <swsetting/swsetting.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "document/settings_file.h"
#include "document/xml_document.h"
#include "heap_counter.h"
#include "os/file_system.h"

namespace {

// The benchmark functions get nothing but a State, and measureHeap takes a plain function pointer,
// so neither can be handed a path. main fills these globals before the first measurement and
// runBenchmarks.
std::string smallPath, largePath, manyPath, settingsPath;
// Contents read back from the small and large files. They reset the settings file before each
// timed write, and smallBytes also supplies the 16 users that writeFloor inserts.
std::string smallBytes, largeBytes;

// An element takes 335 bytes plus three times the digits of `i`, since the number appears in the
// name, full name and email: 338 bytes for user 7, 341 for user 12.
std::string userElement(int i) {
    const std::string n = std::to_string(i);
    return "<user><account><name>user" + n + "</name><enabled>true</enabled><fullName>User " + n +
           " &amp; Co</fullName><password>" + std::string(64, 'p') + "</password><email>user" + n +
           "@example.com</email><userGroupId>2</userGroupId></account><eventFilters>"
           "<enableNotify>true</enableNotify><severity>4</severity></eventFilters></user>";
}

// 16 users; `padding` further leaves in the overall section make it larger.
std::string databaseText(int padding, int users = 16) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<userDatabase><overall>"
        "<version>1.0</version><useEncryption>true</useEncryption>"
        "<maxUser>16</maxUser><numOfUser>16</numOfUser>";
    // The tag number is one digit, so each leaf takes exactly 36 bytes. readBySize relies on this
    // when it divides a byte count by the size of one leaf.
    for (int i = 0; i < padding; ++i)
        text += "<note" + std::to_string(i % 10) + ">a note of some length</note" +
                std::to_string(i % 10) + ">";
    text += "</overall><repository>";
    for (int i = 0; i < users; ++i) text += userElement(i);
    return text + "</repository></userDatabase>\n";
}

// Gives an empty string when the file cannot be opened.
std::string fileBytes(const std::string &path) {
    std::string bytes;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
        std::fclose(f);
    }
    return bytes;
}
void putFile(const std::string &path, const std::string &bytes) {
    (void)swsetting::fs::replaceFile(path, bytes.data(), bytes.size(),
                                     swsetting::fs::NewFileAccess::OwnerOnly);
}

// Reads and parses the file as the load does, without the library.
xmlDoc *floorLoad(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return nullptr;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return xmlReadMemory(bytes.data(), static_cast<int>(got), nullptr, "UTF-8",
                         XML_PARSE_RECOVER | XML_PARSE_NOBLANKS);
}

// xmlNodeListGetString returns an allocated copy with entities replaced, which the caller must
// free. DoNotOptimize keeps the unused text from being dropped, so the floor pays for one copy per
// leaf.
void takeTexts(xmlDoc *doc, xmlNode *parent) {
    for (xmlNode *e = xmlFirstElementChild(parent); e != nullptr; e = xmlNextElementSibling(e)) {
        xmlChar *text = xmlNodeListGetString(doc, e->children, 1);
        benchmark::DoNotOptimize(text);
        xmlFree(text);
    }
}

// Finds elements by position, not by name: overall must come first under the root and repository
// second, and in each user account must come before eventFilters. databaseText writes them in that
// order; a change there must be matched here.
void floorWalk(xmlDoc *doc) {
    xmlNode *overall = xmlFirstElementChild(xmlDocGetRootElement(doc));
    takeTexts(doc, overall);
    for (xmlNode *u = xmlFirstElementChild(xmlNextElementSibling(overall)); u != nullptr;
         u = xmlNextElementSibling(u)) {
        xmlNode *account = xmlFirstElementChild(u);
        takeTexts(doc, account);
        takeTexts(doc, xmlNextElementSibling(account));
    }
}

// The read of a file of about `bytes` bytes: one user for the smallest,
// else 16 users and padding leaves.
void readBySize(benchmark::State &state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const swsetting::bench::ScopedSettingsFolder folder("bytes-" + std::to_string(bytes));
    const std::string path = folder.file("userdb.xml");
    // The byte count is part of the folder's name, so each size has its own file, and that file is
    // written only when the folder is fresh.
    if (folder.fresh()) {
        const std::size_t base = databaseText(0).size();
        // The size of one padding leaf, taken as the difference between two texts. For 65536 bytes
        // the sum is (65536 - 5642) / 36 = 1663 leaves, which gives a file of 65510 bytes;
        // division rounds down, so the file does not exceed the size asked for.
        const std::size_t leaf = databaseText(1).size() - base;
        putFile(path, bytes < base ? databaseText(0, 1)
                                   : databaseText(static_cast<int>((bytes - base) / leaf)));
    }
    for (auto _ : state) {
        // A new zeroed record for each pass, so no pass starts from what the last one read.
        // Clearing it is part of the measured time.
        Userdb db{};
        if (readUserdb(&db, path.c_str()) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(db);
    }
}

void readUserdbCall(benchmark::State &state, const std::string &path) {
    for (auto _ : state) {
        Userdb db{};
        if (readUserdb(&db, path.c_str()) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(db);
    }
}

void readFloor(benchmark::State &state, const std::string &path) {
    for (auto _ : state) {
        xmlDoc *doc = floorLoad(path);
        if (doc == nullptr) state.SkipWithError("parse failed");
        floorWalk(doc);
        xmlFreeDoc(doc);
    }
}

// Holds the same 16 users as databaseText. The ampersand stands plain here because a record
// carries text, while userElement has to write it escaped as XML.
Userdb sampleRecord() {
    Userdb db{};
    std::strcpy(db.version, "1.0");
    db.maxUser = 16;
    db.numOfUser = 16;
    for (int i = 0; i < 16; ++i) {
        UserdbUser &u = db.users[i];
        std::snprintf(u.name, sizeof u.name, "user%d", i);
        std::snprintf(u.fullName, sizeof u.fullName, "User %d & Co", i);
        std::memset(u.password, 'p', 64);
        std::snprintf(u.email, sizeof u.email, "user%d@example.com", i);
        u.userGroupId = 2;
        u.enabled = 1;
        u.eventFilters.enableNotify = 1;
        u.eventFilters.severity = 4;
    }
    return db;
}

// Each run starts from the same file: the write replaces the padding's texts.
void writeUserdbCall(benchmark::State &state, const std::string &bytes) {
    const Userdb db = sampleRecord();
    for (auto _ : state) {
        // Putting the starting file back is kept out of the measured time. writeUserdb takes no
        // path, so settingsPath has to be the file that it writes.
        state.PauseTiming();
        putFile(settingsPath, bytes);
        state.ResumeTiming();
        if (writeUserdb(&db) != SWSETTING_OK) state.SkipWithError("write failed");
    }
}

// A write of the record the file holds (as the library saved it): the file
// is kept.
void writeSmallUnchanged(benchmark::State &state) {
    const Userdb db = sampleRecord();
    putFile(settingsPath, smallBytes);
    // This untimed write replaces the hand-built text with the library's own output, so the writes
    // in the loop meet a file that already holds the record as the library saves it.
    if (writeUserdb(&db) != SWSETTING_OK) state.SkipWithError("write failed");
    for (auto _ : state)
        if (writeUserdb(&db) != SWSETTING_OK) state.SkipWithError("write failed");
}

void writeFloor(benchmark::State &state, const std::string &bytes) {
    for (auto _ : state) {
        state.PauseTiming();
        putFile(settingsPath, bytes);
        state.ResumeTiming();
        xmlDoc *doc = floorLoad(settingsPath);
        if (doc == nullptr) state.SkipWithError("parse failed");
        xmlNode *root = xmlDocGetRootElement(doc);
        xmlNode *overall = xmlFirstElementChild(root);
        // Every leaf of the overall section gets new text, padding included, so this cost grows
        // with the file as it does for the library's write.
        for (xmlNode *e = xmlFirstElementChild(overall); e != nullptr; e = xmlNextElementSibling(e))
            xmlNodeSetContent(e, reinterpret_cast<const xmlChar *>("(null)"));
        xmlNode *old = xmlNextElementSibling(overall);
        // xmlFreeNode does not detach a node from its parent, so it must be unlinked first, or the
        // root and the overall section would keep pointers to freed memory.
        xmlUnlinkNode(old);
        xmlFreeNode(old);
        // The replacement users come from the small file's text even when the large file is being
        // written, because the record holds 16 users in both cases.
        xmlDoc *users = xmlReadMemory(smallBytes.data(), static_cast<int>(smallBytes.size()),
                                      nullptr, "UTF-8", XML_PARSE_NOBLANKS);
        xmlNode *rebuilt = xmlNextElementSibling(xmlFirstElementChild(xmlDocGetRootElement(users)));
        // A deep copy made for `doc` is inserted, so `users` can be freed straight after. With the
        // old repository gone, appending puts the new one back in its place after the overall
        // section.
        xmlAddChild(root, xmlDocCopyNode(rebuilt, doc, 1));
        xmlFreeDoc(users);
        int size = 0;
        const auto serialised = swsetting::serialiseSettingsDocument(doc, size);
        if (!swsetting::fs::replaceFile(settingsPath, serialised.get(),
                                        static_cast<std::size_t>(size),
                                        swsetting::fs::NewFileAccess::OwnerOnly)
                 .ok())
            state.SkipWithError("save failed");
        xmlFreeDoc(doc);
    }
}

void readSmall(benchmark::State &s) {
    readUserdbCall(s, smallPath);
}
void readSmallFloor(benchmark::State &s) {
    readFloor(s, smallPath);
}
void readLarge(benchmark::State &s) {
    readUserdbCall(s, largePath);
}
void readLargeFloor(benchmark::State &s) {
    readFloor(s, largePath);
}
void readMany(benchmark::State &s) {
    readUserdbCall(s, manyPath);
}
void writeSmall(benchmark::State &s) {
    writeUserdbCall(s, smallBytes);
}
void writeSmallFloor(benchmark::State &s) {
    writeFloor(s, smallBytes);
}
void writeLarge(benchmark::State &s) {
    writeUserdbCall(s, largeBytes);
}
void writeLargeFloor(benchmark::State &s) {
    writeFloor(s, largeBytes);
}

// 600 is below the 5642 bytes of a 16-user file without padding, so it gives the single-user file
// of 554 bytes. 5642 gives exactly the unpadded file, and the larger sizes add leaves.
SWSETTING_BENCHMARK(readBySize)->Arg(600)->Arg(5642)->Arg(65536)->Arg(262144)->Arg(1000000);
SWSETTING_BENCHMARK(readSmall);
SWSETTING_BENCHMARK(readSmallFloor);
SWSETTING_BENCHMARK(readLarge);
SWSETTING_BENCHMARK(readLargeFloor);
SWSETTING_BENCHMARK(writeSmall);
SWSETTING_BENCHMARK(writeSmallFloor);
SWSETTING_BENCHMARK(writeLarge);
SWSETTING_BENCHMARK(writeLargeFloor);
SWSETTING_BENCHMARK(writeSmallUnchanged);
SWSETTING_BENCHMARK(readMany);

// ru_maxrss is a high-water mark, counted in KiB on Linux. It never falls, so the difference of
// two readings is the growth past the earlier peak.
long peakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
    // Declared first because every path below comes from it, and it lasts until main returns,
    // after the benchmarks have run.
    const swsetting::bench::BenchFolder folder;
    smallPath = folder.file("small.xml");
    largePath = folder.file("large.xml");
    manyPath = folder.file("many.xml");
    settingsPath = folder.file("userdb.xml");
    putFile(smallPath, databaseText(0));
    // 27500 leaves of 36 bytes on top of 5642 make 995642 bytes, which stays under the cap of
    // 1048576.
    putFile(largePath, databaseText(27500));
    // As many accounts as fit under the 1 MiB limit.
    int many = 0;
    // Starts from the text with no users and adds accounts while the next one still fits. Elements
    // grow by 3 bytes with each further digit, so they are measured one by one. It ends at 3030
    // accounts and 1048296 bytes; one more, of 347 bytes, would pass the limit.
    for (std::size_t size = databaseText(0, 0).size(); size + userElement(many).size() <= 1048576;)
        size += userElement(many++).size();
    putFile(manyPath, databaseText(0, many));
    std::printf("file of %d accounts: %zu bytes\n", many, fileBytes(manyPath).size());
    const swsetting::bench::HeapUse heap = swsetting::bench::measureHeap([] {
        Userdb db{};
        readUserdb(&db, manyPath.c_str());
    });
    // 2L << 20 is 2097152, the same figure as target_bytes in the JSON below, so the two must be
    // changed together. The result only chooses the word printed.
    const bool heapMet = heap.peakBytes <= 2L << 20;
    swsetting::bench::reportRow(
        "readUserdb peak heap, " + std::to_string(many) +
            " accounts: " + std::to_string(heap.peakBytes) +
            " bytes  (target at most 2 MiB, not bound: " + (heapMet ? "within" : "above") + ")",
        "{\"kind\":\"heap\",\"call\":\"readUserdb\",\"accounts\":" + std::to_string(many) +
            ",\"peak_bytes\":" + std::to_string(heap.peakBytes) +
            ",\"target_bytes\":2097152,\"bound\":false}");
    smallBytes = fileBytes(smallPath);
    largeBytes = fileBytes(largePath);
    std::printf("files: %zu and %zu bytes\n", smallBytes.size(), largeBytes.size());

    // Peak memory of one read of the large file above what the process had.
    const long before = peakKilobytes();
    Userdb db{};
    if (readUserdb(&db, largePath.c_str()) != SWSETTING_OK) return 1;
    const long after = peakKilobytes();
    // KiB are turned into bytes before dividing by the file's size: for 995642 bytes, a growth of
    // 11668 KiB is about 12 times the file.
    std::printf(
        "peak memory of a read of the large file: %ld KiB above the baseline, %.1f times "
        "the file (target at most 12)\n",
        after - before, (after - before) * 1024.0 / static_cast<double>(largeBytes.size()));

    // The names in quotes are those of the functions registered above, so renaming a benchmark
    // means changing its row too. The last table sets a library read beside a bare parse and free
    // of the same file, without the walk that readFloor adds.
    return swsetting::bench::runBenchmarks(
        argc, argv,
        {{"readSmall", "readSmallFloor", 1.2, "readUserdb (16 users)"},
         {"readLarge", "readLargeFloor", 1.2, "readUserdb (near 1 MiB)"},
         {"writeSmall", "writeSmallFloor", 1.2, "writeUserdb (16 users)"},
         {"writeLarge", "writeLargeFloor", 1.2, "writeUserdb (near 1 MiB)"},
         {"writeSmallUnchanged", "readSmall", 2.0, "writeUserdb unchanged/read", false},
         {"readMany", "readSmall", 10.0, "readUserdb accounts/16", false}},
        {{"readBySize", "bytes"}},
        {{"readUserdb (near 1 MiB)",
          [] {
              Userdb db{};
              readUserdb(&db, largePath.c_str());
          },
          [] { xmlFreeDoc(floorLoad(largePath)); }},
         {"readUserdb (accounts to 1 MiB)",
          [] {
              Userdb db{};
              readUserdb(&db, manyPath.c_str());
          },
          [] { xmlFreeDoc(floorLoad(manyPath)); }}});
}
