// The generic field model: every family describes its record as a tree of
// nodes (fields, nested structures, arrays of entries), and show, get, set,
// diff, dump and load are written once over that tree. The tree also says
// what the library stores: a field that applies only to some entries (one
// view of a union, a value the writer leaves out), codes the writer turns
// into others, and what a new entry holds once the library has read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace swsettingctl {

using Json = nlohmann::ordered_json;

struct CodeName {
    uint64_t code;
    const char *name;
    // Why the library does not store this code as it is (null: it does).
    const char *unstored = nullptr;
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
    std::vector<CodeName> codes;        // names shown beside numbers and accepted as values
    bool codesOnly = false;             // only the named codes are accepted
    bool readOnly = false;              // shown, never set (set by the library or the system)
    const char *readOnlyWhy = nullptr;  // what the library does with it instead
    bool encrypted = false;             // Password: stored encrypted, so any bytes survive
    bool maskUserInfo = false;          // Text: a URL whose user-info is never shown
    std::size_t countOffset = 0;        // List: where its uint16 count is
    // Stored (so shown and settable) only while this holds for the
    // enclosing structure; `when` says when, for messages.
    bool (*applies)(const unsigned char *structure) = nullptr;
    const char *when = nullptr;
    // Why the library would not store the value the field holds now, or
    // nothing. `record` is the whole record (for rules across entries).
    std::string (*refusal)(std::string_view path, const unsigned char *structure,
                           const unsigned char *record) = nullptr;

    // Group: the members; `capacity` 0 for one structure, else an array of
    // `capacity` entries `stride` bytes apart.
    std::vector<Node> children;
    std::size_t capacity = 0;
    std::size_t stride = 0;
    // Entries (or, for one structure, 0 or 1) in use, from the whole record;
    // null: always in use. `countName` names the field of the record's top
    // level that decides.
    std::size_t (*inUse)(const unsigned char *record) = nullptr;
    std::string countName;
    // An entry as the library reads it back once it is written new (null:
    // zero bytes), put in place when a raised count brings it into use.
    void (*fresh)(unsigned char *entry) = nullptr;
    // Arrays in a JSON document: entries are matched with the record's by
    // this member (their key), not by position.
    const char *matchKey = nullptr;
};

// Field constructors for the family tables.
Node unsignedField(const char *name, std::size_t offset, std::size_t size, uint64_t max = 0,
                   uint64_t min = 0);
Node signedField(const char *name, std::size_t offset, std::size_t size, int64_t min, int64_t max);
Node codeField(const char *name, std::size_t offset, std::size_t size, std::vector<CodeName> codes,
               bool codesOnly);
Node booleanField(const char *name, std::size_t offset);
Node textField(const char *name, std::size_t offset, std::size_t size);
Node passwordField(const char *name, std::size_t offset, std::size_t size, bool encrypted);
Node listField(const char *name, std::size_t offset, std::size_t capacity, std::size_t countOffset);
Node group(const char *name, std::size_t offset, std::vector<Node> children);
Node array(const char *name, std::size_t offset, std::size_t capacity, std::size_t stride,
           std::vector<Node> children);
Node readOnly(Node node, const char *why = nullptr);
// Stored only while `applies` holds (see Node::applies).
Node viewOf(Node node, bool (*applies)(const unsigned char *), const char *when);
Node withRefusal(Node node, std::string (*refusal)(std::string_view, const unsigned char *,
                                                   const unsigned char *));
// A group with entries in use as many as `inUse` gives (see Node::inUse).
Node counted(Node group, std::size_t (*inUse)(const unsigned char *record), const char *countName,
             void (*fresh)(unsigned char *entry) = nullptr);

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

// How a record is shown as JSON.
struct Listing {
    bool passwordState = true;  // "passwordSet" beside each password
};

class Record {
public:
    Record(const Node &root, unsigned char *bytes, bool nullText)
        : root_(root), bytes_(bytes), nullText_(nullText) {}

    // How far find() checks: that the field is stored as the record is set
    // now, that its entry is in use, or only that the path names one.
    enum class Check { Stored, InUse, Exists };
    // The field at `path`; throws RejectedValue for an unknown (with the
    // nearest name) or malformed path, an entry out of range, and what
    // `check` asks.
    FieldRef find(std::string_view path, Check check = Check::Stored) const;
    // The position of a path's field in the record, for applying fields
    // in the record's order (a field that selects a view before those it
    // governs, a count before its entries).
    std::vector<std::size_t> order(std::string_view path) const;

    // Every stored field as "path: value" lines, under `prefix` (a field or
    // a group path; empty: all).
    std::string text(std::string_view prefix = {}) const;
    Json json(const Listing &listing) const;
    // One field or group as JSON (a password: whether it is set).
    Json json(const FieldRef &field, const Listing &listing) const;

    // Sets one field from the user's text; throws RejectedValue for what
    // the field cannot hold. A count brings new entries into use fresh.
    void set(const FieldRef &field, std::string_view value) const;
    void setPassword(const FieldRef &field, std::string_view password) const;
    // A count's new value, with the entries it brings into use made fresh.
    void setCount(const Node &countNode, uint64_t value) const;

    const Node &root() const { return root_; }
    unsigned char *bytes() const { return bytes_; }
    // Whether the family's files read the text "(null)" as the empty text.
    bool nullText() const { return nullText_; }

private:
    const Node &root_;
    unsigned char *bytes_;
    bool nullText_;
};

// A field as a visit of the stored fields sees it.
struct StoredField {
    std::string path;
    const Node *node;
    const unsigned char *structure;
};
// Every stored field of a record: entries in use, views that apply, in the
// record's order.
std::vector<StoredField> storedFields(const Node &root, const unsigned char *record);

// The readable form of one field's value ("3 (no login)", "set"); without
// names, only the number. URL user-info is masked.
std::string fieldText(const Node &node, const unsigned char *structure, bool withNames = true);
// A field's value as JSON (passwords: null).
Json fieldJson(const Node &node, const unsigned char *structure);
// Whether two structures hold the same value of a field.
bool sameValue(const Node &node, const unsigned char *a, const unsigned char *b);
// The raw text of a Text or Password field.
std::string_view fieldBytes(const Node &node, const unsigned char *structure);

// The integer at a field of `size` bytes.
uint64_t readUnsigned(const unsigned char *at, std::size_t size);
// Writes the low `size` bytes of `value` at `at`.
void writeUnsigned(unsigned char *at, std::size_t size, uint64_t value);
const CodeName *codeOf(const Node &node, uint64_t code);
// "3 (no login), 4 (login)": the codes a field accepts.
std::string codeList(const Node &node);
// A code name as typed on a command line: blanks as "-" ("no-login").
std::string typedName(const char *name);

}  // namespace swsettingctl
