/*
 * Applies a JSON document to a record's bytes by walking the document and the family's node tree
 * together. Applier recurses: group checks an object's member names and passes each member present
 * to member, which stores a plain field or goes back to group through single or entries. Members
 * are taken in the tree's order, because a value already stored can decide which views apply and
 * which entries are in use. Changes go straight into apply.record, while apply.current is read for
 * the old entries of arrays matched by key. Bad input throws RejectedValue, and what the user
 * should merely know is collected in apply.notes.
 */
#include "record_json.h"

#include <algorithm>
#include <cstring>

#include "suggestion.h"
#include "text_rules.h"

namespace swsettingctl {

namespace {

// The root has the empty path, so its members get no leading dot: "" and "url" give "url", while
// "rc[0]" and "deviceID" give "rc[0].deviceID".
std::string joined(const std::string &path, const std::string &name) {
    return path.empty() ? name : path + "." + name;
}

bool applies(const Node &node, const unsigned char *structure) {
    return node.applies == nullptr || node.applies(structure);
}

// Callers dereference the result at once, so a node's countName has to be the name of a direct
// member of the root.
const Node *rootChild(const Node &root, const std::string &name) {
    for (const Node &child : root.children)
        if (child.name == name) return &child;
    return nullptr;
}

// The user's text of a JSON scalar, for the same checks as a command-line
// value.
std::string scalarText(const Json &value, const Node &node, const std::string &path) {
    // A string passes through whatever the field's type, so a number field can also be given as
    // text, such as a code's name. For a text field, 5 or true is refused rather than converted.
    // For the others, true becomes "true" and 12 becomes "12", while 1.5, null, arrays and objects
    // are refused, quoted in the message up to 40 characters.
    const bool text = node.type == NodeType::Text;
    if (value.is_string()) return value.get<std::string>();
    if (!text && value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (!text && value.is_number_integer()) return value.dump();
    std::string shown = value.dump();
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    throw RejectedValue(path + ": expects " + (text ? "a text" : "a whole number") + ", not " +
                        shown);
}

class Applier {
public:
    explicit Applier(JsonApply &apply) : a_(apply) {}

    void group(const Node &node, unsigned char *structure, const Json &value,
               const std::string &path) {
        if (!value.is_object())
            throw RejectedValue((path.empty() ? "the document" : path) + ": expects an object");
        checkKeys(node, value, path);
        // Several children may share one name, as the views of a union do. The name is handled
        // once, at its first child, and member then picks the view that applies; without this list
        // the same JSON value would be applied once per view.
        std::vector<std::string> done;
        for (const Node &first : node.children) {
            if (std::find(done.begin(), done.end(), first.name) != done.end()) continue;
            done.push_back(first.name);
            if (!value.contains(first.name)) continue;
            member(node, first, structure, value, joined(path, first.name));
        }
    }

private:
    JsonApply &a_;

    // Runs before any member of this object is applied, so a misspelt name is reported instead of
    // being ignored. For a password the name with "Set" added is accepted too, since a listing
    // prints it, but nothing is ever stored from it.
    void checkKeys(const Node &node, const Json &value, const std::string &path) {
        std::vector<std::string> names;
        for (const Node &c : node.children) {
            names.push_back(c.name);
            if (c.type == NodeType::Password) names.push_back(c.name + "Set");
        }
        for (const auto &item : value.items())
            if (std::find(names.begin(), names.end(), item.key()) == names.end())
                throw RejectedValue("unknown field '" + joined(path, item.key()) + "'" +
                                    didYouMean(item.key(), names));
    }

    void member(const Node &parent, const Node &first, unsigned char *structure, const Json &object,
                const std::string &path) {
        // The const operator[] needs the key to exist; group has already checked that with
        // contains.
        const Json &value = object[first.name];
        const Node *child = nullptr;
        // The conditions are tested against the structure as it is now, with the document's
        // earlier members already stored. A selector earlier in the tree therefore decides which
        // view is found here.
        for (const Node &c : parent.children)
            if (c.name == first.name && applies(c, structure)) {
                child = &c;
                break;
            }
        // This comes before the check for a missing view, so a read-only member that is not stored
        // at present is skipped, not refused. A differing value only yields a note, which lets a
        // document dumped from another record still load. Read-only groups are passed over without
        // a comparison.
        if (first.readOnly) {
            if (child != nullptr && child->type != NodeType::Group &&
                fieldJson(*child, structure) != value)
                a_.notes.push_back(path + " is read-only: it stays " +
                                   fieldJson(*child, structure).dump() + " (the document has " +
                                   value.dump() + ")");
            return;
        }
        // All children of this name have a condition that fails here, since a child without one
        // would have been found. That is why first.when can be used for the message.
        if (child == nullptr)
            throw RejectedValue(path + ": not stored as the entry is set (stored only while " +
                                first.when + ")");
        FieldRef field{child, structure, path};
        switch (child->type) {
            case NodeType::Group:
                if (child->capacity == 0)
                    single(*child, structure, object, value, path);
                else
                    entries(*child, structure, object, value, path);
                return;
            case NodeType::Password:
                if (!value.is_string()) throw RejectedValue(path + ": expects a text");
                a_.record.setPassword(field, value.get_ref<const std::string &>());
                // Only the path is noted, so the caller can tell which passwords came from the
                // document without holding their text here.
                a_.passwordsGiven.push_back(path);
                return;
            case NodeType::List: {
                if (!value.is_array()) throw RejectedValue(path + ": expects a list of numbers");
                std::string list;
                for (const Json &entry : value) {
                    // Negative numbers and fractions are refused here. The rest is joined as on a
                    // command line, so [1, 2, 3] reaches set as "1,2,3" and gets the same checks.
                    if (!entry.is_number_unsigned())
                        throw RejectedValue(path + ": expects whole numbers, not " + entry.dump());
                    if (!list.empty()) list += ',';
                    list += entry.dump();
                }
                a_.record.set(field, list);
                return;
            }
            case NodeType::Text:
                if (child->maskUserInfo && value.is_string()) {
                    const std::string given = value.get<std::string>();
                    // The masked form that show and dump print stands for the
                    // URL as it is.
                    if (given == maskUserInfo(fieldBytes(*child, structure))) return;
                    // A masked URL that differs from the field's own masked form cannot be
                    // completed from the record, and storing it would put the asterisks in place
                    // of the real user-info.
                    if (hasMaskedUserInfo(given))
                        throw RejectedValue(path +
                                            ": the user-info is masked (***): give the whole URL");
                }
                [[fallthrough]];
            default:
                a_.record.set(field, scalarText(value, *child, path));
        }
    }

    // One structure in use while its count is not 0.
    void single(const Node &node, unsigned char *structure, const Json &parent, const Json &value,
                const std::string &path) {
        // Giving the structure is enough to bring it into use: a count of 0 is raised to 1 before
        // the members are written. If the document also holds the count, that value is respected,
        // and a 0 contradicts the structure and is refused.
        if (node.inUse != nullptr && node.inUse(a_.record.bytes()) == 0) {
            if (parent.contains(node.countName))
                throw RejectedValue(path + " is given, but " + node.countName + " is 0");
            a_.record.setCount(*rootChild(a_.record.root(), node.countName), 1);
        }
        group(node, structure + node.offset, value, path);
    }

    // An array: its count is the number of entries given.
    void entries(const Node &node, unsigned char *structure, const Json &parent, const Json &value,
                 const std::string &path) {
        if (!value.is_array()) throw RejectedValue(path + ": expects a list of entries");
        // Checked before the count or an entry is written, because the loop below computes
        // addresses from the index alone and would run past the array.
        if (value.size() > node.capacity)
            throw RejectedValue(path + ": " + std::to_string(value.size()) +
                                " entries is more than the record holds (at most " +
                                std::to_string(node.capacity) + ")");
        // With three entries the count becomes 3, and a count in the same object must then be 3 as
        // well. It is set before the entries are filled, since setCount makes the entries it
        // brings into use fresh and would otherwise overwrite them.
        if (node.inUse != nullptr) {
            if (parent.contains(node.countName) && parent[node.countName] != value.size())
                throw RejectedValue(node.countName + ": " + parent[node.countName].dump() +
                                    " disagrees with the " + std::to_string(value.size()) +
                                    " entries of " + path +
                                    " (counts come from the entries: leave it out or make it "
                                    "agree)");
            a_.record.setCount(*rootChild(a_.record.root(), node.countName), value.size());
        }
        // Stays false throughout for arrays without a matchKey. Those are matched by position, and
        // members the document leaves out keep what the record holds there.
        std::vector<bool> fresh(value.size(), false);
        if (node.matchKey != nullptr) matchByKey(node, structure, value, path, fresh);
        for (std::size_t i = 0; i < value.size(); ++i) {
            const std::string entryPath = path + "[" + std::to_string(i) + "]";
            group(node, structure + node.offset + i * node.stride, value[i], entryPath);
            if (fresh[i])
                settleNewEntry(node, structure + node.offset + i * node.stride, value[i],
                               entryPath);
        }
    }

    // Entries take the record's entry of the same key (its password too),
    // or start fresh.
    void matchByKey(const Node &node, unsigned char *structure, const Json &value,
                    const std::string &path, std::vector<bool> &fresh) {
        const Node *key = nullptr;
        for (const Node &c : node.children)
            if (c.name == node.matchKey) key = &c;
        // The same structure within the unchanged record. Old entries must be read from there,
        // because the record's own are overwritten as the loop goes: with a, b stored and b, a
        // given, entry 0 becomes b before a is looked up for entry 1.
        const unsigned char *old = a_.current.bytes() + (structure - a_.record.bytes());
        // inUse is called without a null check, so a node with a matchKey needs it as well. The
        // cap keeps the search inside the array if the stored count exceeds the capacity.
        const std::size_t oldCount = std::min(node.inUse(a_.current.bytes()), node.capacity);
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const std::string entryPath = path + "[" + std::to_string(i) + "]";
            if (!value[i].is_object() || !value[i].contains(node.matchKey) ||
                !value[i][node.matchKey].is_string())
                throw RejectedValue(entryPath + ": needs its " + node.matchKey + " (a text)");
            const std::string name = value[i][node.matchKey].get<std::string>();
            // Two entries of one name would both copy the same old entry, password included. The
            // comparison is exact, so names differing in case count as different.
            if (std::find(keys.begin(), keys.end(), name) != keys.end())
                throw RejectedValue(path + ": two entries have the " + node.matchKey + " '" + name +
                                    "'");
            keys.push_back(name);
            unsigned char *entry = structure + node.offset + i * node.stride;
            fresh[i] = true;
            for (std::size_t k = 0; k < oldCount; ++k) {
                const unsigned char *candidate = old + node.offset + k * node.stride;
                if (fieldBytes(*key, candidate) == name) {
                    // Copies the whole entry, so members the document does not mention, the
                    // password among them, follow the name to its new position.
                    std::memcpy(entry, candidate, node.stride);
                    fresh[i] = false;
                    break;
                }
            }
            // The slot may still hold another key's entry, so it is cleared before the defaults go
            // in; otherwise the new entry would inherit that one's data.
            if (fresh[i]) {
                std::memset(entry, 0, node.stride);
                if (node.fresh != nullptr) node.fresh(entry);
            }
        }
    }

    // A new entry without a password given stays disabled.
    void settleNewEntry(const Node &node, unsigned char *entry, const Json &value,
                        const std::string &path) {
        // Has to run after group has applied the entry, so that it overrides an "enabled": true in
        // the document. Only matchByKey marks entries as fresh, so matchKey is set and the key is
        // known to be a text.
        for (const Node &c : node.children)
            if (c.type == NodeType::Password && !value.contains(c.name))
                for (const Node &enabled : node.children)
                    if (enabled.name == "enabled") {
                        entry[enabled.offset] = 0;
                        a_.notes.push_back(path + " (" + value[node.matchKey].get<std::string>() +
                                           ") is new and has no password: added disabled");
                    }
    }
};

}  // namespace

// A throw leaves the members applied before it in the record, so the caller should drop that copy
// when this fails.
void applyJson(JsonApply &apply, const Json &document) {
    Applier(apply).group(apply.record.root(), apply.record.bytes(), document, "");
}

}  // namespace swsettingctl
