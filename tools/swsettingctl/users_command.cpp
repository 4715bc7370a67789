// swsettingctl users list|add|remove: the accounts of the user database,
// known by their names.
#include <swsetting/swsetting.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "family_edit.h"
#include "output.h"
#include "password_input.h"
#include "subcommands.h"
#include "text_rules.h"

namespace swsettingctl {

namespace {

// One request serves all three subcommands; what the command line leaves out keeps the value given
// here.
struct UserRequest {
    std::string name;
    std::string fullName;
    std::string email;
    unsigned group = 0;
    bool disabled = false;
    bool passwordStdin = false;
    bool noPassword = false;
    bool dryRun = false;
    bool json = false;
};

// Gives the index of the account, or -1. Letter case counts. The comparison ends at the field's
// size, so a stored name that fills its field needs no ending zero.
int findUser(const Userdb &db, const std::string &name) {
    for (int i = 0; i < db.numOfUser && i < 16; ++i)
        if (std::strncmp(db.users[i].name, name.c_str(), sizeof db.users[i].name) == 0) return i;
    return -1;
}

std::string severityName(uint8_t severity) {
    // In the order of the codes 2 to 7, so 4 gives names[2], "minor". A code without a name is
    // shown as its number: 9 gives "9".
    static const char *const names[] = {"info", "warning", "minor", "major", "critical", "fatal"};
    if (severity >= 2 && severity <= 7) return names[severity - 2];
    return severity == 255 ? "none" : std::to_string(severity);
}

int listUsers(bool json) {
    RecordBuffer buffer(userFamily);
    readFamily(userFamily, buffer);
    const auto &db = *reinterpret_cast<const Userdb *>(buffer.bytes());
    const auto text = [](const char *field, std::size_t size) {
        // strnlen stops at the field's end, where a text that fills the field has no ending zero.
        return std::string(field, strnlen(field, size));
    };
    std::vector<std::vector<std::string>> rows{
        {"NAME", "FULL NAME", "ENABLED", "GROUP", "NOTIFY", "SEVERITY", "PASSWORD", "E-MAIL"}};
    Json list = Json::array();
    for (int i = 0; i < db.numOfUser && i < 16; ++i) {
        const UserdbUser &u = db.users[i];
        rows.push_back({text(u.name, sizeof u.name), text(u.fullName, sizeof u.fullName),
                        u.enabled ? "yes" : "no", std::to_string(u.userGroupId),
                        u.eventFilters.enableNotify == 1 ? "yes" : "no",
                        severityName(u.eventFilters.severity), u.password[0] ? "set" : "not set",
                        text(u.email, sizeof u.email)});
        // The texts come from the row just added, by column: 7 is E-MAIL, so moving a column means
        // changing these numbers. Severity goes out as its code here but by name in the table; of
        // the password both tell only whether it is set.
        list.push_back({{"name", rows.back()[0]},
                        {"fullName", rows.back()[1]},
                        {"email", rows.back()[7]},
                        {"userGroupId", u.userGroupId},
                        {"enabled", u.enabled != 0},
                        {"enableNotify", u.eventFilters.enableNotify == 1},
                        {"severity", u.eventFilters.severity},
                        {"passwordSet", u.password[0] != 0}});
    }
    if (json) {
        // A text in the file may not be UTF-8. dump throws on that by default; with `replace` it
        // writes U+FFFD instead.
        print(list.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
        return 0;
    }
    print(table(rows));
    return 0;
}

int addUser(const UserRequest &user) {
    if (user.name.empty()) throw RejectedValue("users add: an account needs a name");
    FamilyEdit edit(userFamily);
    auto &db = *reinterpret_cast<Userdb *>(edit.buffer().bytes());
    if (findUser(db, user.name) >= 0)
        throw RejectedValue("users add: there is an account named '" + user.name +
                            "' already; nothing was written");
    // With 16 accounts the new entry would be users[16], one past the last.
    if (db.numOfUser >= 16)
        throw RejectedValue("users add: the user database holds at most 16 accounts");
    const Record record = edit.record();
    // The old count is the new entry's index, so it is read before the count is raised: with 2
    // accounts the entry is users[2] and the count becomes 3. The entry then lies within the count
    // when its fields are set.
    const std::string entry = "users[" + std::to_string(db.numOfUser) + "]";
    record.set(record.find("numOfUser"), std::to_string(db.numOfUser + 1));
    record.set(record.find(entry + ".name"), user.name);
    record.set(record.find(entry + ".fullName"), user.fullName);
    record.set(record.find(entry + ".email"), user.email);
    record.set(record.find(entry + ".userGroupId"), std::to_string(user.group));
    bool enabled = !user.disabled;
    // Tested first, so --no-password wins over --password-stdin. The account ends up disabled even
    // without --disabled.
    if (user.noPassword) {
        if (enabled) note("users add: " + user.name + " has no password: added disabled");
        enabled = false;
    } else if (user.dryRun) {
        // A dry run asks for nothing; it shows the password as it would be.
        record.setPassword(record.find(entry + ".password"), "-");
    } else {
        // Asked for only after the name and the count have passed, so nobody types a password for
        // an add that these refuse. The Secret lives to the end of this block.
        Secret password;
        readPassword(user.passwordStdin, "the new account " + user.name, password);
        record.setPassword(record.find(entry + ".password"), password.view());
    }
    record.set(record.find(entry + ".enabled"), enabled ? "1" : "0");
    // Done ahead of the dry-run branch, so a dry run is checked as well.
    edit.check();
    if (user.dryRun) {
        edit.printChanges();
        return 0;
    }
    edit.commit();
    return 0;
}

int removeUser(const UserRequest &user) {
    FamilyEdit edit(userFamily);
    auto &db = *reinterpret_cast<Userdb *>(edit.buffer().bytes());
    const int index = findUser(db, user.name);
    if (index < 0)
        throw RejectedValue("users remove: there is no account named '" + user.name + "'");
    // Closes the gap and keeps the order: with 4 accounts and index 1, users[2] moves to 1 and
    // users[3] to 2. The last account is then there twice.
    for (int i = index; i + 1 < db.numOfUser && i + 1 < 16; ++i) db.users[i] = db.users[i + 1];
    db.numOfUser--;
    // Clears the slot the count no longer covers; otherwise the last account, with its password,
    // would stay there in the record.
    std::memset(&db.users[db.numOfUser], 0, sizeof db.users[0]);
    edit.check();
    if (user.dryRun) {
        edit.printChanges();
        return 0;
    }
    edit.commit();
    return 0;
}

}  // namespace

void addUsersCommand(CLI::App &app, Action &action) {
    CLI::App *users = app.add_subcommand("users", "list, add and remove user accounts");
    users->require_subcommand(1);
    // The options write into the request during parsing, and the action reads it later. Shared
    // ownership keeps it alive for both after this function has returned.
    auto request = std::make_shared<UserRequest>();

    CLI::App *list =
        users->add_subcommand("list", "list the accounts (passwords as set or not set)");
    list->add_flag("--json", request->json, "print JSON for scripts");
    // The callback only sets the action; the listing runs when the action is called. `action` is
    // held by reference and must outlive the parse.
    list->callback([&action, request] { action = [request] { return listUsers(request->json); }; });

    CLI::App *add = users->add_subcommand(
        "add", "add an account; its password comes from standard input or a prompt (twice)");
    add->add_option("NAME", request->name, "account name (at most 31 bytes)")->required();
    add->add_option("--full-name", request->fullName, "full name (at most 39 bytes)");
    add->add_option("--email", request->email, "e-mail address (at most 47 bytes)");
    // The group is stored in one byte.
    add->add_option("--group", request->group, "user group number")->check(CLI::Range(0, 255));
    add->add_flag("--disabled", request->disabled, "add the account disabled");
    add->add_flag("--password-stdin", request->passwordStdin,
                  "read the password from the first line of standard input");
    add->add_flag("--no-password", request->noPassword,
                  "add the account without a password (it is added disabled)");
    add->add_flag("--dry-run", request->dryRun, "print the change; write nothing");
    add->callback([&action, request] { action = [request] { return addUser(*request); }; });

    CLI::App *remove = users->add_subcommand("remove", "remove an account");
    remove->add_option("NAME", request->name, "account name")->required();
    remove->add_flag("--dry-run", request->dryRun, "print the change; write nothing");
    remove->callback([&action, request] { action = [request] { return removeUser(*request); }; });
}

}  // namespace swsettingctl
