// load and diff: a document as dump prints it, checked whole against the
// families as they are now, then written family by family where it
// differs (or, for diff, the differences printed: as lines, or as JSON).
#include <memory>

#include "changes_json.h"
#include "commands.h"
#include "family_edit.h"
#include "json_input.h"
#include "output.h"
#include "platform.h"
#include "record_json.h"
#include "suggestion.h"

namespace swsettingctl {

namespace {

// The edits that passed their checks, in the order of families(); ones without any change are
// included.
struct Loaded {
    std::vector<std::unique_ptr<FamilyEdit>> edits;
};

// Every family the document names, applied to a copy of its record and
// checked; nothing written.
Loaded prepare(const std::string &file) {
    const std::string name = file == "-" ? "standard input" : file;
    std::string text = readInput(file);
    Json document;
    try {
        document = parseDocument(text, name);
    } catch (...) {
        // The raw text may hold passwords in clear, so it is wiped on this path as well as after a
        // successful parse.
        platform::wipe(text.data(), text.size());
        throw;
    }
    platform::wipe(text.data(), text.size());
    // Being declared after `document`, this is destroyed before it, so the passwords are
    // overwritten while the tree still exists, on return and on every throw below.
    struct Wipe {
        Json &document;
        ~Wipe() { wipePasswords(document); }
    } wipe{document};

    if (!document.is_object())
        throw RejectedValue(name + ": expects an object of families, as dump prints it");
    // Checked ahead of the loop below, which looks up known names and would pass over a misspelt
    // family without a word.
    for (const auto &item : document.items())
        if (familyNamed(item.key()) == nullptr)
            throw RejectedValue(name + ": unknown family '" + item.key() + "'" +
                                didYouMean(item.key(), familyNames()));
    Loaded loaded;
    // Goes through the table rather than the document, so the order of the writes does not depend
    // on the order of the user's keys.
    for (const Family *family : families()) {
        if (!document.contains(family->name)) continue;
        if (family->write == nullptr) {
            note(std::string(family->name) + " not loaded: it is read-only here");
            continue;
        }
        auto edit = std::make_unique<FamilyEdit>(*family);
        JsonApply apply{edit->current(), edit->record(), {}, {}};
        try {
            applyJson(apply, document[family->name]);
            // The password paths gathered while applying are handed to the edit before check looks
            // at it.
            for (const std::string &path : apply.passwordsGiven) edit->passwordGiven(path);
            edit->check(false);
        } catch (const RejectedValue &rejected) {
            throw RejectedValue(std::string(family->name) + ": " + rejected.what());
        }
        for (const std::string &text : apply.notes) note(std::string(family->name) + ": " + text);
        // Nothing is committed here: if a later family is rejected, the exception discards the
        // edits collected so far and the store stays as it was.
        loaded.edits.push_back(std::move(edit));
    }
    return loaded;
}

}  // namespace

// Prepares all families first, then commits them one after another. The commits are not one
// transaction: when one fails, families written before it stay written.
int loadFile(const std::string &file, bool dryRun) {
    Loaded loaded = prepare(file);
    bool changed = false;
    for (const auto &edit : loaded.edits) changed = changed || !edit->changes().empty();
    if (!changed) {
        print("unchanged\n");
        return 0;
    }
    if (dryRun) {
        for (const auto &edit : loaded.edits)
            if (!edit->changes().empty()) edit->printChanges();
        return 0;
    }
    std::string written;
    for (const auto &edit : loaded.edits) {
        // Taken before commit, for the message printed after it.
        const std::size_t fields = edit->changes().size();
        try {
            // False means there was nothing to write, so the family is neither reported nor added
            // to `written`.
            if (!edit->commit()) continue;
        } catch (const Failure &failure) {
            // If email was written and users then fails, the message ends in "; already written:
            // email", telling the user which part of the document took effect.
            throw Failure(std::string(edit->family().name) + ": " + failure.what() +
                          (written.empty() ? "; no other family was written"
                                           : "; already written: " + written));
        }
        written += (written.empty() ? "" : ", ") + std::string(edit->family().name);
        print(std::string(edit->family().name) + ": written (" + std::to_string(fields) +
              (fields == 1 ? " field" : " fields") + " changed)\n");
    }
    return 0;
}

// As text, a diff is a dry run of load. As JSON, families without differences are left out, so an
// identical document prints an empty object.
int diffFile(const std::string &file, bool json) {
    if (!json) return loadFile(file, true);
    Json changes = Json::object();
    // The temporary that prepare returns lives through the loop because the range names its member
    // directly.
    for (const auto &edit : prepare(file).edits) {
        Json family = changesJson(edit->current(), edit->record());
        if (!family.empty()) changes[edit->family().name] = std::move(family);
    }
    printJson(changes);
    return 0;
}

}  // namespace swsettingctl
