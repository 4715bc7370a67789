// swsettingctl users add|remove|list: the accounts of the user database.
#include <swsetting/swsetting.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "password_input.h"
#include "subcommands.h"

namespace swsettingctl {

namespace {

struct NewUser {
    std::string name;
    std::string fullName;
    std::string email;
    unsigned group = 0;
    bool disabled = false;
    bool passwordStdin = false;
};

int findUser(const Userdb &db, const std::string &name) {
    for (int i = 0; i < db.numOfUser && i < 16; ++i)
        if (std::strncmp(db.users[i].name, name.c_str(), sizeof db.users[i].name) == 0) return i;
    return -1;
}

int listUsers() {
    RecordBuffer buffer(userFamily);
    readFamily(userFamily, buffer);
    const auto &db = *reinterpret_cast<const Userdb *>(buffer.bytes());
    std::printf("%-31s %-7s %-5s %-8s %-8s %s\n", "NAME", "ENABLED", "GROUP", "NOTIFY", "PASSWORD",
                "E-MAIL");
    for (int i = 0; i < db.numOfUser && i < 16; ++i) {
        const UserdbUser &u = db.users[i];
        std::printf("%-31.31s %-7s %-5u %-8s %-8s %.47s\n", u.name, u.enabled ? "yes" : "no",
                    u.userGroupId, u.eventFilters.enableNotify == 1 ? "yes" : "no",
                    u.password[0] ? "set" : "not set", u.email);
    }
    return 0;
}

int addUser(const NewUser &user) {
    RecordBuffer buffer(userFamily);
    readFamily(userFamily, buffer);
    auto &db = *reinterpret_cast<Userdb *>(buffer.bytes());
    if (findUser(db, user.name) >= 0)
        throw RejectedValue("users: " + user.name + " exists already");
    if (db.numOfUser >= 16) throw RejectedValue("users: the user database holds at most 16 users");
    const std::string entry = "users[" + std::to_string(db.numOfUser) + "]";
    const Record record = buffer.record();
    db.numOfUser++;
    record.set(record.find(entry + ".name"), user.name);
    record.set(record.find(entry + ".fullName"), user.fullName);
    record.set(record.find(entry + ".email"), user.email);
    record.set(record.find(entry + ".userGroupId"), std::to_string(user.group));
    record.set(record.find(entry + ".enabled"), user.disabled ? "0" : "1");
    record.set(record.find(entry + ".eventFilters.severity"), "255");
    record.setPassword(record.find(entry + ".password"),
                       readPassword(user.passwordStdin, "password for " + user.name));
    writeFamily(userFamily, buffer);
    return 0;
}

int removeUser(const std::string &name) {
    RecordBuffer buffer(userFamily);
    readFamily(userFamily, buffer);
    auto &db = *reinterpret_cast<Userdb *>(buffer.bytes());
    const int index = findUser(db, name);
    if (index < 0) throw RejectedValue("users: there is no user " + name);
    for (int i = index; i + 1 < db.numOfUser && i + 1 < 16; ++i) db.users[i] = db.users[i + 1];
    db.numOfUser--;
    std::memset(&db.users[db.numOfUser], 0, sizeof db.users[0]);
    writeFamily(userFamily, buffer);
    return 0;
}

}  // namespace

void addUsersCommand(CLI::App &app, Action &action) {
    CLI::App *users = app.add_subcommand("users", "list, add and remove user accounts");
    users->require_subcommand(1);

    users->add_subcommand("list", "list the accounts (passwords as set or not set)")
        ->callback([&action] { action = listUsers; });

    auto user = std::make_shared<NewUser>();
    CLI::App *add = users->add_subcommand(
        "add", "add an account; its password comes from standard input or a prompt");
    add->add_option("NAME", user->name, "account name (at most 31 characters)")->required();
    add->add_option("--full-name", user->fullName, "full name (at most 39 characters)");
    add->add_option("--email", user->email, "e-mail address (at most 47 characters)");
    add->add_option("--group", user->group, "user group number")->check(CLI::Range(0, 255));
    add->add_flag("--disabled", user->disabled, "add the account disabled");
    add->add_flag("--password-stdin", user->passwordStdin,
                  "read the password from the first line of standard input");
    add->callback([&action, user] { action = [user] { return addUser(*user); }; });

    auto name = std::make_shared<std::string>();
    CLI::App *remove = users->add_subcommand("remove", "remove an account");
    remove->add_option("NAME", *name, "account name")->required();
    remove->callback([&action, name] { action = [name] { return removeUser(*name); }; });
}

}  // namespace swsettingctl
