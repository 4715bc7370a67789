// set and reset: one family changed, checked before anything is written
// and read back after.
#include <algorithm>
#include <cstring>

#include "commands.h"
#include "family_edit.h"
#include "output.h"
#include "password_input.h"

namespace swsettingctl {

namespace {

struct Assignment {
    std::string path;
    bool hasValue;
    std::string value;
    std::vector<std::size_t> order;
};

}  // namespace

int setFields(const SetRequest &request) {
    const Family &family = knownFamily(request.family);
    requireWritable(family);
    if (request.assignments.empty() && request.clear.empty())
        throw RejectedValue("set: give FIELD=VALUE, a password field, or --clear FIELD");
    FamilyEdit edit(family);
    const Record record = edit.record();

    // In the record's order, so that a field that decides what else is
    // stored (SMTPAuth, recurType, spec, a count) comes before what it
    // decides, whatever the order on the command line.
    std::vector<Assignment> assignments;
    for (const std::string &text : request.assignments) {
        const std::size_t equals = text.find('=');
        Assignment a{text.substr(0, equals),
                     equals != std::string::npos,
                     equals == std::string::npos ? "" : text.substr(equals + 1),
                     {}};
        a.order = record.order(a.path);
        assignments.push_back(a);
    }
    std::stable_sort(assignments.begin(), assignments.end(),
                     [](const Assignment &x, const Assignment &y) { return x.order < y.order; });

    for (const Assignment &a : assignments) {
        const FieldRef field = record.find(a.path);
        if (a.hasValue) {
            record.set(field, a.value);
        } else if (field.node->type != NodeType::Password) {
            throw RejectedValue(a.path + ": give a value, as in " + a.path + "=VALUE");
        } else {
            Secret password;
            readPassword(request.passwordStdin, std::string(family.name) + "." + a.path, password);
            record.setPassword(field, password.view());
            edit.passwordGiven(a.path);
        }
    }
    for (const std::string &path : request.clear) {
        const FieldRef field = record.find(path, Record::Check::InUse);
        if (field.node->type != NodeType::Password)
            throw RejectedValue("--clear " + path + ": only a password is cleared this way; give " +
                                path + "= for an empty text");
        if (field.node->applies == nullptr || field.node->applies(field.structure))
            record.setPassword(field, "");
        edit.passwordCleared(path);
    }
    edit.check();
    if (request.dryRun) {
        edit.printChanges();
        return 0;
    }
    if (!edit.commit()) print("unchanged\n");
    return 0;
}

int resetFamily(const std::string &name, bool dryRun) {
    const Family &family = knownFamily(name);
    requireWritable(family);
    FamilyEdit edit(family, true);
    // Readers fill only what the file holds: the defaults go into zeros.
    std::memset(edit.buffer().bytes(), 0, family.size);
    readDefaults(family, edit.buffer());
    if (dryRun) {
        edit.printChanges();
        return 0;
    }
    if (!edit.commit(false)) print("unchanged\n");
    return 0;
}

}  // namespace swsettingctl
