// The difference between two records of a family as JSON, for scripts
// (diff --json): each changed field's path with its old and new values,
// passwords masked, and the entries of an array matched by key (accounts
// by name) under that key instead of their positions.
#pragma once

#include "record_field.h"

namespace swsettingctl {

// {"fields": {"SMTPPort": {"old": 25, "new": 2525}}, "entries": {"users":
// {"alice": {"state": "added", "fields": {...}}}}}: "fields" by path,
// "entries" by array and key, each entry "added", "removed" or "changed".
// null stands for a field not stored, a password for "(set)", "(not set)"
// or "(changed)". An empty object: no difference.
Json changesJson(const Record &before, const Record &after);

}  // namespace swsettingctl
