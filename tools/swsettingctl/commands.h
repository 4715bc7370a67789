// The subcommands that work on one or every family through the field
// model: show, get, fields, set, reset, check, path, dump, load, diff and
// edit.
#pragma once

#include <string>
#include <vector>

#include "family.h"

namespace swsettingctl {

int showFamily(const std::string &family, bool json);
int getField(const std::string &family, const std::string &path, bool json);
// Every field of the families named (all when none), with its limits.
int listFields(const std::vector<std::string> &familyNames);
int checkAll(bool json);
int showPaths(bool json);
int dumpAll();

struct SetRequest {
    std::string family;
    // FIELD=VALUE, or a password field alone (its value from standard input
    // or a prompt).
    std::vector<std::string> assignments;
    std::vector<std::string> clear;  // password fields to clear
    bool passwordStdin = false;
    bool dryRun = false;
};
int setFields(const SetRequest &request);
int resetFamily(const std::string &family, bool dryRun);

int loadFile(const std::string &file, bool dryRun);
int diffFile(const std::string &file);
int editFamily(const std::string &family);

}  // namespace swsettingctl
