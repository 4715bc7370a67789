#include "record_field.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

namespace swsettingctl {

namespace {

uint64_t maxOfSize(std::size_t size) {
    return size >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * size)) - 1;
}

uint64_t readUnsigned(const unsigned char *at, std::size_t size) {
    uint64_t value = 0;
    std::memcpy(&value, at, size);  // both systems are little-endian
    return value;
}

int64_t readSigned(const unsigned char *at, std::size_t size) {
    const uint64_t raw = readUnsigned(at, size);
    const unsigned bits = static_cast<unsigned>(8 * size);
    if (bits < 64 && (raw >> (bits - 1)) != 0)
        return static_cast<int64_t>(raw - (uint64_t{1} << bits));
    return static_cast<int64_t>(raw);
}

void writeUnsigned(unsigned char *at, std::size_t size, uint64_t value) {
    std::memcpy(at, &value, size);
}

std::string_view textOf(const unsigned char *at, std::size_t size) {
    const char *text = reinterpret_cast<const char *>(at);
    return {text, strnlen(text, size)};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const char *codeName(const Node &node, uint64_t code) {
    for (const CodeName &c : node.codes)
        if (c.code == code) return c.name;
    return nullptr;
}

std::string codeList(const Node &node) {
    std::string list;
    for (const CodeName &c : node.codes) {
        if (!list.empty()) list += ", ";
        list += std::to_string(c.code) + " (" + c.name + ")";
    }
    return list;
}

std::string rangeText(const Node &node) {
    if (node.type == NodeType::Signed)
        return std::to_string(node.min) + " to " + std::to_string(static_cast<int64_t>(node.max));
    return std::to_string(static_cast<uint64_t>(node.min)) + " to " + std::to_string(node.max);
}

// A number in decimal (or hexadecimal with "0x"), with an optional minus.
bool parseNumber(std::string_view text, bool &negative, uint64_t &magnitude) {
    negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    return error == std::errc() && end == text.data() + text.size();
}

// The integer the user's text names, checked against the field.
uint64_t integerValue(const Node &node, std::string_view text, const std::string &path) {
    for (const CodeName &c : node.codes)
        if (equalsIgnoringCase(text, c.name)) return c.code;
    bool negative = false;
    uint64_t magnitude = 0;
    if (!parseNumber(text, negative, magnitude)) {
        std::string expected = node.codes.empty() ? "a number" : "a number or a name";
        if (node.codesOnly) expected = "one of " + codeList(node);
        throw RejectedValue(path + ": '" + std::string(text) + "' is not " + expected);
    }
    if (node.codesOnly) {
        if (negative || codeName(node, magnitude) == nullptr)
            throw RejectedValue(path + ": " + std::string(text) + " is not one of " +
                                codeList(node));
        return magnitude;
    }
    const auto outOfRange = [&] {
        return RejectedValue(path + ": " + std::string(text) + " is out of range (" +
                             rangeText(node) + ")");
    };
    if (node.type == NodeType::Signed) {
        if (magnitude > uint64_t{1} << 63) throw outOfRange();
        const int64_t value =
            negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        if ((negative && magnitude == uint64_t{1} << 63 && node.min > value) ||
            (!negative && magnitude > node.max) || value < node.min ||
            (!negative && value > static_cast<int64_t>(node.max)))
            throw outOfRange();
        return static_cast<uint64_t>(value);
    }
    if ((negative && magnitude != 0) || magnitude > node.max ||
        magnitude < static_cast<uint64_t>(node.min))
        throw outOfRange();
    return magnitude;
}

struct PathStep {
    std::string name;
    bool indexed = false;
    std::size_t index = 0;
};

std::vector<PathStep> parsePath(std::string_view path) {
    std::vector<PathStep> steps;
    const auto malformed = [&] {
        return RejectedValue("malformed field path '" + std::string(path) +
                             "' (expected name, name.member or name[index].member)");
    };
    std::string_view rest = path;
    while (true) {
        const std::size_t end = rest.find_first_of(".[");
        PathStep step;
        step.name = std::string(rest.substr(0, end));
        if (step.name.empty()) throw malformed();
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (!rest.empty() && rest[0] == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string_view::npos || close == 1) throw malformed();
            const std::string_view digits = rest.substr(1, close - 1);
            const auto [p, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), step.index);
            if (error != std::errc() || p != digits.data() + digits.size()) throw malformed();
            step.indexed = true;
            rest.remove_prefix(close + 1);
        }
        steps.push_back(step);
        if (rest.empty()) return steps;
        if (rest[0] != '.' || rest.size() == 1) throw malformed();
        rest.remove_prefix(1);
    }
}

bool shown(const Node &node, const unsigned char *structure) {
    return node.applies == nullptr || node.applies(structure);
}

// Entries of a group that are in use: all of an array without a count,
// 0 or 1 for one structure.
std::size_t entriesInUse(const Node &group, const unsigned char *record) {
    const std::size_t limit = group.capacity == 0 ? 1 : group.capacity;
    if (group.inUse == nullptr) return limit;
    return std::min(group.inUse(record), limit);
}

template <typename Visit>
void walk(const Node &node, const unsigned char *record, unsigned char *structure,
          const std::string &path, Visit &&visit) {
    if (node.type != NodeType::Group) {
        if (shown(node, structure)) visit(node, structure, path);
        return;
    }
    const std::size_t entries = entriesInUse(node, record);
    for (std::size_t i = 0; i < entries; ++i) {
        unsigned char *entry = structure + node.offset + i * node.stride;
        const std::string entryPath =
            node.capacity == 0 ? path : path + "[" + std::to_string(i) + "]";
        const std::string entryPrefix = entryPath.empty() ? "" : entryPath + ".";
        for (const Node &child : node.children)
            walk(child, record, entry, entryPrefix + child.name, visit);
    }
}

Json fieldJson(const Node &node, const unsigned char *structure) {
    const unsigned char *at = structure + node.offset;
    switch (node.type) {
        case NodeType::Unsigned:
            return readUnsigned(at, node.size);
        case NodeType::Signed:
            return readSigned(at, node.size);
        case NodeType::Text:
            return std::string(textOf(at, node.size));
        case NodeType::List: {
            Json list = Json::array();
            const std::size_t count =
                std::min<std::size_t>(readUnsigned(structure + node.countOffset, 2), node.size);
            for (std::size_t i = 0; i < count; ++i) list.push_back(readUnsigned(at + 2 * i, 2));
            return list;
        }
        default:
            return nullptr;
    }
}

Json groupJson(const Node &node, const unsigned char *record, const unsigned char *structure,
               const Listing &listing) {
    Json object = Json::object();
    for (const Node &child : node.children) {
        if (!shown(child, structure)) continue;
        if (child.type == NodeType::Password) {
            if (listing.passwordState)
                object[child.name + "Set"] = *(structure + child.offset) != 0;
            continue;
        }
        if (child.type != NodeType::Group) {
            object[child.name] = fieldJson(child, structure);
            continue;
        }
        const std::size_t entries = entriesInUse(child, record);
        if (child.capacity == 0) {
            if (entries > 0)
                object[child.name] = groupJson(child, record, structure + child.offset, listing);
            continue;
        }
        Json list = Json::array();
        for (std::size_t i = 0; i < entries; ++i)
            list.push_back(
                groupJson(child, record, structure + child.offset + i * child.stride, listing));
        object[child.name] = list;
    }
    return object;
}

// The user's text of a JSON scalar, for the same checks as a command-line
// value.
std::string scalarText(const Json &value, const Node &node, const std::string &path) {
    const bool text = node.type == NodeType::Text || node.type == NodeType::Password;
    if (value.is_string()) return value.get<std::string>();
    if (!text && value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (!text && value.is_number_integer()) return value.dump();
    throw RejectedValue(path + ": expects " + (text ? "a text" : "a number") + ", not " +
                        value.dump());
}

}  // namespace

Node unsignedField(const char *name, std::size_t offset, std::size_t size, uint64_t max,
                   uint64_t min) {
    Node node;
    node.name = name;
    node.type = NodeType::Unsigned;
    node.offset = offset;
    node.size = size;
    node.min = static_cast<int64_t>(min);
    node.max = max == 0 ? maxOfSize(size) : max;
    return node;
}

Node signedField(const char *name, std::size_t offset, std::size_t size, int64_t min, int64_t max) {
    Node node = unsignedField(name, offset, size);
    node.type = NodeType::Signed;
    node.min = min;
    node.max = static_cast<uint64_t>(max);
    return node;
}

Node codeField(const char *name, std::size_t offset, std::size_t size, std::vector<CodeName> codes,
               bool codesOnly) {
    Node node = unsignedField(name, offset, size);
    node.codes = std::move(codes);
    node.codesOnly = codesOnly;
    return node;
}

Node booleanField(const char *name, std::size_t offset) {
    return codeField(name, offset, 1, {{0, "false"}, {1, "true"}}, true);
}

Node textField(const char *name, std::size_t offset, std::size_t size) {
    Node node;
    node.name = name;
    node.type = NodeType::Text;
    node.offset = offset;
    node.size = size;
    return node;
}

Node passwordField(const char *name, std::size_t offset, std::size_t size) {
    Node node = textField(name, offset, size);
    node.type = NodeType::Password;
    return node;
}

Node listField(const char *name, std::size_t offset, std::size_t capacity,
               std::size_t countOffset) {
    Node node;
    node.name = name;
    node.type = NodeType::List;
    node.offset = offset;
    node.size = capacity;
    node.countOffset = countOffset;
    return node;
}

Node group(const char *name, std::size_t offset, std::vector<Node> children) {
    Node node;
    node.name = name;
    node.type = NodeType::Group;
    node.offset = offset;
    node.children = std::move(children);
    return node;
}

Node array(const char *name, std::size_t offset, std::size_t capacity, std::size_t stride,
           std::vector<Node> children) {
    Node node = group(name, offset, std::move(children));
    node.capacity = capacity;
    node.stride = stride;
    return node;
}

Node readOnly(Node node) {
    node.readOnly = true;
    for (Node &child : node.children) child = readOnly(std::move(child));
    return node;
}

Node counted(Node group, std::size_t (*inUse)(const unsigned char *record), const char *countName) {
    group.inUse = inUse;
    group.countName = countName;
    return group;
}

std::string fieldText(const Node &node, const unsigned char *structure, bool withNames) {
    const unsigned char *at = structure + node.offset;
    switch (node.type) {
        case NodeType::Password:
            return *at != 0 ? "set" : "not set";
        case NodeType::Text:
            return std::string(textOf(at, node.size));
        case NodeType::List: {
            std::string text;
            for (const Json &entry : fieldJson(node, structure)) {
                if (!text.empty()) text += ",";
                text += entry.dump();
            }
            return text;
        }
        case NodeType::Signed:
            return std::to_string(readSigned(at, node.size));
        default: {
            const uint64_t value = readUnsigned(at, node.size);
            std::string text = std::to_string(value);
            if (withNames && !node.codes.empty()) {
                const char *name = codeName(node, value);
                text += " (" + std::string(name ? name : "unknown code") + ")";
            }
            return text;
        }
    }
}

FieldRef Record::find(std::string_view path, bool checkInUse) const {
    const std::vector<PathStep> steps = parsePath(path);
    const Node *node = &root_;
    unsigned char *structure = bytes_;
    std::string walked;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const PathStep &step = steps[s];
        const Node *next = nullptr;
        bool named = false;
        for (const Node &child : node->children) {
            if (child.name != step.name) continue;
            named = true;
            if (shown(child, structure)) {
                next = &child;
                break;
            }
        }
        walked += (walked.empty() ? "" : ".") + step.name;
        if (!named) throw RejectedValue("unknown field '" + walked + "'");
        if (next == nullptr)
            throw RejectedValue(walked + " does not apply to this entry as it is now set");
        if (next->type != NodeType::Group) {
            if (step.indexed || s + 1 != steps.size())
                throw RejectedValue("malformed field path '" + std::string(path) + "': " + walked +
                                    " is a field");
            return {next, structure, std::string(path)};
        }
        if ((next->capacity != 0) != step.indexed)
            throw RejectedValue(
                "malformed field path '" + std::string(path) + "': " + walked +
                (next->capacity ? " needs an index, as in " + walked + "[0]" : " takes no index"));
        if (step.indexed) {
            if (step.index >= next->capacity)
                throw RejectedValue(walked + "[" + std::to_string(step.index) +
                                    "]: index out of range (0 to " +
                                    std::to_string(next->capacity - 1) + ")");
            walked += "[" + std::to_string(step.index) + "]";
        }
        if (checkInUse && step.index >= entriesInUse(*next, bytes_))
            throw RejectedValue(walked + " is not in use (" + next->countName + " is " +
                                std::to_string(next->inUse ? next->inUse(bytes_) : 0) + ")");
        structure += next->offset + step.index * next->stride;
        node = next;
    }
    return {node, structure, std::string(path)};
}

std::string Record::text(std::string_view prefix) const {
    std::string lines;
    walk(root_, bytes_, bytes_, "",
         [&](const Node &node, const unsigned char *s, const std::string &path) {
             const bool under =
                 prefix.empty() || path == prefix ||
                 (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                  (path[prefix.size()] == '.' || path[prefix.size()] == '['));
             if (under) lines += path + ": " + fieldText(node, s) + "\n";
         });
    return lines;
}

Json Record::json(const Listing &listing) const {
    return groupJson(root_, bytes_, bytes_, listing);
}

void Record::set(const FieldRef &field, std::string_view value) const {
    const Node &node = *field.node;
    unsigned char *at = field.structure + node.offset;
    if (node.readOnly)
        throw RejectedValue(field.path +
                            " is read-only (the library sets it, or does not store it)");
    switch (node.type) {
        case NodeType::Password:
            throw RejectedValue(field.path +
                                ": passwords are never taken from the command line; give the "
                                "field without a value and the password on standard input "
                                "(--password-stdin) or at the prompt");
        case NodeType::Text: {
            if (value.size() >= node.size)
                throw RejectedValue(field.path + ": " + std::to_string(value.size()) +
                                    " characters is longer than the field (at most " +
                                    std::to_string(node.size - 1) + ")");
            if (value.find('\0') != std::string_view::npos)
                throw RejectedValue(field.path + ": a text cannot hold a NUL character");
            if (node.check != nullptr) {
                const std::string problem = node.check(value);
                if (!problem.empty()) throw RejectedValue(field.path + ": " + problem);
            }
            std::memset(at, 0, node.size);
            std::memcpy(at, value.data(), value.size());
            return;
        }
        case NodeType::List: {
            std::vector<uint16_t> entries;
            Node entry = unsignedField(node.name.c_str(), 0, 2);
            std::string_view rest = value;
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                entries.push_back(
                    static_cast<uint16_t>(integerValue(entry, rest.substr(0, comma), field.path)));
                rest =
                    comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                if (comma != std::string_view::npos && rest.empty())
                    throw RejectedValue(field.path + ": '" + std::string(value) +
                                        "' ends with a comma");
            }
            if (entries.size() > node.size)
                throw RejectedValue(field.path + ": " + std::to_string(entries.size()) +
                                    " entries is more than the list holds (at most " +
                                    std::to_string(node.size) + ")");
            std::memset(at, 0, 2 * node.size);
            for (std::size_t i = 0; i < entries.size(); ++i)
                writeUnsigned(at + 2 * i, 2, entries[i]);
            writeUnsigned(field.structure + node.countOffset, 2, entries.size());
            return;
        }
        case NodeType::Group:
            throw RejectedValue(field.path + " is a group of fields: name one of its fields");
        default: {
            // A value a read gave is taken back as it is (a load of a dump),
            // even where a new one would be refused.
            const bool unchanged = value == fieldText(node, field.structure, false);
            if (!unchanged) writeUnsigned(at, node.size, integerValue(node, value, field.path));
        }
    }
}

void Record::setPassword(const FieldRef &field, std::string_view password) const {
    const Node &node = *field.node;
    if (node.type != NodeType::Password)
        throw RejectedValue(field.path + " is not a password: give it as " + field.path + "=VALUE");
    if (password.size() >= node.size)
        throw RejectedValue(field.path + ": the password is longer than the field (at most " +
                            std::to_string(node.size - 1) + " characters)");
    unsigned char *at = field.structure + node.offset;
    std::memset(at, 0, node.size);
    std::memcpy(at, password.data(), password.size());
}

void Record::checkInUse(const std::vector<std::string> &paths) const {
    for (const std::string &path : paths) find(path, true);
}

namespace {

void applyGroup(const Record &record, const Node &node, unsigned char *structure, const Json &value,
                const std::string &path, std::vector<std::string> &entries);

void applyMember(const Record &record, const Node &child, unsigned char *structure,
                 const Json &value, const std::string &path, std::vector<std::string> &entries) {
    if (child.type != NodeType::Group) {
        FieldRef field{&child, structure, path};
        if (child.type == NodeType::Password) {
            if (!value.is_string()) throw RejectedValue(path + ": expects a text");
            record.setPassword(field, value.get<std::string>());
        } else if (child.type == NodeType::List && value.is_array()) {
            std::string list;
            for (const Json &entry : value) {
                if (!entry.is_number_unsigned())
                    throw RejectedValue(path + ": expects numbers, not " + entry.dump());
                list += (list.empty() ? "" : ",") + entry.dump();
            }
            record.set(field, list);
        } else {
            record.set(field, scalarText(value, child, path));
        }
        return;
    }
    if (child.capacity == 0) {
        entries.push_back(path);
        applyGroup(record, child, structure + child.offset, value, path, entries);
        return;
    }
    if (!value.is_array()) throw RejectedValue(path + ": expects a list of entries");
    if (value.size() > child.capacity)
        throw RejectedValue(path + ": " + std::to_string(value.size()) +
                            " entries is more than the record holds (at most " +
                            std::to_string(child.capacity) + ")");
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string entryPath = path + "[" + std::to_string(i) + "]";
        entries.push_back(entryPath);
        applyGroup(record, child, structure + child.offset + i * child.stride, value[i], entryPath,
                   entries);
    }
}

void applyGroup(const Record &record, const Node &node, unsigned char *structure, const Json &value,
                const std::string &path, std::vector<std::string> &entries) {
    const std::string where = path.empty() ? "the record" : path;
    if (!value.is_object()) throw RejectedValue(where + ": expects an object");
    for (const auto &item : value.items()) {
        const std::string &key = item.key();
        const bool known =
            std::any_of(node.children.begin(), node.children.end(), [&](const Node &c) {
                return c.name == key || (c.type == NodeType::Password && c.name + "Set" == key);
            });
        if (!known)
            throw RejectedValue("unknown field '" + (path.empty() ? "" : path + ".") + key + "'");
    }
    // Members in the record's order, so that a field that selects a view
    // (recurType) is applied before the fields it governs.
    for (const Node &child : node.children) {
        if (child.readOnly || !value.contains(child.name) || !shown(child, structure)) continue;
        applyMember(record, child, structure, value[child.name],
                    (path.empty() ? "" : path + ".") + child.name, entries);
    }
}

}  // namespace

void Record::apply(const Json &value) const {
    std::vector<std::string> entries;
    applyGroup(*this, root_, bytes_, value, "", entries);
    // Leaf fields are checked by find; entries are checked here, after the
    // counts they depend on are applied.
    checkInUse(entries);
}

}  // namespace swsettingctl
