// Standard output, checked: a write that fails (a full disk, a closed
// pipe) is remembered with the system's reason and ends the command with
// exit code 2.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace swsettingctl {

void print(std::string_view text);
// The value as indented JSON and a newline (bytes that are not UTF-8
// replaced).
void printJson(const nlohmann::ordered_json &value);
// Flushes standard output, remembering a failure.
void flushOutput();
// Empty when every write succeeded, else the system's reason for the first
// that failed.
std::string outputError();

// A note on standard error ("swsettingctl: note: ...").
void note(const std::string &text);

}  // namespace swsettingctl
