// The JSON Schema (draft 2020-12) of the settings document, made from the
// families' field trees that load checks a document against: types,
// ranges, codes and their names, text lengths, array capacities, which
// members are read-only, and in words when a field is stored.
#pragma once

#include "record_field.h"

namespace swsettingctl {

Json documentSchema();

}  // namespace swsettingctl
