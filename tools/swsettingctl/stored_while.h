// When a group's fields are stored, as rules a JSON Schema can check: a
// field stored only in some states (Node::applies) is absent from a
// document whose selecting member (a codes-only field before it) has a
// value with which the field is never stored. The rules are found by
// asking each field's own predicate over the selecting members' codes, on
// several backgrounds; a predicate that reads anything else (a plain
// number, say) gives no rule, and its description says when instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record_field.h"

namespace swsettingctl {

struct StoredWhileRule {
    const Node *selector;
    std::vector<uint64_t> without;  // its values with which none of `fields` is stored
    std::vector<std::string> fields;
};

std::vector<StoredWhileRule> storedWhileRules(const Node &group);

}  // namespace swsettingctl
