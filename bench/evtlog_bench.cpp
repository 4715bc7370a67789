// readEvtlogSetting and writeEvtlogSetting on a file with 20 source settings
// and a forwarding block with a password, each beside the work it cannot
// avoid, measured in the same run:
//   read floor:  parse the same file with libxml2, walk its elements and
//                their children, take every element's text and every
//                "setting" element's WWN, free it;
//   write floor: build the same document and save it the same atomic way.
// After the runs each call's time is printed as a ratio to its floor.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <swsetting/swsetting.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "document/settings_file.h"
#include "document/xml_document.h"

namespace {

std::string path;

EvtlogSetting sampleSetting() {
    EvtlogSetting s{};
    s.logLocations = SWSETTING_EVTLOG_SYSTEM_LOGGER;
    auto source = [](EvtlogSourceSetting &e, int i) {
        std::strcpy(e.sourceName, "Vantrel Event Logger");
        e.logLocations = 3;
        std::snprintf(e.filename, sizeof e.filename, "/var/log/vantrel/source-%02d.log", i);
        e.maxFileSize = 1048576u * static_cast<unsigned>(i + 1);
        e.eventFilterLevel = static_cast<uint8_t>(1 + i % 7);
        e.pollingInterval = static_cast<uint8_t>(17 + i);
    };
    source(s.defaultSetting, 0);
    s.numSettings = 20;
    for (int i = 0; i < 20; ++i) {
        std::snprintf(s.settings[i].WWN, sizeof s.settings[i].WWN, "2000-0090-fa12-%04x", i);
        source(s.settings[i], i + 1);
    }
    EvtlogHttpForward &f = s.httpForward;
    f.enabled = 1;
    f.spec = SWSETTING_FORWARD_NX;
    f.filterLevel = SWSETTING_EVTLOG_WARNING;
    f.ssl = 1;
    std::strcpy(f.ip, "192.168.10.20");
    f.port = 8443;
    f.useAuth = 1;
    std::strcpy(f.username, "forwarder");
    std::strcpy(f.password, "a forwarding password");
    return s;
}

void readEvtlog(benchmark::State &state) {
    for (auto _ : state) {
        EvtlogSetting s{};
        if (readEvtlogSetting(&s) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
}

void takeTexts(xmlDoc *doc, xmlNode *parent) {
    for (xmlNode *e = xmlFirstElementChild(parent); e != nullptr; e = xmlNextElementSibling(e)) {
        if (xmlFirstElementChild(e) != nullptr || e->properties != nullptr) {
            xmlChar *wwn = xmlGetProp(e, reinterpret_cast<const xmlChar *>("WWN"));
            benchmark::DoNotOptimize(wwn);
            xmlFree(wwn);
            takeTexts(doc, e);
            continue;
        }
        xmlChar *text = xmlNodeListGetString(doc, e->children, 1);
        benchmark::DoNotOptimize(text);
        xmlFree(text);
    }
}

bool readFloorOnce() {
    xmlDoc *doc = xmlParseFile(path.c_str());
    if (doc == nullptr) return false;
    takeTexts(doc, xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    return true;
}

void readFloor(benchmark::State &state) {
    for (auto _ : state)
        if (!readFloorOnce()) state.SkipWithError("parse failed");
}

// The read of a file with `sources` source settings beside the default one.
void readBySources(benchmark::State &state) {
    const auto sources = static_cast<std::uint8_t>(state.range(0));
    const swsetting::bench::ScopedSettingsFolder folder("sources-" + std::to_string(sources));
    if (folder.fresh()) {
        EvtlogSetting s = sampleSetting();
        s.numSettings = sources;
        if (writeEvtlogSetting(&s) != SWSETTING_OK) state.SkipWithError("no file");
    }
    for (auto _ : state) {
        EvtlogSetting s{};
        if (readEvtlogSetting(&s) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
}
SWSETTING_BENCHMARK(readBySources)->Arg(0)->Arg(5)->Arg(10)->Arg(15)->Arg(20);

// Every write changes the file (one port alternates), so that each one
// replaces it as its floor does.
void writeEvtlog(benchmark::State &state) {
    EvtlogSetting s = sampleSetting();
    for (auto _ : state) {
        s.httpForward.port = s.httpForward.port == 8443 ? 8444 : 8443;
        if (writeEvtlogSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
    }
}

// A write of the record the file holds: the file is kept.
void writeEvtlogUnchanged(benchmark::State &state) {
    const EvtlogSetting s = sampleSetting();
    if (writeEvtlogSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
    for (auto _ : state)
        if (writeEvtlogSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
}

// The written file's elements, to be built again: name, text or children,
// and the WWN attribute of a "setting".
struct Element {
    std::string name, text;
    bool hasWwn = false;
    std::string wwn;
    std::vector<Element> children;
};

std::vector<Element> elementsOf(xmlDoc *doc, xmlNode *parent) {
    std::vector<Element> elements;
    for (xmlNode *e = xmlFirstElementChild(parent); e != nullptr; e = xmlNextElementSibling(e)) {
        Element element;
        element.name = reinterpret_cast<const char *>(e->name);
        if (xmlChar *wwn = xmlGetProp(e, reinterpret_cast<const xmlChar *>("WWN"))) {
            element.hasWwn = true;
            element.wwn = reinterpret_cast<const char *>(wwn);
            xmlFree(wwn);
        }
        element.children = elementsOf(doc, e);
        if (element.children.empty()) {
            xmlChar *text = xmlNodeListGetString(doc, e->children, 1);
            if (text) element.text = reinterpret_cast<const char *>(text);
            xmlFree(text);
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

void build(xmlNode *parent, const std::vector<Element> &elements) {
    for (const Element &e : elements) {
        const auto *name = reinterpret_cast<const xmlChar *>(e.name.c_str());
        xmlNode *node = xmlNewTextChild(
            parent, nullptr, name,
            e.children.empty() ? reinterpret_cast<const xmlChar *>(e.text.c_str()) : nullptr);
        if (e.hasWwn)
            xmlNewProp(node, reinterpret_cast<const xmlChar *>("WWN"),
                       reinterpret_cast<const xmlChar *>(e.wwn.c_str()));
        build(node, e.children);
    }
}

void writeFloor(benchmark::State &state) {
    // The same document the write makes, the password already encrypted.
    xmlDoc *written = xmlParseFile(path.c_str());
    const std::vector<Element> elements = elementsOf(written, xmlDocGetRootElement(written));
    xmlFreeDoc(written);
    for (auto _ : state) {
        swsetting::XmlDocument doc = swsetting::newSettingsDocument("eventLoggerSetting");
        build(xmlDocGetRootElement(doc.get()), elements);
        if (!swsetting::bench::saveDocument(doc.get(), path, true))
            state.SkipWithError("save failed");
    }
}

SWSETTING_BENCHMARK(readEvtlog);
SWSETTING_BENCHMARK(readFloor);
SWSETTING_BENCHMARK(writeEvtlog);
SWSETTING_BENCHMARK(writeFloor);
SWSETTING_BENCHMARK(writeEvtlogUnchanged);

}  // namespace

int main(int argc, char **argv) {
    const swsetting::bench::BenchFolder folder;
    path = folder.file("evtlogsetting.xml");
    const EvtlogSetting s = sampleSetting();
    if (writeEvtlogSetting(&s) != SWSETTING_OK) return 1;
    return swsetting::bench::runBenchmarks(
        argc, argv,
        {{"readEvtlog", "readFloor", 1.2, "readEvtlogSetting"},
         {"writeEvtlog", "writeFloor", 1.2, "writeEvtlogSetting"},
         {"writeEvtlogUnchanged", "readEvtlog", 2.0, "writeEvtlogSetting unchanged/read", false}},
        {{"readBySources", "source settings"}},
        {{"readEvtlogSetting",
          [] {
              EvtlogSetting s{};
              readEvtlogSetting(&s);
          },
          [] { readFloorOnce(); }}});
}
