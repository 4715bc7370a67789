/*
 * Reads, lists and changes the raw bytes of a record by way of a tree of nodes, each giving a
 * name, a type, an offset and limits. The builder functions make the tree; walk and groupJson go
 * down it to list what is stored, and Record::find follows a typed path to a FieldRef. Record::set
 * and setPassword take that FieldRef, check the value and write it straight into the record's
 * bytes. Offsets count from the enclosing structure, so a node means nothing without the structure
 * pointer that travels with it. Refusals are thrown as RejectedValue before anything is written.
 */
#include "record_field.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

#include "suggestion.h"
#include "text_rules.h"

namespace swsettingctl {

namespace {

// The largest value `size` bytes hold: 2 bytes give 65535. Eight bytes are answered apart, since
// shifting a 64-bit value by 64 is undefined.
uint64_t maxOfSize(std::size_t size) {
    return size >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * size)) - 1;
}

// Extends the sign by hand: the single byte 0xFE reads as 254, its top bit is set, and 254 - 256
// wraps round to -2. Eight bytes need only the cast.
int64_t readSigned(const unsigned char *at, std::size_t size) {
    const uint64_t raw = readUnsigned(at, size);
    const unsigned bits = static_cast<unsigned>(8 * size);
    if (bits < 64 && (raw >> (bits - 1)) != 0)
        return static_cast<int64_t>(raw - (uint64_t{1} << bits));
    return static_cast<int64_t>(raw);
}

// The records' integers are little-endian, as on every system the library
// is built for: the low `size` bytes of a value are its first ones.
static_assert(std::endian::native == std::endian::little, "records hold little-endian integers");

// Code names compare without regard to case, and a blank, "-" and "_"
// are the same ("no login", "no-login", "No_Login").
bool sameCodeName(std::string_view typed, std::string_view name) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 may be as plain char.
    const auto fold = [](char c) {
        return c == ' ' || c == '_'
                   ? '-'
                   : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return typed.size() == name.size() &&
           std::equal(typed.begin(), typed.end(), name.begin(),
                      [&](char x, char y) { return fold(x) == fold(y); });
}

// A node keeps min as signed and max as unsigned whatever its type, so each is cast to the field's
// own kind before it is printed.
std::string rangeText(const Node &node) {
    if (node.type == NodeType::Signed)
        return std::to_string(node.min) + " to " + std::to_string(static_cast<int64_t>(node.max));
    return std::to_string(static_cast<uint64_t>(node.min)) + " to " + std::to_string(node.max);
}

// A number in decimal (or hexadecimal with "0x"), with an optional minus.
bool parseNumber(std::string_view text, bool &negative, uint64_t &magnitude) {
    // The minus is taken off first, so "-0x10" gives negative and 16. A bare "0x" is too short to
    // count as hexadecimal and fails as decimal at the x.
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
    // The number must reach the end of the text, so "25abc" fails, as does a value beyond 64 bits.
    return error == std::errc() && end == text.data() + text.size();
}

// The user's text, shortened for a message.
std::string shown(std::string_view text) {
    return text.size() > 40 ? quotedText(text.substr(0, 40)) + "..." : quotedText(text);
}

// The integer the user's text names, checked against the field.
uint64_t integerValue(const Node &node, std::string_view text, const std::string &path) {
    // Names are tried before numbers, and a match returns its code without a range check.
    for (const CodeName &c : node.codes)
        if (sameCodeName(text, c.name)) return c.code;
    bool negative = false;
    uint64_t magnitude = 0;
    if (!parseNumber(text, negative, magnitude)) {
        std::string expected = node.codes.empty() ? "a number" : "a number or a name";
        if (node.codesOnly) expected = "one of " + codeList(node);
        throw RejectedValue(path + ": " + shown(text) + " is not " + expected);
    }
    if (node.codesOnly) {
        // codeOf also finds codes marked unstored, which codeList leaves out of its list. They
        // pass here, and refusalOf is what reports them.
        if (negative || codeOf(node, magnitude) == nullptr)
            throw RejectedValue(path + ": " + shown(text) + " is not one of " + codeList(node));
        return magnitude;
    }
    const auto outOfRange = [&] {
        return RejectedValue(path + ": " + std::string(text) + " is out of range (" +
                             rangeText(node) + ")");
    };
    if (node.type == NodeType::Signed) {
        // The limit is 2^63 and not one less, because -2^63 is a valid signed value. Negating
        // happens in unsigned arithmetic, where 0 - 5 wraps to the bit pattern of -5.
        if (magnitude > uint64_t{1} << 63) throw outOfRange();
        const int64_t value =
            negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        // A positive 2^63 turns negative in the cast, so the magnitude itself is held against max
        // as well.
        if ((!negative && magnitude > node.max) || value < node.min ||
            (!negative && value > static_cast<int64_t>(node.max)))
            throw outOfRange();
        // The result travels as its two's complement pattern; writeUnsigned then keeps the low
        // bytes, so -2 in a one-byte field is stored as 0xFE.
        return static_cast<uint64_t>(value);
    }
    // "-0" is taken as 0; other negative numbers are out of range.
    if ((negative && magnitude != 0) || magnitude > node.max ||
        magnitude < static_cast<uint64_t>(node.min))
        throw outOfRange();
    return magnitude;
}

// One part of a path: "ports[2].name" gives {ports, indexed, 2} and {name}. The flag tells
// "ports[0]" from "ports", as both have index 0.
struct PathStep {
    std::string name;
    bool indexed = false;
    std::size_t index = 0;
};

std::vector<PathStep> parsePath(std::string_view path) {
    std::vector<PathStep> steps;
    const auto malformed = [&] {
        return RejectedValue("malformed field path " + shown(path) +
                             " (expected name, name.member or name[index].member)");
    };
    std::string_view rest = path;
    while (true) {
        const std::size_t end = rest.find_first_of(".[");
        PathStep step;
        step.name = std::string(rest.substr(0, end));
        // An empty name refuses the empty path, ".a" and "a..b".
        if (step.name.empty()) throw malformed();
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (!rest.empty() && rest[0] == '[') {
            const std::size_t close = rest.find(']');
            // A bracket at position 1 means "[]", with no digits in it.
            if (close == std::string_view::npos || close == 1) throw malformed();
            const std::string_view digits = rest.substr(1, close - 1);
            const auto [p, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), step.index);
            // The index is unsigned decimal to the bracket: "-1", "1x" and numbers too large for
            // size_t are refused.
            if (error != std::errc() || p != digits.data() + digits.size()) throw malformed();
            step.indexed = true;
            rest.remove_prefix(close + 1);
        }
        steps.push_back(step);
        if (rest.empty()) return steps;
        // After a name or an index only a dot with something behind it may follow, so "a[1]b" and
        // "a." are malformed.
        if (rest[0] != '.' || rest.size() == 1) throw malformed();
        rest.remove_prefix(1);
    }
}

// A node without a condition is stored in every case; otherwise the condition reads the structure
// that encloses the node.
bool applies(const Node &node, const unsigned char *structure) {
    return node.applies == nullptr || node.applies(structure);
}

// Entries of a group that are in use: all of an array without a count,
// 0 or 1 for one structure.
std::size_t entriesInUse(const Node &group, const unsigned char *record) {
    const std::size_t limit = group.capacity == 0 ? 1 : group.capacity;
    if (group.inUse == nullptr) return limit;
    // The count comes from the record's bytes and may exceed the array, so it is cut to the
    // capacity and no walk runs past the last entry.
    return std::min(group.inUse(record), limit);
}

// Visits the stored fields depth first, in the order of the children. `structure` is the one
// enclosing the node, and `visit` gets it unchanged, so the visitor still has to add the field's
// offset. `record` stays the start of the whole record, as the counts are read from there.
template <typename Visit>
void walk(const Node &node, const unsigned char *record, const unsigned char *structure,
          const std::string &path, Visit &&visit) {
    if (node.type != NodeType::Group) {
        if (applies(node, structure)) visit(node, structure, path);
        return;
    }
    const std::size_t entries = entriesInUse(node, record);
    for (std::size_t i = 0; i < entries; ++i) {
        const unsigned char *entry = structure + node.offset + i * node.stride;
        const std::string entryPath =
            node.capacity == 0 ? path : path + "[" + std::to_string(i) + "]";
        // The root has an empty path and adds no dot, so its children start with their bare names;
        // entry 2 of "ports" gives "ports[2].name".
        const std::string entryPrefix = entryPath.empty() ? "" : entryPath + ".";
        for (const Node &child : node.children)
            walk(child, record, entry, entryPrefix + child.name, visit);
    }
}

std::vector<std::string> childNames(const Node &node) {
    std::vector<std::string> names;
    for (const Node &child : node.children) names.push_back(child.name);
    return names;
}

// Here `structure` is already the start of the group itself, where walk takes the enclosing one;
// callers add the offset and the stride first.
Json groupJson(const Node &node, const unsigned char *record, const unsigned char *structure,
               const Listing &listing) {
    Json object = Json::object();
    for (const Node &child : node.children) {
        if (!applies(child, structure)) continue;
        // A password's text never goes into the JSON. A field "pw" gives at most "pwSet" with true
        // or false, judged by its first byte.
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
            // A single structure that is not in use is left out altogether, while an array with no
            // entries in use still shows as an empty list.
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

}  // namespace

// memcpy allows for fields that are not aligned. The value starts at 0, so the bytes a short field
// does not fill stay zero; `size` may be at most 8.
uint64_t readUnsigned(const unsigned char *at, std::size_t size) {
    uint64_t value = 0;
    std::memcpy(&value, at, size);
    return value;
}

// The bytes above `size` are dropped without a check, so callers test the range first: 300 written
// to one byte would be stored as 44.
void writeUnsigned(unsigned char *at, std::size_t size, uint64_t value) {
    std::memcpy(at, &value, size);
}

// The result points into the node's own code list, so it lasts only as long as that list is
// unchanged. If a code has two names, the first one wins.
const CodeName *codeOf(const Node &node, uint64_t code) {
    for (const CodeName &c : node.codes)
        if (c.code == code) return &c;
    return nullptr;
}

// Blanks become "-" so that the shown name can be typed without quotes; sameCodeName takes it back
// as the same name.
std::string typedName(const char *name) {
    std::string typed = name;
    std::replace(typed.begin(), typed.end(), ' ', '-');
    return typed;
}

std::string codeList(const Node &node) {
    std::string list;
    for (const CodeName &c : node.codes) {
        if (c.unstored != nullptr) continue;
        if (!list.empty()) list += ", ";
        list += std::to_string(c.code) + " (" + typedName(c.name) + ")";
    }
    return list;
}

// A max of 0 stands for all that the size holds, 65535 for 2 bytes.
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

// The limits are set afresh after unsignedField, whose default max would be the unsigned one. A
// negative limit survives being kept as uint64_t, as it is cast back when used.
Node signedField(const char *name, std::size_t offset, std::size_t size, int64_t min, int64_t max) {
    Node node = unsignedField(name, offset, size);
    node.type = NodeType::Signed;
    node.min = min;
    node.max = static_cast<uint64_t>(max);
    return node;
}

// Without codesOnly the names are only a convenience, and any number that fits the size is
// accepted too.
Node codeField(const char *name, std::size_t offset, std::size_t size, std::vector<CodeName> codes,
               bool codesOnly) {
    Node node = unsignedField(name, offset, size);
    node.codes = std::move(codes);
    node.codesOnly = codesOnly;
    return node;
}

// A boolean is one byte that takes "false", "true", 0 and 1; other numbers are refused on setting,
// though a read still shows them.
Node booleanField(const char *name, std::size_t offset) {
    return codeField(name, offset, 1, {{0, "false"}, {1, "true"}}, true);
}

// The size includes the closing NUL, so a field of 64 bytes takes a text of at most 63.
Node textField(const char *name, std::size_t offset, std::size_t size) {
    Node node;
    node.name = name;
    node.type = NodeType::Text;
    node.offset = offset;
    node.size = size;
    return node;
}

Node passwordField(const char *name, std::size_t offset, std::size_t size, bool encrypted) {
    Node node = textField(name, offset, size);
    node.type = NodeType::Password;
    node.encrypted = encrypted;
    return node;
}

// For a list, `size` holds the number of two-byte entries and not of bytes. The count in use is a
// two-byte integer at countOffset in the same structure.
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

// The children's offsets count from the start of an entry, and `stride` is the distance in bytes
// from one entry to the next.
Node array(const char *name, std::size_t offset, std::size_t capacity, std::size_t stride,
           std::vector<Node> children) {
    Node node = group(name, offset, std::move(children));
    node.capacity = capacity;
    node.stride = stride;
    return node;
}

// The mark goes down to all descendants because Record::set looks only at the field's own node,
// not at the groups around it.
Node readOnly(Node node, const char *why) {
    node.readOnly = true;
    node.readOnlyWhy = why;
    for (Node &child : node.children) child = readOnly(std::move(child), why);
    return node;
}

// Several views may share a name over the same bytes, with the condition choosing among them.
// `when` completes the message "stored only while ...".
Node viewOf(Node node, bool (*applies)(const unsigned char *), const char *when) {
    node.applies = applies;
    node.when = when;
    return node;
}

Node withRefusal(Node node, std::string (*refusal)(std::string_view, const unsigned char *,
                                                   const unsigned char *)) {
    node.refusal = refusal;
    return node;
}

// `countName` must be the exact name of the count field, since set and setCount tie a count to its
// groups by that name.
Node counted(Node group, std::size_t (*inUse)(const unsigned char *record), const char *countName,
             void (*fresh)(unsigned char *entry)) {
    group.inUse = inUse;
    group.countName = countName;
    group.fresh = fresh;
    return group;
}

std::string_view fieldBytes(const Node &node, const unsigned char *structure) {
    const char *text = reinterpret_cast<const char *>(structure + node.offset);
    // A text that fills its field without a closing NUL ends at the field's size.
    return {text, strnlen(text, node.size)};
}

Json fieldJson(const Node &node, const unsigned char *structure) {
    const unsigned char *at = structure + node.offset;
    switch (node.type) {
        case NodeType::Unsigned:
            return readUnsigned(at, node.size);
        case NodeType::Signed:
            return readSigned(at, node.size);
        case NodeType::Text: {
            const std::string_view text = fieldBytes(node, structure);
            return node.maskUserInfo ? maskUserInfo(text) : std::string(text);
        }
        case NodeType::List: {
            Json list = Json::array();
            // The stored count is cut to the capacity, so a larger one does not read past the
            // list.
            const std::size_t count =
                std::min<std::size_t>(readUnsigned(structure + node.countOffset, 2), node.size);
            for (std::size_t i = 0; i < count; ++i) list.push_back(readUnsigned(at + 2 * i, 2));
            return list;
        }
        default:
            // Passwords and groups give null here; groupJson and Record::json deal with them
            // before they call this.
            return nullptr;
    }
}

// Compares what a field means and not its raw bytes: texts only up to their NUL, lists only up to
// their count, so leftovers behind either do not matter. Groups are equal here because their
// members are compared on their own.
bool sameValue(const Node &node, const unsigned char *a, const unsigned char *b) {
    switch (node.type) {
        case NodeType::Text:
        case NodeType::Password:
            return fieldBytes(node, a) == fieldBytes(node, b);
        case NodeType::List:
            return fieldJson(node, a) == fieldJson(node, b);
        case NodeType::Group:
            return true;
        default:
            return readUnsigned(a + node.offset, node.size) ==
                   readUnsigned(b + node.offset, node.size);
    }
}

// Numbers with codes get the name behind them, as in "1 (true)". With `withNames` false the bare
// number is given, which Record::set compares with the typed value.
std::string fieldText(const Node &node, const unsigned char *structure, bool withNames) {
    const unsigned char *at = structure + node.offset;
    switch (node.type) {
        case NodeType::Password:
            return *at != 0 ? "set" : "not set";
        case NodeType::Text: {
            const std::string_view text = fieldBytes(node, structure);
            return node.maskUserInfo ? maskUserInfo(text) : std::string(text);
        }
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
                const CodeName *code = codeOf(node, value);
                text += " (" + (code ? typedName(code->name) : std::string("unknown code")) + ")";
            }
            return text;
        }
    }
}

std::vector<StoredField> storedFields(const Node &root, const unsigned char *record) {
    std::vector<StoredField> fields;
    walk(root, record, record, "",
         [&](const Node &node, const unsigned char *structure, const std::string &path) {
             // The entries point into the tree and the record and copy neither, so both must stay
             // in place while the list is used.
             fields.push_back({path, &node, structure});
         });
    return fields;
}

// Goes down the tree one path step at a time, adding offsets to the structure pointer as it enters
// groups. Check::Stored wants the field's condition to hold, the other checks fall back on a node
// that does not apply, and only Check::Exists lets the path enter entries beyond the count.
FieldRef Record::find(std::string_view path, Check check) const {
    const std::vector<PathStep> steps = parsePath(path);
    const Node *node = &root_;
    unsigned char *structure = bytes_;
    std::string walked;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const PathStep &step = steps[s];
        const Node *next = nullptr;
        const Node *named = nullptr;
        for (const Node &child : node->children) {
            if (child.name != step.name) continue;
            // The first node of that name is kept even if it does not apply; it tells an unknown
            // name from one that is not stored now, and supplies the `when` text.
            if (named == nullptr) named = &child;
            if (applies(child, structure)) {
                next = &child;
                break;
            }
        }
        const std::string parent = walked;
        walked += (walked.empty() ? "" : ".") + step.name;
        if (named == nullptr)
            throw RejectedValue("unknown field '" + walked + "'" +
                                didYouMean(step.name, childNames(*node)));
        if (next == nullptr) {
            if (check != Check::Stored) {
                next = named;
            } else {
                throw RejectedValue(walked + ": not stored as " +
                                    (parent.empty() ? std::string("the record") : parent) +
                                    " is now set (stored only while " + named->when + ")");
            }
        }
        if (next->type != NodeType::Group) {
            if (step.indexed || s + 1 != steps.size())
                throw RejectedValue("malformed field path '" + std::string(path) + "': " + walked +
                                    " is a field");
            // A field is returned with its enclosing structure, so its own offset is still to be
            // added.
            return {next, structure, std::string(path)};
        }
        // The index must be there exactly when the group is an array.
        if ((next->capacity != 0) != step.indexed)
            throw RejectedValue(
                "malformed field path '" + std::string(path) + "': " + walked +
                (next->capacity ? " needs an index, as in " + walked + "[0]" : " takes no index"));
        if (step.indexed) {
            // This holds for all checks, so the address computed below stays within the array.
            if (step.index >= next->capacity)
                throw RejectedValue(walked + "[" + std::to_string(step.index) +
                                    "]: index out of range (0 to " +
                                    std::to_string(next->capacity - 1) + ")");
            walked += "[" + std::to_string(step.index) + "]";
        }
        // A single structure has index 0, so this also refuses one that is not in use.
        if (check != Check::Exists && step.index >= entriesInUse(*next, bytes_))
            throw RejectedValue(walked + " is not in use (" + next->countName + " is " +
                                std::to_string(next->inUse ? next->inUse(bytes_) : 0) +
                                "): raise " + next->countName + " in the same command");
        structure += next->offset + step.index * next->stride;
        node = next;
    }
    // The path ended on a group: unlike for a field, the structure is now the group's own start,
    // as groupJson expects.
    return {node, structure, std::string(path)};
}

// Gives a key that sorts paths in the record's order: a position and an index for each step, so
// index 3 of the second child gives {1, 3}. Numbers are compared, so entry 10 comes after entry 9.
std::vector<std::size_t> Record::order(std::string_view path) const {
    std::vector<std::size_t> key;
    const Node *node = &root_;
    for (const PathStep &step : parsePath(path)) {
        std::size_t position = 0;
        while (position < node->children.size() && node->children[position].name != step.name)
            ++position;
        key.push_back(position);
        key.push_back(step.index);
        // An unknown name gets the position behind the last child and ends the key, so it sorts
        // last instead of throwing.
        if (position == node->children.size()) break;
        node = &node->children[position];
    }
    return key;
}

std::string Record::text(std::string_view prefix) const {
    std::string lines;
    for (const StoredField &field : storedFields(root_, bytes_)) {
        const std::string &path = field.path;
        // The prefix must end where a path step ends: "email" takes in "email.SMTPPort" and
        // "email[0].x" but not "emails.x".
        const bool under =
            prefix.empty() || path == prefix ||
            (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
             (path[prefix.size()] == '.' || path[prefix.size()] == '['));
        if (under) lines += path + ": " + fieldText(*field.node, field.structure) + "\n";
    }
    return lines;
}

Json Record::json(const Listing &listing) const {
    return groupJson(root_, bytes_, bytes_, listing);
}

Json Record::json(const FieldRef &field, const Listing &listing) const {
    const Node &node = *field.node;
    // Even when asked for by name, a password answers only whether it is set.
    if (node.type == NodeType::Password) return *(field.structure + node.offset) != 0;
    if (node.type != NodeType::Group) return fieldJson(node, field.structure);
    return groupJson(node, bytes_, field.structure, listing);
}

void Record::setCount(const Node &countNode, uint64_t value) const {
    // The groups this count decides, and how many entries each had in use.
    std::vector<std::pair<const Node *, std::size_t>> decided;
    // The entries in use are counted before the write, as the same question gives the new number
    // afterwards.
    for (const Node &group : root_.children)
        if (group.type == NodeType::Group && group.countName == countNode.name)
            decided.emplace_back(&group, entriesInUse(group, bytes_));
    writeUnsigned(bytes_ + countNode.offset, countNode.size, value);
    for (const auto &[group, before] : decided) {
        const std::size_t now = entriesInUse(*group, bytes_);
        // Only entries that come into use are prepared: going from 2 to 4 resets entries 2 and 3
        // and keeps 0 and 1. Lowering the count touches no entry, but raising it again starts
        // those entries afresh.
        for (std::size_t i = before; i < now; ++i) {
            unsigned char *entry = bytes_ + group->offset + i * group->stride;
            // An array entry starts from zero bytes; a single structure's
            // fresh() sets all of it.
            if (group->capacity != 0) std::memset(entry, 0, group->stride);
            if (group->fresh != nullptr) group->fresh(entry);
        }
    }
}

void Record::set(const FieldRef &field, std::string_view value) const {
    const Node &node = *field.node;
    unsigned char *at = field.structure + node.offset;
    if (node.readOnly)
        throw RejectedValue(
            field.path + " is read-only (" +
            (node.readOnlyWhy ? node.readOnlyWhy : "the library sets it, or does not store it") +
            ")");
    switch (node.type) {
        case NodeType::Password:
            throw RejectedValue(field.path +
                                ": passwords are never taken from the command line; name the "
                                "field alone and give the password on standard input "
                                "(--password-stdin) or at the prompt");
        case NodeType::Text: {
            // The length must stay below the size to leave room for the closing NUL.
            if (value.size() >= node.size)
                throw RejectedValue(field.path + ": " + std::to_string(value.size()) +
                                    " bytes is longer than the field (at most " +
                                    std::to_string(node.size - 1) + " bytes)");
            if (value.find('\0') != std::string_view::npos)
                throw RejectedValue(field.path + ": a text cannot hold a NUL character");
            // The whole field is cleared first, which supplies the NUL and leaves no tail of a
            // longer text before it.
            std::memset(at, 0, node.size);
            std::memcpy(at, value.data(), value.size());
            return;
        }
        case NodeType::List: {
            // The entries are gathered before the record is touched, so a bad one leaves the old
            // list whole.
            std::vector<uint16_t> entries;
            // A stand-alone two-byte field lends its range of 0 to 65535 to each entry, so the
            // cast below loses nothing.
            Node entry = unsignedField(node.name.c_str(), 0, 2);
            std::string_view rest = value;
            // An empty value skips the loop and empties the list. An empty entry, as in "25,,80",
            // is refused by integerValue.
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                entries.push_back(
                    static_cast<uint16_t>(integerValue(entry, rest.substr(0, comma), field.path)));
                rest =
                    comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                // Without this test "25," would end the loop quietly and pass for "25".
                if (comma != std::string_view::npos && rest.empty())
                    throw RejectedValue(field.path + ": " + shown(value) + " ends with a comma");
                if (entries.size() > node.size)
                    throw RejectedValue(field.path +
                                        ": more entries than the list holds (at most " +
                                        std::to_string(node.size) + ")");
            }
            std::memset(at, 0, 2 * node.size);
            for (std::size_t i = 0; i < entries.size(); ++i)
                writeUnsigned(at + 2 * i, 2, entries[i]);
            // The count is written last and says how many of the entries are in use; those behind
            // it are zero.
            writeUnsigned(field.structure + node.countOffset, 2, entries.size());
            return;
        }
        case NodeType::Group:
            throw RejectedValue(field.path + " is a group of fields: name one of its fields");
        default: {
            // A value a read gave is taken back as it is (a load of a dump),
            // even where a new one would be refused.
            if (value == fieldText(node, field.structure, false)) return;
            const uint64_t number = integerValue(node, value, field.path);
            // The name alone does not make a count: the field must also lie directly in the
            // record. A count goes through setCount, so that the entries it brings into use are
            // prepared.
            const bool isCount =
                std::any_of(root_.children.begin(), root_.children.end(),
                            [&](const Node &g) { return g.countName == node.name; }) &&
                field.structure == bytes_;
            if (isCount)
                setCount(node, number);
            else
                writeUnsigned(at, node.size, number);
        }
    }
}

void Record::setPassword(const FieldRef &field, std::string_view password) const {
    const Node &node = *field.node;
    if (node.type != NodeType::Password)
        throw RejectedValue(field.path + " is not a password: give it as " + field.path + "=VALUE");
    if (password.size() >= node.size)
        throw RejectedValue(field.path + ": the password is longer than the field (at most " +
                            std::to_string(node.size - 1) + " bytes)");
    if (password.find('\0') != std::string_view::npos)
        throw RejectedValue(field.path + ": a password cannot hold a NUL character");
    // An encrypted password keeps any bytes; one stored as text follows the
    // rules of texts. Neither may hold a control character.
    // The message never says where in the password the problem is.
    const std::string problem = textProblem(password, nullText_ && !node.encrypted);
    // The kind of problem is read from the wording of textProblem's message, so a change of
    // wording there has to be followed here and in the tests below.
    const bool control = problem.find("control character") != std::string::npos;
    // For an encrypted password only a control character counts; the other problems of texts are
    // passed over.
    if (!problem.empty() && (control || !node.encrypted)) {
        // The general reason comes first and the more exact ones replace it, so the last match is
        // the one reported.
        std::string why = "it holds a character XML cannot hold";
        if (control) why = "it holds a control character";
        if (problem.find("UTF-8") != std::string::npos)
            why = "it is not UTF-8, and the file stores UTF-8 only";
        if (problem.find("(null)") != std::string::npos) why = "(null) reads back as no password";
        throw RejectedValue(field.path + ": the password cannot be stored: " + why);
    }
    unsigned char *at = field.structure + node.offset;
    // Clearing the field first removes the rest of a longer old password. An empty password leaves
    // the first byte 0, which reads as "not set".
    std::memset(at, 0, node.size);
    std::memcpy(at, password.data(), password.size());
}

}  // namespace swsettingctl
