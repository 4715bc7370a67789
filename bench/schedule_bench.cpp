// readBGASchdSetting and writeBGASchdSetting on a full file (all seven lists
// populated, four RC entries of 256 devices each), each beside the work it
// cannot avoid, measured in the same run:
//   read floor:  one parse of the same file with libxml2 and a walk of all
//                its elements, taking every element's text;
//   write floor: the same parse, the lists rebuilt with the same texts, and
//                the same atomic save.
// The read parses once when the file needs no upgrade, so it stays near one
// parse.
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

BGASchdSetting fullSetting() {
    BGASchdSetting s{};
    s.maxNumMPSchd = s.maxNumBRCSchd = s.maxNumSCSchd = 1;
    s.maxNumPSOnSchd = s.maxNumPSOffSchd = s.maxNumNTPSchd = 1;
    s.maxNumRCSchd = 4;
    s.numMPSchd = s.numBRCSchd = s.numSCSchd = s.numPSOnSchd = s.numPSOffSchd = 1;
    s.numNTPSchd = 1;
    s.numRCSchd = 4;
    std::strcpy(s.version, "1.0");
    BGASchd *slots[] = {&s.mpSchd,         &s.brcSchd,       &s.scSchd,         &s.psOnSchd,
                        &s.psOffSchd,      &s.ntpSchd,       &s.rcSchd[0].schd, &s.rcSchd[1].schd,
                        &s.rcSchd[2].schd, &s.rcSchd[3].schd};
    std::uint8_t type = 0;
    for (BGASchd *slot : slots) {
        slot->enabled = 1;
        slot->recurType = type++ % 4;
        slot->startTime = 120;
        slot->duration = 60;
        slot->recur.monthly.recurMask = 0x0102;
        slot->recurEndType = 2;
        slot->recurCount = 10;
        slot->startDateYear = 2024;
        slot->endDateYear = 2030;
    }
    for (BGARCSchd &rc : s.rcSchd) {
        rc.numLogicalDrive = 256;
        for (int d = 0; d < 256; ++d) rc.deviceID[d] = static_cast<std::uint16_t>(d);
    }
    return s;
}

void walk(xmlDoc *doc, xmlNode *parent) {
    for (xmlNode *e = xmlFirstElementChild(parent); e != nullptr; e = xmlNextElementSibling(e)) {
        xmlChar *text = xmlNodeListGetString(doc, e->children, 1);
        benchmark::DoNotOptimize(text);
        xmlFree(text);
        walk(doc, e);
    }
}

void readSchedules(benchmark::State &state) {
    for (auto _ : state) {
        BGASchdSetting s{};
        if (readBGASchdSetting(&s) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
}

bool readFloorOnce() {
    xmlDoc *doc = xmlParseFile(path.c_str());
    if (doc == nullptr) return false;
    walk(doc, xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    return true;
}

void readFloor(benchmark::State &state) {
    for (auto _ : state)
        if (!readFloorOnce()) state.SkipWithError("parse failed");
}

// The read of a file whose four RC schedules hold `devices` devices each.
void readByDevices(benchmark::State &state) {
    const auto devices = static_cast<std::uint16_t>(state.range(0));
    const swsetting::bench::ScopedSettingsFolder folder("devices-" + std::to_string(devices));
    if (folder.fresh()) {
        BGASchdSetting s = fullSetting(), created{};
        for (BGARCSchd &rc : s.rcSchd) rc.numLogicalDrive = devices;
        if (readBGASchdSetting(&created) != SWSETTING_OK || writeBGASchdSetting(&s) != SWSETTING_OK)
            state.SkipWithError("no file");
    }
    for (auto _ : state) {
        BGASchdSetting s{};
        if (readBGASchdSetting(&s) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
}
SWSETTING_BENCHMARK(readByDevices)->Arg(0)->Arg(64)->Arg(128)->Arg(192)->Arg(256);

// Every write changes the file (one start time alternates), so that each
// one replaces it as its floor does.
void writeSchedules(benchmark::State &state) {
    BGASchdSetting s = fullSetting();
    for (auto _ : state) {
        s.mpSchd.startTime = s.mpSchd.startTime == 120 ? 121 : 120;
        if (writeBGASchdSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
    }
}

// A write of the record the file holds: the file is kept.
void writeSchedulesUnchanged(benchmark::State &state) {
    const BGASchdSetting s = fullSetting();
    if (writeBGASchdSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
    for (auto _ : state)
        if (writeBGASchdSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
}

// One list's entries as the file holds them: per entry, its name and fields.
struct Entry {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
};
using Entries = std::vector<Entry>;

void writeFloor(benchmark::State &state) {
    std::vector<Entries> lists;
    {
        swsetting::XmlDocument doc(swsetting::bench::readDocument(path, XML_PARSE_NOBLANKS));
        xmlNode *section =
            xmlNextElementSibling(xmlFirstElementChild(xmlDocGetRootElement(doc.get())));
        for (xmlNode *list : swsetting::elementChildren(section)) {
            Entries &entries = lists.emplace_back();
            for (xmlNode *entry : swsetting::elementChildren(list)) {
                Entry &saved = entries.emplace_back();
                saved.name = swsetting::elementName(entry);
                for (xmlNode *f : swsetting::elementChildren(entry))
                    saved.fields.emplace_back(swsetting::elementName(f),
                                              swsetting::elementText(f, 1023).value_or(""));
            }
        }
    }
    for (auto _ : state) {
        swsetting::XmlDocument doc(
            swsetting::bench::readDocument(path, XML_PARSE_NOBLANKS, "UTF-8"));
        xmlNode *overall = xmlFirstElementChild(xmlDocGetRootElement(doc.get()));
        for (xmlNode *e : swsetting::elementChildren(overall))
            swsetting::setElementText(e, swsetting::elementText(e, 1023).value_or(""));
        std::size_t i = 0;
        for (xmlNode *list : swsetting::elementChildren(xmlNextElementSibling(overall))) {
            for (xmlNode *entry = xmlFirstElementChild(list); entry != nullptr;) {
                xmlNode *next = xmlNextElementSibling(entry);
                xmlUnlinkNode(entry);
                xmlFreeNode(entry);
                entry = next;
            }
            for (const Entry &saved : lists[i]) {
                xmlNode *entry = swsetting::appendEmptyElement(list, saved.name.c_str());
                for (const auto &[name, text] : saved.fields)
                    swsetting::appendContentElement(entry, name.c_str(), text);
            }
            ++i;
        }
        if (!swsetting::bench::saveDocument(doc.get(), path, false))
            state.SkipWithError("save failed");
    }
}

SWSETTING_BENCHMARK(readSchedules);
SWSETTING_BENCHMARK(readFloor);
SWSETTING_BENCHMARK(writeSchedules);
SWSETTING_BENCHMARK(writeFloor);
SWSETTING_BENCHMARK(writeSchedulesUnchanged);

}  // namespace

int main(int argc, char **argv) {
    const swsetting::bench::BenchFolder folder;
    path = folder.file("bgasetting.xml");
    BGASchdSetting s{};
    const BGASchdSetting full = fullSetting();
    if (readBGASchdSetting(&s) != SWSETTING_OK || writeBGASchdSetting(&full) != SWSETTING_OK)
        return 1;
    return swsetting::bench::runBenchmarks(
        argc, argv,
        {{"readSchedules", "readFloor", 1.2, "readBGASchdSetting"},
         {"writeSchedules", "writeFloor", 1.2, "writeBGASchdSetting"},
         {"writeSchedulesUnchanged", "readSchedules", 2.0, "writeBGASchdSetting unchanged/read",
          false}},
        {{"readByDevices", "devices per RC schedule"}},
        {{"readBGASchdSetting",
          [] {
              BGASchdSetting s{};
              readBGASchdSetting(&s);
          },
          [] { readFloorOnce(); }}});
}
