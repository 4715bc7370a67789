// readEmailSetting and writeEmailSetting on an existing file, each beside the
// work it cannot avoid, measured in the same run:
//   read floor:  parse the same file with libxml2, walk it, take every
//                element's text, free it;
//   write floor: build the same document and save it the same atomic way.
// After the runs each call's time is printed as a ratio to its floor.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <swsetting/swsetting.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "document/settings_file.h"
#include "document/xml_document.h"

namespace {

std::string path;

bool readOnce() {
    EmailSetting s{};
    const bool ok = readEmailSetting(&s) == SWSETTING_OK;
    benchmark::DoNotOptimize(s);
    return ok;
}

bool readFloorOnce() {
    xmlDoc *doc = xmlParseFile(path.c_str());
    if (doc == nullptr) return false;
    for (xmlNode *e = xmlFirstElementChild(xmlDocGetRootElement(doc)); e != nullptr;
         e = xmlNextElementSibling(e)) {
        xmlChar *text = xmlNodeListGetString(doc, e->children, 1);
        benchmark::DoNotOptimize(text);
        xmlFree(text);
    }
    xmlFreeDoc(doc);
    return true;
}

void readEmail(benchmark::State &state) {
    for (auto _ : state)
        if (!readOnce()) state.SkipWithError("read failed");
}

void readFloor(benchmark::State &state) {
    for (auto _ : state)
        if (!readFloorOnce()) state.SkipWithError("parse failed");
}

// Every write changes the file (the port alternates), so that each one
// replaces it as its floor does.
void writeEmail(benchmark::State &state) {
    EmailSetting s = swsetting::bench::sampleEmailSetting();
    for (auto _ : state) {
        s.SMTPPort = s.SMTPPort == 587 ? 588 : 587;
        if (writeEmailSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
    }
}

// A write of the record the file holds: the file is kept.
void writeEmailUnchanged(benchmark::State &state) {
    EmailSetting s = swsetting::bench::sampleEmailSetting();
    if (writeEmailSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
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
        if (!swsetting::bench::saveDocument(doc.get(), path, true))
            state.SkipWithError("save failed");
    }
}

SWSETTING_BENCHMARK(readEmail);
SWSETTING_BENCHMARK(readFloor);
SWSETTING_BENCHMARK(writeEmail);
SWSETTING_BENCHMARK(writeFloor);
SWSETTING_BENCHMARK(writeEmailUnchanged);

}  // namespace

int main(int argc, char **argv) {
    const swsetting::bench::BenchFolder folder;
    path = folder.file("emailsetting.xml");
    EmailSetting s = swsetting::bench::sampleEmailSetting();
    if (writeEmailSetting(&s) != SWSETTING_OK) return 1;
    return swsetting::bench::runBenchmarks(
        argc, argv,
        {{"readEmail", "readFloor", 1.3, "readEmailSetting"},
         {"writeEmail", "writeFloor", 1.3, "writeEmailSetting"},
         {"writeEmailUnchanged", "readEmail", 2.0, "writeEmailSetting unchanged/read", false}},
        {}, {{"readEmailSetting", [] { readOnce(); }, [] { readFloorOnce(); }}});
}
