// The generic field model: every family describes its record as a tree of
// nodes (fields, nested structures, arrays of entries), and show, get, set,
// dump and load are written once over that tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace swsettingctl {

using Json = nlohmann::ordered_json;

// A value the user gave that the field cannot take; the message names the
// field and the limit. Exit code 1.
struct RejectedValue : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CodeName {
    uint64_t code;
    const char *name;
};

enum class NodeType {
    Unsigned,  // little-endian unsigned integer of `size` bytes
    Signed,    // signed integer of `size` bytes
    Text,      // NUL-terminated text in `size` bytes
    Password,  // text never shown, never taken from the command line
    List,      // `size` uint16 entries; count (uint16) at `countOffset`
    Group,     // a nested structure: `children`
};

struct Node {
    std::string name;
    NodeType type = NodeType::Unsigned;
    std::size_t offset = 0;  // within the enclosing structure
    std::size_t size = 0;    // integer bytes, text bytes or list capacity
    int64_t min = 0;         // integers: the accepted range
    uint64_t max = 0;
    std::vector<CodeName> codes;  // names shown beside numbers and accepted as values
    bool codesOnly = false;       // only the named codes are accepted
    bool readOnly = false;        // shown, never set (set by the library or the system)
    std::size_t countOffset = 0;  // List: where its uint16 count is
    // Text: an extra test; returns what is wrong, or nothing.
    std::string (*check)(std::string_view text) = nullptr;
    // Shown and settable only when this holds for the enclosing structure
    // (one of two views of a union).
    bool (*applies)(const unsigned char *structure) = nullptr;

    // Group: the members; `capacity` 0 for one structure, else an array of
    // `capacity` entries `stride` bytes apart.
    std::vector<Node> children;
    std::size_t capacity = 0;
    std::size_t stride = 0;
    // Entries (or, for one structure, 0 or 1) in use, from the whole record;
    // null: always in use. `countName` names the field that decides.
    std::size_t (*inUse)(const unsigned char *record) = nullptr;
    std::string countName;
};

// Field constructors for the family tables.
Node unsignedField(const char *name, std::size_t offset, std::size_t size, uint64_t max = 0,
                   uint64_t min = 0);
Node signedField(const char *name, std::size_t offset, std::size_t size, int64_t min, int64_t max);
Node codeField(const char *name, std::size_t offset, std::size_t size, std::vector<CodeName> codes,
               bool codesOnly);
Node booleanField(const char *name, std::size_t offset);
Node textField(const char *name, std::size_t offset, std::size_t size);
Node passwordField(const char *name, std::size_t offset, std::size_t size);
Node listField(const char *name, std::size_t offset, std::size_t capacity, std::size_t countOffset);
Node group(const char *name, std::size_t offset, std::vector<Node> children);
Node array(const char *name, std::size_t offset, std::size_t capacity, std::size_t stride,
           std::vector<Node> children);
Node readOnly(Node node);
// A group with entries in use as many as `inUse` gives (see Node::inUse).
Node counted(Node group, std::size_t (*inUse)(const unsigned char *record), const char *countName);

// The count in the record's byte at `Offset`, for counted().
template <std::size_t Offset>
std::size_t countAt(const unsigned char *record) {
    return record[Offset];
}

// One field found by its path ("rc[0].deviceID", "httpForward.url").
struct FieldRef {
    const Node *node = nullptr;
    unsigned char *structure = nullptr;  // the structure holding the field
    std::string path;
};

// How a record is shown as text and JSON.
struct Listing {
    bool passwordState = true;  // JSON: "passwordSet" beside each password
};

class Record {
public:
    Record(const Node &root, unsigned char *bytes) : root_(root), bytes_(bytes) {}

    // The field at `path`; throws RejectedValue for an unknown or malformed
    // path, an entry out of range or not in use (`checkInUse`).
    FieldRef find(std::string_view path, bool checkInUse = true) const;

    // Every field in use as "path: value" lines, under `prefix` (a field or
    // a group path; empty: all).
    std::string text(std::string_view prefix = {}) const;
    Json json(const Listing &listing) const;

    // Sets one field from the user's text; throws RejectedValue.
    void set(const FieldRef &field, std::string_view value) const;
    void setPassword(const FieldRef &field, std::string_view password) const;
    // Applies a JSON object of this record's shape; throws RejectedValue.
    void apply(const Json &value) const;
    // Throws RejectedValue when an entry that a set named is not in use.
    void checkInUse(const std::vector<std::string> &paths) const;

    unsigned char *bytes() const { return bytes_; }

private:
    const Node &root_;
    unsigned char *bytes_;
};

// The readable form of one field's value ("3 (no login)", "set"); without
// names, only the number.
std::string fieldText(const Node &node, const unsigned char *structure, bool withNames = true);

}  // namespace swsettingctl
