// The difference between two records of a family, field by field, as the
// library stores them: what a write would change, and what reads back
// otherwise than it was written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record_field.h"

namespace swsettingctl {

struct FieldChange {
    std::string path;
    const Node *node;
    const unsigned char *before;  // the structure in the first record; null: not stored there
    const unsigned char *after;   // in the second; null: not stored there
};

// The stored fields that differ between the two records (a field stored in
// one of them only counts as different), in the record's order.
std::vector<FieldChange> changesBetween(const Record &before, const Record &after);
// The same for two structures that `root` describes (one entry of an
// array, say).
std::vector<FieldChange> changesBetween(const Node &root, const unsigned char *before,
                                        const unsigned char *after);

// "email.SMTPPort: 25 -> 2525"; texts quoted, passwords as set or not,
// user-info masked.
std::string changeLine(std::string_view family, const FieldChange &change, const Record &before);

// Why the library would not store the changed field as it is in `after`,
// or nothing: a text it would change, a code it writes as another, a rule
// of the family (an entry's key).
std::string refusalOf(const FieldChange &change, const Record &after);

}  // namespace swsettingctl
