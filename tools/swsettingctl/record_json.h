// A JSON document of a family's shape (as dump prints it) applied to its
// record: members in the record's order, counts from the arrays given,
// accounts matched by name, read-only members compared, not applied.
#pragma once

#include <string>
#include <vector>

#include "record_field.h"

namespace swsettingctl {

struct JsonApply {
    const Record &current;                    // as read
    const Record &record;                     // being changed (a copy of `current` at first)
    std::vector<std::string> passwordsGiven;  // paths whose password the document gives
    std::vector<std::string> notes;
};

// Applies `document` (one family's object); throws RejectedValue naming the
// member that cannot be applied.
void applyJson(JsonApply &apply, const Json &document);

}  // namespace swsettingctl
