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
// What load would change: lines as a dry run prints them, or with `json`
// one object keyed by family (see changesJson).
int diffFile(const std::string &file, bool json);
// The JSON Schema of the document dump writes and load reads.
int printSchema();
int editFamily(const std::string &family);

}  // namespace swsettingctl
