/*
 * Compares two records of one family and builds a JSON object from the differences. Top-level
 * arrays with a match key are set apart first: their entries are paired by key text, so an entry
 * that merely moved to another position is no change. The remaining differences are listed by
 * path. Both records must share one layout, because nodes taken from the first are used to read
 * the bytes of the second.
 */
#include "changes_json.h"

#include <algorithm>
#include <string>
#include <vector>

#include "record_changes.h"

namespace swsettingctl {

namespace {

// A password counts as set when its first byte is not zero.
bool passwordSet(const Node &node, const unsigned char *structure) {
    return structure != nullptr && *(structure + node.offset) != 0;
}

Json valueJson(const Node &node, const unsigned char *structure) {
    if (structure == nullptr) return nullptr;
    if (node.type == NodeType::Password)
        return passwordSet(node, structure) ? "(set)" : "(not set)";
    return fieldJson(node, structure);
}

// Two set passwords would both read "(set)" and hide the difference, so the new side becomes
// "(changed)". From unset to set it stays "(not set)" and "(set)".
Json changeJson(const FieldChange &change) {
    Json after = valueJson(*change.node, change.after);
    if (change.node->type == NodeType::Password && passwordSet(*change.node, change.before) &&
        passwordSet(*change.node, change.after))
        after = "(changed)";
    return {{"old", valueJson(*change.node, change.before)}, {"new", after}};
}

// The path's first step: "users" of "users[2].email".
std::string firstStep(const std::string &path) {
    return path.substr(0, path.find_first_of(".["));
}

// One entry of a keyed array, as a structure of its own.
Node entryNode(const Node &array) {
    // The copy keeps the children but drops the array's position, since callers pass a pointer
    // already moved to the entry. With offset 0 and no name, paths start at the field, as in
    // "email" rather than "users[2].email".
    Node entry = array;
    entry.name.clear();
    entry.offset = 0;
    entry.capacity = 0;
    entry.stride = 0;
    // The count function reads a whole record and must not be given a single entry.
    entry.inUse = nullptr;
    entry.countName.clear();
    return entry;
}

struct Keyed {
    std::string key;
    // Points into the record's own bytes, so it is valid only while that record lives.
    const unsigned char *entry;
};

std::vector<Keyed> keyedEntries(const Node &array, const Node &key, const unsigned char *record) {
    // A stored count above the capacity is cut to it, so the loop stays inside the array: a count
    // of 9 with capacity 4 reads 4 entries.
    const std::size_t used =
        array.inUse == nullptr ? array.capacity : std::min(array.inUse(record), array.capacity);
    std::vector<Keyed> entries;
    for (std::size_t i = 0; i < used; ++i) {
        const unsigned char *entry = record + array.offset + i * array.stride;
        entries.push_back({std::string(fieldBytes(key, entry)), entry});
    }
    return entries;
}

// With duplicate keys the first entry wins; null means the key is absent.
const unsigned char *entryKeyed(const std::vector<Keyed> &entries, const std::string &key) {
    for (const Keyed &e : entries)
        if (e.key == key) return e.entry;
    return nullptr;
}

// Every stored field of an entry that comes or goes.
Json wholeEntry(const Node &entry, const unsigned char *bytes, bool added) {
    Json fields = Json::object();
    for (const StoredField &field : storedFields(entry, bytes)) {
        const Json value = valueJson(*field.node, field.structure);
        fields[field.path] = {{"old", added ? Json() : value}, {"new", added ? value : Json()}};
    }
    return fields;
}

Json keyedChanges(const Node &array, const Record &before, const Record &after) {
    // The array's matchKey must name a direct child, because key is dereferenced below.
    const Node *key = nullptr;
    for (const Node &child : array.children)
        if (child.name == array.matchKey) key = &child;
    const Node entry = entryNode(array);
    const std::vector<Keyed> old = keyedEntries(array, *key, before.bytes());
    const std::vector<Keyed> now = keyedEntries(array, *key, after.bytes());
    Json changes = Json::object();
    // This pass finds added and changed entries. The one over the old entries finds removed ones,
    // so a renamed key shows up as one removed and one added entry.
    for (const Keyed &e : now) {
        const unsigned char *was = entryKeyed(old, e.key);
        if (was == nullptr) {
            changes[e.key] = {{"state", "added"}, {"fields", wholeEntry(entry, e.entry, true)}};
            continue;
        }
        Json fields = Json::object();
        for (const FieldChange &change : changesBetween(entry, was, e.entry))
            fields[change.path] = changeJson(change);
        if (!fields.empty()) changes[e.key] = {{"state", "changed"}, {"fields", fields}};
    }
    for (const Keyed &e : old)
        if (entryKeyed(now, e.key) == nullptr)
            changes[e.key] = {{"state", "removed"}, {"fields", wholeEntry(entry, e.entry, false)}};
    return changes;
}

}  // namespace

Json changesJson(const Record &before, const Record &after) {
    std::vector<const Node *> keyed;
    for (const Node &child : before.root().children)
        if (child.type == NodeType::Group && child.capacity != 0 && child.matchKey != nullptr)
            keyed.push_back(&child);
    Json fields = Json::object();
    // Differences inside a keyed array are dropped here, as they were found by position;
    // keyedChanges compares those entries again by key.
    for (const FieldChange &change : changesBetween(before, after)) {
        const std::string first = firstStep(change.path);
        if (std::none_of(keyed.begin(), keyed.end(),
                         [&](const Node *array) { return array->name == first; }))
            fields[change.path] = changeJson(change);
    }
    Json entries = Json::object();
    for (const Node *array : keyed) {
        Json changed = keyedChanges(*array, before, after);
        if (!changed.empty()) entries[array->name] = std::move(changed);
    }
    Json changes = Json::object();
    if (!fields.empty()) changes["fields"] = std::move(fields);
    if (!entries.empty()) changes["entries"] = std::move(entries);
    return changes;
}

}  // namespace swsettingctl
