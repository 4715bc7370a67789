// swsettingctl registry: daemon subkeys and their values in the registry
// store that stands in for the Windows registry on this system (on Windows
// administrators use the system's own tools).
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "family_edit.h"
#include "locations.h"
#include "registry_api.h"
#include "subcommands.h"

namespace swsettingctl {

namespace {

// Parent of the daemon subkeys. It also holds values of its own, which set-key writes.
const char *const kSwmgtPath = "SOFTWARE\\Vantrel Technology Inc.\\Swmgt";

// One row of a table of accepted values. For REG_DWORD rows longest is 0 and is not consulted, as
// the number's range is the limit.
struct ValueKind {
    const char *name;
    DWORD type;
    std::size_t longest;  // REG_SZ: the longest text the library takes
};

// Drives the parsing, the help text and the error messages of add and set, so a new row is enough
// to accept another value. Lengths leave out the terminating NUL: a Name of 31 bytes passes and is
// written as 32.
const std::vector<ValueKind> kDaemonValues{
    {"Name", REG_SZ, 31},         {"ServiceName", REG_SZ, 22},   {"DaemonCmd", REG_SZ, 31},
    {"DaemonParam", REG_SZ, 127}, {"DaemonPath", REG_SZ, 255},   {"Enabled", REG_DWORD, 0},
    {"Internal", REG_DWORD, 0},   {"StartupType", REG_DWORD, 0}, {"DisplayOrder", REG_DWORD, 0},
};

const std::vector<ValueKind> kKeyValues{
    {"PollingInterval", REG_DWORD, 0},
    {"HeartBeatInterval", REG_DWORD, 0},
    {"SockPort", REG_DWORD, 0},
    {"Version", REG_SZ, 7},
};

// kind points into one of the constant tables above, so it stays valid. text keeps the value as
// typed for both types; number counts only for REG_DWORD.
struct Assignment {
    const ValueKind *kind;
    std::string text;
    DWORD number = 0;
};

// Registry value names ignore case, so "enabled" finds "Enabled". Comparing the lengths first
// keeps a[i] within its text, and the casts are needed because tolower is undefined for negative
// char values.
bool sameName(const char *a, const std::string &b) {
    if (std::strlen(a) != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string names(const std::vector<ValueKind> &kinds) {
    std::string list;
    for (const ValueKind &kind : kinds) list += (list.empty() ? "" : ", ") + std::string(kind.name);
    return list;
}

// Every NAME=VALUE checked before anything is written.
std::vector<Assignment> parse(const std::vector<ValueKind> &kinds,
                              const std::vector<std::string> &assignments) {
    std::vector<Assignment> parsed;
    for (const std::string &assignment : assignments) {
        // Splits at the first equals sign, so a value may contain more of them:
        // "DaemonParam=--port=80" gives the value "--port=80". "Name=" gives an empty text, which
        // a REG_SZ value accepts.
        const std::size_t equals = assignment.find('=');
        if (equals == std::string::npos)
            throw RejectedValue("'" + assignment + "': give NAME=VALUE");
        const std::string name = assignment.substr(0, equals);
        const std::string value = assignment.substr(equals + 1);
        const ValueKind *kind = nullptr;
        for (const ValueKind &k : kinds)
            if (sameName(k.name, name)) kind = &k;
        if (kind == nullptr)
            throw RejectedValue("unknown registry value '" + name + "' (one of " + names(kinds) +
                                ")");
        Assignment a{kind, value};
        if (kind->type == REG_DWORD) {
            // Takes plain decimal digits only. "12abc" and "0x10" stop before the end, "-1" does
            // not parse, and 4294967296 is out of range, so each of them is refused.
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), a.number);
            if (value.empty() || error != std::errc() || end != value.data() + value.size())
                throw RejectedValue(std::string(kind->name) + ": '" + value +
                                    "' is not a number from 0 to 4294967295");
        } else if (value.size() > kind->longest) {
            // The limit is in bytes, not characters, so a UTF-8 letter of two bytes counts twice.
            throw RejectedValue(std::string(kind->name) + ": " + std::to_string(value.size()) +
                                " bytes is longer than the library takes (at most " +
                                std::to_string(kind->longest) + " bytes)");
        }
        // A name given twice is kept twice. setValues writes in this order, so the later value
        // stands.
        parsed.push_back(a);
    }
    return parsed;
}

// For errors of the registry calls, thrown as Failure, whereas bad input is a RejectedValue. The
// message names the store in use, since the environment can select another one.
[[noreturn]] void fail(LONG error, const std::string &what) {
    std::string reason = "error " + std::to_string(error);
    if (error == ERROR_FILE_NOT_FOUND) reason = "it does not exist";
    if (error == ERROR_ACCESS_DENIED) reason = "access denied";
    if (error == ERROR_BADDB) reason = "the store is damaged or no registry store";
    throw Failure("registry: cannot " + what + " in " + registryStore().shown() + " (" + reason +
                  ")");
}

// A backslash separates key levels, so "a\b" would reach a key below another subkey, and an empty
// name would mean the parent key itself. Every command that takes a subkey passes through this
// check.
std::string subkeyPath(const std::string &subkey) {
    if (subkey.empty() || subkey.find('\\') != std::string::npos || subkey.size() > 31)
        throw RejectedValue("'" + subkey +
                            "' is no daemon subkey name (1 to 31 characters, no backslash)");
    return std::string(kSwmgtPath) + "\\" + subkey;
}

// Stops at the first value that cannot be written; those before it stay written.
void setValues(HKEY key, const std::vector<Assignment> &values) {
    for (const Assignment &a : values) {
        const bool number = a.kind->type == REG_DWORD;
        const BYTE *data = number ? reinterpret_cast<const BYTE *>(&a.number)
                                  : reinterpret_cast<const BYTE *>(a.text.c_str());
        // A REG_SZ size includes the terminating NUL, so "abc" is written as 4 bytes.
        const DWORD size = number ? sizeof a.number : static_cast<DWORD>(a.text.size() + 1);
        const LONG error = RegSetValueExA(key, a.kind->name, 0, a.kind->type, data, size);
        if (error != ERROR_SUCCESS) fail(error, std::string("set ") + a.kind->name);
    }
}

// Gives the audit the names in the table's spelling, whatever case the user typed, and leaves the
// values out.
std::vector<std::string> valueNames(const std::vector<Assignment> &values) {
    std::vector<std::string> names;
    for (const Assignment &a : values) names.push_back(a.kind->name);
    return names;
}

bool subkeyExists(const std::string &subkey) {
    RegistryKey key;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkeyPath(subkey).c_str(), 0,
                         KEY_READ | KEY_WOW64_32KEY, key.out()) == ERROR_SUCCESS;
}

// Opens (`create`: creates) the key at `path` for setting values.
void openAndSet(const std::string &path, bool create, const std::vector<Assignment> &values) {
    RegistryKey key;
    // The 32-bit view has to be asked for in every open and create here. On 64-bit Windows a call
    // without the flag could address a different key of the same path.
    const REGSAM access = KEY_SET_VALUE | KEY_WOW64_32KEY;
    // RegCreateKeyExA opens a key that is already there and keeps its values, and it creates
    // missing parents. So set-key can be repeated, and add works before the parent key exists.
    const LONG error = create
                           ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             access, nullptr, key.out(), nullptr)
                           : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.out());
    if (error != ERROR_SUCCESS) fail(error, (create ? "create " : "open ") + path);
    setValues(key.get(), values);
}

int removeSubkey(const std::string &subkey) {
    // Called only for its checks; the path is not used. They must come first because the bare name
    // goes to RegDeleteTreeA below, which removes whatever it names with everything under it.
    subkeyPath(subkey);
    RegistryKey swmgt;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSwmgtPath, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                               swmgt.out());
    if (error != ERROR_SUCCESS) fail(error, std::string("open ") + kSwmgtPath);
    error = RegDeleteTreeA(swmgt.get(), subkey.c_str());
    if (error != ERROR_SUCCESS) fail(error, "remove " + subkey);
    // Reached only once the deletion has succeeded, as fail does not return.
    auditChange(daemonFamily, {subkey}, "registry subkey removed");
    return 0;
}

// add: a new subkey, or with --replace one whose old values all go.
int addSubkey(const std::string &subkey, const std::vector<Assignment> &values, bool replace) {
    if (subkeyExists(subkey)) {
        if (!replace)
            throw RejectedValue("registry add: the subkey '" + subkey +
                                "' exists already: give --replace to replace it with these "
                                "values alone, or use registry set to change some");
        // Creating over the existing key would keep the old values that are not named now, so it
        // is removed first. A replacement therefore leaves two audit entries, the removal and the
        // addition.
        removeSubkey(subkey);
    }
    openAndSet(subkeyPath(subkey), true, values);
    auditChange(daemonFamily, valueNames(values), "registry subkey " + subkey + " added");
    return 0;
}

// One object serves all the subcommands, which is possible because exactly one of them runs per
// call.
struct Request {
    std::string subkey;
    std::vector<std::string> assignments;
    bool replace = false;
};

}  // namespace

// An empty variable counts as unset. The origin is judged by the path alone, so a variable that
// spells out the default path is reported as "default" too.
Location registryStore() {
    const char *configured = std::getenv("SWSETTING_REGISTRY");
    const std::string path =
        configured != nullptr && *configured != '\0' ? configured : REGISTRY_DEFAULT_DATABASE;
    return {path,
            path == REGISTRY_DEFAULT_DATABASE ? "default" : "environment (SWSETTING_REGISTRY)",
            "the registry store " + path};
}

void addRegistryCommand(CLI::App &app, Action &action) {
    CLI::App *registry = app.add_subcommand(
        "registry", "daemon subkeys and values in the registry store (32-bit view)");
    registry->require_subcommand(1);
    // The options write into this object when the command line is parsed, after this function has
    // returned. The callbacks' copies of the pointer keep it alive until then.
    auto request = std::make_shared<Request>();

    // add creates the subkey, set wants it there.
    for (const bool create : {true, false}) {
        CLI::App *command = registry->add_subcommand(
            create ? "add" : "set",
            (create ? "create a daemon subkey (and the Swmgt key) with values: "
                    : "set values of an existing daemon subkey: ") +
                names(kDaemonValues));
        command->add_option("SUBKEY", request->subkey, "the daemon's subkey name")->required();
        // add may create a subkey without values, while set needs at least one.
        command->add_option("VALUES", request->assignments, "NAME=VALUE ...")->required(!create);
        if (create)
            command->add_flag("--replace", request->replace,
                              "replace an existing subkey (its other values go)");
        // Parsing only stores the work in action, and the caller runs it later. action is held by
        // reference and must outlive the parsing; request and create are copied.
        command->callback([&action, request, create] {
            action = [request, create] {
                // Parsed before anything is touched, so with --replace a bad value is refused
                // while the old subkey is still there.
                const std::vector<Assignment> values = parse(kDaemonValues, request->assignments);
                if (create) return addSubkey(request->subkey, values, request->replace);
                // With create false, a missing subkey is an error and is not created.
                openAndSet(subkeyPath(request->subkey), false, values);
                auditChange(daemonFamily, valueNames(values),
                            "registry subkey " + request->subkey + " changed");
                return 0;
            };
        });
    }

    CLI::App *setKey = registry->add_subcommand(
        "set-key", "set the Swmgt key's own values (creating it): " + names(kKeyValues));
    setKey->add_option("VALUES", request->assignments, "NAME=VALUE ...")->required();
    setKey->callback([&action, request] {
        action = [request] {
            // Uses the key's own table, so a daemon value such as "Enabled=1" is refused here.
            const std::vector<Assignment> values = parse(kKeyValues, request->assignments);
            openAndSet(kSwmgtPath, true, values);
            auditChange(daemonFamily, valueNames(values), "registry key values changed");
            return 0;
        };
    });

    CLI::App *remove = registry->add_subcommand("remove", "remove a daemon subkey and its values");
    remove->add_option("SUBKEY", request->subkey, "the daemon's subkey name")->required();
    remove->callback(
        [&action, request] { action = [request] { return removeSubkey(request->subkey); }; });
}

}  // namespace swsettingctl
