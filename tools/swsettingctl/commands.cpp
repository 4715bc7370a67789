/*
 * Carries out the commands on setting families. Data moves from the library into a RecordBuffer,
 * is shown or edited through the buffer's record view, and goes back through the family's write
 * function. Library calls run inside callLibrary, and a bad status becomes a LibraryFailure, while
 * unusable input becomes a RejectedValue. Commands return 0 on success and report failure by
 * throwing. Reading defaults temporarily redirects the process-wide AGENT_SETTING_PATH.
 */
#include "commands.h"

#include <swsetting/swsetting.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <random>
#include <sstream>

#include "library_output.h"
#include "password_input.h"
#include "status_text.h"

namespace swsettingctl {

namespace fsys = std::filesystem;

namespace {

// Needs a family with a file; callers test family.file first, since a null pointer cannot form a
// path.
fsys::path familyFile(const Family &family) {
    return fsys::path(settingsFolder()) / family.file;
}

void print(const std::string &text) {
    // Writing by size leaves '%' and embedded zero bytes in the text as they are.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// The family's record as a fresh settings folder holds it: read from a
// scratch folder, which the library fills with its default files.
void readDefaults(const Family &family, RecordBuffer &record) {
    // The text is copied before setEnvironment runs, because changing the variable can invalidate
    // the pointer from getenv.
    const char *current = std::getenv("AGENT_SETTING_PATH");
    const std::string previous = current ? current : "";
    std::random_device random;
    // The random number keeps the folders of runs at the same time apart.
    const fsys::path scratch =
        fsys::temp_directory_path() / ("swsettingctl-defaults-" + std::to_string(random()));
    fsys::create_directory(scratch);
    setEnvironment("AGENT_SETTING_PATH", scratch.string());
    // The status is only judged after the variable is set back and the folder removed, so a failed
    // read does not leave later calls pointed at the scratch folder.
    const int32_t status = callLibrary([&] { return family.read(record.bytes()); });
    setEnvironment("AGENT_SETTING_PATH", previous);
    // With an error code, remove_all reports a failed cleanup here instead of throwing over the
    // result of the read.
    std::error_code ignored;
    fsys::remove_all(scratch, ignored);
    if (status != SWSETTING_OK) throw LibraryFailure(statusText(status, family));
}

std::string jsonText(const Json &json) {
    // The replace handler puts U+FFFD for bytes that are not valid UTF-8, where the default
    // handler would throw.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

void setEnvironment(const std::string &name, const std::string &value) {
    // putenv keeps the text (POSIX) or copies it (Windows): keep every one.
    static std::list<std::string> entries;
    // A list never moves its elements as it grows, so the pointers given to putenv earlier stay
    // valid. In a vector, short strings would move with their text.
    entries.push_back(name + "=" + value);
    putenv(entries.back().data());
}

void note(const std::string &text) {
    // Notes go to stderr so that output piped from stdout, such as JSON, stays free of them.
    std::fprintf(stderr, "swsettingctl: note: %s\n", text.c_str());
}

// The read itself may create or replace the file. The only way to tell is to compare which files
// exist before and after it, so both tests must come ahead of the call.
void readFamily(const Family &family, RecordBuffer &record) {
    const fsys::path file = family.file ? familyFile(family) : fsys::path();
    const fsys::path aside = file.string() + ".old";
    const bool existed = family.file && fileExists(file);
    const bool asideExisted = family.file && fileExists(aside);
    const int32_t status = callLibrary([&] { return family.read(record.bytes()); });
    if (status != SWSETTING_OK) throw LibraryFailure(statusText(status, family));
    // A family without a file has nothing to compare.
    if (family.file == nullptr) return;
    // Only an .old file that appeared during this read shows a recovery; one that was there before
    // proves nothing. Recovery is tested first, and at most one of the notes is printed.
    if (!asideExisted && fileExists(aside))
        note(std::string("recovered ") + family.file + ": the damaged file was moved to " +
             family.file + ".old and replaced by the defaults");
    else if (!existed && fileExists(file))
        note(std::string("created ") + file.string() + " with the defaults");
}

void requireWritable(const Family &family) {
    // A null write function marks a family as read-only.
    if (family.write == nullptr)
        throw RejectedValue(std::string("the ") + family.title +
                            " cannot be written here: use swsettingctl daemons set-starttype");
}

void writeFamily(const Family &family, RecordBuffer &record) {
    requireWritable(family);
    int32_t status = callLibrary([&] { return family.write(record.bytes()); });
    // Only a parse error together with a missing file leads to a second try; other failures are
    // reported at once.
    if (status == SWSETTING_E_PARSE && family.file && !fileExists(familyFile(family))) {
        // Writers that edit the existing file need one: a read creates it.
        RecordBuffer scratch(family);
        // The read fills a scratch buffer, so the caller's changed record is not overwritten by
        // the defaults. The write is repeated once, and its second status is final.
        readFamily(family, scratch);
        status = callLibrary([&] { return family.write(record.bytes()); });
    }
    if (status != SWSETTING_OK) throw LibraryFailure(statusText(status, family));
}

int showFamily(const Family &family, bool json) {
    RecordBuffer record(family);
    readFamily(family, record);
    print(json ? jsonText(record.record().json(Listing{})) : record.record().text());
    return 0;
}

int getField(const Family &family, const std::string &path) {
    RecordBuffer record(family);
    readFamily(family, record);
    const FieldRef field = record.record().find(path);
    // A group prints as a listing below the path, a single field as its bare value, ready for use
    // in a script.
    if (field.node->type == NodeType::Group)
        print(record.record().text(path));
    else
        print(fieldText(*field.node, field.structure, false) + "\n");
    return 0;
}

int setFields(const Family &family, const std::vector<std::string> &assignments,
              bool passwordStdin) {
    // Tested before reading, so that a read-only family is refused before a password is asked for.
    requireWritable(family);
    RecordBuffer buffer(family);
    readFamily(family, buffer);
    // The record is a view: what is set through it lands in buffer, which is written below.
    const Record record = buffer.record();
    std::vector<std::string> paths;
    for (const std::string &assignment : assignments) {
        // The first '=' separates, so "a=b=c" gives a the value "b=c", and "a=" gives it an empty
        // one.
        const std::size_t equals = assignment.find('=');
        const std::string path = assignment.substr(0, equals);
        const FieldRef field = record.find(path, false);
        if (equals == std::string::npos) {
            if (field.node->type != NodeType::Password)
                throw RejectedValue(path + ": give a value, as in " + path + "=VALUE");
            record.setPassword(field, readPassword(passwordStdin, "password for " + path));
        } else {
            record.set(field, std::string_view(assignment).substr(equals + 1));
        }
        paths.push_back(path);
    }
    // Runs once over the finished record, so it sees the effect of the whole command line. A throw
    // here or in the loop comes before writeFamily.
    record.checkInUse(paths);
    writeFamily(family, buffer);
    return 0;
}

int resetFamily(const Family &family) {
    requireWritable(family);
    RecordBuffer defaults(family);
    // The defaults are complete in memory before the write starts; if reading them fails, the
    // stored settings are not written.
    readDefaults(family, defaults);
    writeFamily(family, defaults);
    return 0;
}

int checkAll() {
    int failed = 0;
    for (const Family *family : families()) {
        RecordBuffer record(*family);
        // A failed family is counted and the loop goes on, so one run reports on the others too.
        try {
            readFamily(*family, record);
            std::printf("%s: ok\n", family->name);
        } catch (const LibraryFailure &failure) {
            // stdout may be buffered while stderr is not; flushing keeps the lines in family order
            // when both go to one place.
            std::fflush(stdout);
            std::fprintf(stderr, "swsettingctl: %s: %s\n", family->name, failure.what());
            ++failed;
        }
    }
    std::fflush(stdout);
    if (failed == 0) return 0;
    // Two failures among five families read "2 of 5 families cannot be read".
    throw LibraryFailure(std::to_string(failed) + " of " + std::to_string(families().size()) +
                         " families cannot be read");
}

int showPaths() {
    std::printf("settings folder: %s\n", settingsFolder().c_str());
    for (const Family *family : families()) {
        // Families without a file live in the registry store, so its key and location are printed
        // instead.
        if (family->file)
            std::printf("%s: %s\n", family->name, familyFile(*family).string().c_str());
        else
            std::printf("%s: %s (32-bit view) in %s\n", family->name, kSwmgtKey,
                        registryStore().c_str());
    }
    std::printf("configuration file: %s\n", configurationFile().c_str());
    return 0;
}

int dumpAll() {
    Json dump = Json::object();
    const Listing listing{false};
    for (const Family *family : families()) {
        RecordBuffer record(*family);
        if (family->write == nullptr) {
            // Read-only here, so only for reference: left out when missing.
            try {
                readFamily(*family, record);
            } catch (const LibraryFailure &failure) {
                note(std::string(family->name) + " left out: " + failure.what());
                continue;
            }
        } else {
            // A writable family that cannot be read ends the dump by exception. As printing waits
            // until after the loop, no partial document comes out.
            readFamily(*family, record);
        }
        dump[family->name] = record.record().json(listing);
    }
    print(jsonText(dump));
    return 0;
}

int loadFile(const std::string &file) {
    std::stringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
    } else {
        // Binary mode hands the bytes to the parser without newline translation.
        std::ifstream in(file, std::ios::binary);
        if (!in) throw RejectedValue("cannot open " + file);
        text << in.rdbuf();
    }
    Json document;
    try {
        document = Json::parse(text.str());
    } catch (const Json::parse_error &error) {
        throw RejectedValue(file + " is not JSON: " + error.what());
    }
    if (!document.is_object()) throw RejectedValue(file + ": expects an object of families");
    // Unknown names are refused before a family is read, so a misspelt one cannot be passed over
    // silently.
    for (const auto &[name, value] : document.items())
        if (familyNamed(name) == nullptr)
            throw RejectedValue(file + ": unknown family '" + name + "'");

    // Every value is checked against the records as they are now before
    // anything is written.
    std::vector<std::pair<const Family *, std::unique_ptr<RecordBuffer>>> changes;
    // Goes in the order of families(), not of the document; the writes below follow the same
    // order.
    for (const Family *family : families()) {
        if (!document.contains(family->name)) continue;
        if (family->write == nullptr) {
            note(std::string(family->name) + " not applied: it is read-only here");
            continue;
        }
        auto record = std::make_unique<RecordBuffer>(*family);
        // The document's values are applied on top of the current ones.
        readFamily(*family, *record);
        try {
            record->record().apply(document[family->name]);
        } catch (const RejectedValue &rejected) {
            throw RejectedValue(std::string(family->name) + ": " + rejected.what() +
                                "; nothing was written");
        }
        changes.emplace_back(family, std::move(record));
    }
    std::string written;
    // Writes start only after the whole document was accepted. There is no rollback: when the
    // third write fails, the first two stay and are named in the message as "already written".
    for (auto &[family, record] : changes) {
        try {
            writeFamily(*family, *record);
        } catch (const LibraryFailure &failure) {
            throw LibraryFailure(
                std::string(family->name) + ": " + failure.what() +
                (written.empty() ? "; nothing was written" : "; already written: " + written));
        }
        written += (written.empty() ? "" : ", ") + std::string(family->name);
    }
    return 0;
}

}  // namespace swsettingctl
