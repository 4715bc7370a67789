// The settings families as the reliability tests drive them: each family's
// writer with two records to alternate between, its reader, and a way to
// tell which of the two records the family's file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace swsetting::reliability {

struct Family {
    const char *name;      // for messages and test names
    const char *fileName;  // in the settings folder
    // Writes record `variant` (0 or 1) through the family's exported writer
    // and returns its status. The two records differ in every text the file
    // carries, and in size.
    std::int32_t (*write)(int variant);
    // Reads the family's file into a zero-filled record through the
    // family's exported reader; returns the status and the record's bytes.
    std::int32_t (*read)(std::string &record);
    // Which record the family's file holds: 0 or 1, or -1 when it holds
    // neither or does not parse. The file is parsed on its own first, so a
    // reader's recovery cannot hide a damaged file.
    int (*heldVariant)(const std::string &path);
    // Puts the family's file in place where its writer only rewrites an
    // existing file; null where the writer creates it.
    void (*prepare)();
};

// Every family that keeps a settings file.
const std::vector<Family> &families();

}  // namespace swsetting::reliability
