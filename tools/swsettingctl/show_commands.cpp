// show, get, fields, check, path, dump and schema: reading, never changing (but
// for the default files a first read creates).
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "document_schema.h"
#include "family_io.h"
#include "field_description.h"
#include "locations.h"
#include "output.h"
#include "record_changes.h"
#include "stored_password.h"
#include "text_rules.h"

namespace swsettingctl {

namespace {

// The listing, with a password that does not decrypt said so.
std::string listing(const Family &family, const RecordBuffer &record) {
    // The mark is put into the finished text. The search includes the newline, so it matches only
    // a line that ends in "set"; a path whose line reads otherwise leaves the text as it was.
    std::string text = record.record().text();
    for (const std::string &path : undecryptablePasswords(family, record)) {
        const std::string line = path + ": set\n";
        const std::size_t at = text.find(line);
        if (at != std::string::npos)
            text.replace(at, line.size(), path + ": set, but " + kUndecryptable + "\n");
    }
    return text;
}

// "rc[0-3].deviceID": an array's entries as one line.
void collectFields(const Node &node, const std::string &path, std::vector<const Node *> &nodes,
                   std::vector<std::string> &paths) {
    // Walks the tree depth first and adds only the leaves, never the groups. Both lists grow
    // together, so an index means the same field in each. The nodes are not copied, so the layout
    // must outlive the lists.
    for (const Node &child : node.children) {
        std::string childPath = (path.empty() ? "" : path + ".") + child.name;
        if (child.type == NodeType::Group) {
            // Capacity 0 marks a plain group, which gets no index. An array of 4 becomes [0-3].
            if (child.capacity != 0) childPath += "[0-" + std::to_string(child.capacity - 1) + "]";
            collectFields(child, childPath, nodes, paths);
        } else {
            nodes.push_back(&child);
            paths.push_back(childPath);
        }
    }
}

}  // namespace

// Reads the family into a buffer made for it, then prints the whole record. Only the text form
// goes through listing, so the remark on a password that does not decrypt is not part of the JSON
// output.
int showFamily(const std::string &name, bool json) {
    const Family &family = knownFamily(name);
    RecordBuffer record(family);
    readFamily(family, record);
    if (json)
        printJson(record.record().json(Listing{}));
    else
        print(listing(family, record));
    return 0;
}

int getField(const std::string &name, const std::string &path, bool json) {
    const Family &family = knownFamily(name);
    RecordBuffer buffer(family);
    readFamily(family, buffer);
    const Record record = buffer.record();
    const FieldRef field = record.find(path);
    // JSON takes the field as it was found, whether group or leaf. In text, a group is looked up
    // again by its path and printed as a listing, while a single field gives its value and a
    // newline with no name before it. The buffer has to stay alive until then, as the record is
    // built on it.
    if (json)
        printJson(record.json(field, Listing{}));
    else if (field.node->type == NodeType::Group)
        print(record.text(path));
    else
        print(fieldText(*field.node, field.structure, false) + "\n");
    return 0;
}

// Works from the layouts alone and reads no settings file. All names are looked up before the
// first line is printed, so an unknown one cannot leave half a listing; no names at all means
// every family.
int listFields(const std::vector<std::string> &names) {
    std::vector<const Family *> chosen;
    for (const std::string &name : names) chosen.push_back(&knownFamily(name));
    if (chosen.empty()) chosen = families();
    for (const Family *family : chosen) {
        std::vector<const Node *> nodes;
        std::vector<std::string> paths;
        collectFields(family->layout(), "", nodes, paths);
        // The width is found per family, so columns line up within a family but not across
        // families. The 1 is the dot: schedules.rc[0-3].recurDayPattern takes 9 + 1 + 23 = 33
        // columns.
        std::size_t width = 0;
        for (const std::string &path : paths)
            width = std::max(width, displayWidth(family->name) + 1 + displayWidth(path));
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // A field in two views (recurMask) shows once per view.
            print(padded(std::string(family->name) + "." + paths[i], width) + "  " +
                  describeField(*nodes[i]) + "\n");
        }
    }
    return 0;
}

// Reads each family in turn and sums up the result as one entry. A Failure is caught inside the
// loop, so one broken family does not keep the rest from being checked.
int checkAll(bool json) {
    Json report = Json::array();
    int failed = 0;
    for (const Family *family : families()) {
        RecordBuffer record(*family);
        Json entry = {{"family", family->name}, {"status", "ok"}, {"message", ""}};
        try {
            const ReadOutcome outcome = readFamily(*family, record);
            const std::vector<std::string> bad = undecryptablePasswords(*family, record);
            // Recovery is reported ahead of a password problem, because the record now holds the
            // defaults and no longer what the user had stored.
            if (outcome.recovered) {
                entry["status"] = "recovered";
                entry["message"] = std::string(family->file) +
                                   " was damaged: the library moved it to " + family->file +
                                   ".old and wrote the defaults";
            } else if (!bad.empty()) {
                entry["status"] = "undecryptable";
                // Only the first path is named, although the list may hold more.
                entry["message"] = bad.front() + ": " + kUndecryptable;
            }
        } catch (const Failure &failure) {
            entry["status"] = "failed";
            entry["message"] = failure.what();
        }
        if (entry["status"] != "ok") ++failed;
        report.push_back(entry);
        if (json) continue;
        if (entry["status"] == "ok") {
            print(std::string(family->name) + ": ok\n");
        } else {
            // Standard output is flushed first so that the "ok" lines already printed come before
            // this message when both streams go to the same place.
            flushOutput();
            std::fprintf(stderr, "swsettingctl: %s: %s\n", family->name,
                         entry["message"].get<std::string>().c_str());
        }
    }
    if (json) printJson({{"ok", failed == 0}, {"families", report}});
    if (failed == 0) return 0;
    // The JSON report already names the failures, so a status of 2 is enough. In text form the
    // summary is thrown as a Failure instead; with 2 bad families out of 7 it begins "2 of 7".
    if (json) return 2;
    throw Failure(std::to_string(failed) + " of " + std::to_string(families().size()) +
                  " families are not as they should be");
}

int showPaths(bool json) {
    const Location folder = settingsFolder();
    const bool folderThere = fileExists(folder.path);
    Json files = Json::object();
    std::string text = "settings folder: " + folder.path + " (" + folder.source +
                       (folderThere ? ")" : "; missing)") + "\n";
    for (const Family *family : families()) {
        // A family without a file has no path to show here; the daemons are covered by the
        // registry line further down.
        if (family->file == nullptr) continue;
        const std::string file = settingsFile(family->file).string();
        const bool there = fileExists(file);
        files[family->name] = {{"path", file}, {"exists", there}};
        text += std::string(family->name) + ": " + file +
                (there ? "" : " (missing: a read creates it)") + "\n";
    }
    const Location registry = registryStore();
    const Location config = configurationFile();
    const bool configThere = fileExists(config.path);
    // An empty path means there is no store file whose presence could be tested, so the registry
    // counts as present.
    const bool registryThere = registry.path.empty() || fileExists(registry.path);
    text += std::string("daemons: ") + kSwmgtKey + " (32-bit view) in " + registry.shown() + " (" +
            registry.source + (registryThere ? ")" : "; missing)") + "\n";
    text += "configuration file: " + config.path + " (" + config.source +
            (configThere ? ")" : "; missing)") + "\n";
    if (!json) {
        print(text);
        return 0;
    }
    printJson(
        {{"folder", {{"path", folder.path}, {"source", folder.source}, {"exists", folderThere}}},
         {"files", files},
         {"registry",
          {{"key", kSwmgtKey},
           {"store", registry.shown()},
           {"source", registry.source},
           {"exists", registryThere}}},
         {"configuration",
          {{"path", config.path}, {"source", config.source}, {"exists", configThere}}}});
    return 0;
}

// Gathers every family into one object and prints it only at the end. A failed read of a writable
// family leaves the function by its exception before any output, so a dump is never cut short in
// the middle.
int dumpAll() {
    Json dump = Json::object();
    const Listing listing{false};
    for (const Family *family : families()) {
        RecordBuffer record(*family);
        // A family without a write function could not be loaded back, so a failed read costs only
        // its own entry and a note.
        if (family->write == nullptr) {
            // Read-only here, so only for reference: left out when missing.
            try {
                readFamily(*family, record);
            } catch (const Failure &failure) {
                note(std::string(family->name) + " left out: " + failure.what());
                continue;
            }
        } else {
            readFamily(*family, record);
        }
        dump[family->name] = record.record().json(listing);
    }
    printJson(dump);
    return 0;
}

int printSchema() {
    printJson(documentSchema());
    return 0;
}

}  // namespace swsettingctl
