// The subcommands that work on one or every family through the field
// model: show, get, set, reset, check, path, dump and load.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "family.h"

namespace swsettingctl {

// The library returned a status other than 0. Exit code 2.
struct LibraryFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sets an environment variable of this process for the library to see.
void setEnvironment(const std::string &name, const std::string &value);

// Reads the family's record into `record`, saying on standard error when
// the read created or recovered its file. Throws LibraryFailure.
void readFamily(const Family &family, RecordBuffer &record);
// Throws RejectedValue for a family that cannot be written here.
void requireWritable(const Family &family);
// Writes the record back; throws LibraryFailure, or RejectedValue for a
// family that cannot be written here.
void writeFamily(const Family &family, RecordBuffer &record);

// A note on standard error.
void note(const std::string &text);

int showFamily(const Family &family, bool json);
int getField(const Family &family, const std::string &path);
// Assignments are FIELD=VALUE; a password field is named alone and read
// from standard input (`passwordStdin`) or a prompt.
int setFields(const Family &family, const std::vector<std::string> &assignments,
              bool passwordStdin);
int resetFamily(const Family &family);
int checkAll();
int showPaths();
int dumpAll();
int loadFile(const std::string &file);

}  // namespace swsettingctl
