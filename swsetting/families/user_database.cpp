#include "families/user_database.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "document/document_save.h"
#include "document/settings_path.h"
#include "document/xml_document.h"
#include "document/xml_file_io.h"
#include "os/file_system.h"
#include "secret/configuration.h"
#include "secret/secure_memory.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

constexpr const char *kFileName = "userdb.xml";
constexpr const char *kRootName = "userDatabase";
// The file holds passwords: a new one is for its owner alone.
constexpr fs::NewFileAccess kAccess = fs::NewFileAccess::OwnerOnly;
// The severity stored when the file gives none from 2 to 7.
constexpr std::uint8_t kNoSeverity = 255;

std::optional<std::string> userdbPath() {
    return buildSettingPath(SettingsFamily::UserDatabase, kFileName);
}

// Where a leaf stands: the overall section and the account share the record
// codec; the event filters are read and written by the walks alone.
enum class Section { Overall, Account, EventFilters };

// The leaves the record knows, in the order the writer puts the account's
// and the event filters' leaves, with how each is read into the record
// (none: not read) and written from it.
struct UserdbField {
    const char *name;
    Section section;
    void (*read)(Userdb &, UserdbUser &, std::string_view);
    std::string (*write)(const Userdb &, const UserdbUser &);
};

std::uint8_t severityFromText(std::string_view text) {
    const std::uint64_t value = parseLeadingNumber(text).value;
    return value >= 2 && value <= 7 ? static_cast<std::uint8_t>(value) : kNoSeverity;
}

constexpr UserdbField kFields[] = {
    {"version", Section::Overall,
     [](Userdb &db, UserdbUser &, std::string_view t) { copyToField(db.version, t); },
     [](const Userdb &db, const UserdbUser &) { return std::string(fieldText(db.version)); }},
    {"maxUser", Section::Overall,
     [](Userdb &db, UserdbUser &, std::string_view t) {
         db.maxUser = numberFromText<std::uint8_t>(t);
     },
     [](const Userdb &db, const UserdbUser &) { return decimalText(db.maxUser); }},
    // The count comes from the "user" elements; the writer writes as many
    // as it writes.
    {"numOfUser", Section::Overall, nullptr,
     [](const Userdb &db, const UserdbUser &) {
         return decimalText(std::min<std::uint64_t>(db.numOfUser, kUserdbMaxUsers));
     }},
    {"useEncryption", Section::Overall, nullptr,
     [](const Userdb &, const UserdbUser &) { return std::string("FALSE"); }},
    {"name", Section::Account,
     [](Userdb &, UserdbUser &u, std::string_view t) { copyToField(u.name, t); },
     [](const Userdb &, const UserdbUser &u) { return std::string(fieldText(u.name)); }},
    {"enabled", Section::Account,
     [](Userdb &, UserdbUser &u, std::string_view t) { u.enabled = isTrueText(t) ? 1 : 0; },
     [](const Userdb &, const UserdbUser &u) { return std::string(booleanText(u.enabled != 0)); }},
    {"fullName", Section::Account,
     [](Userdb &, UserdbUser &u, std::string_view t) { copyToField(u.fullName, t); },
     [](const Userdb &, const UserdbUser &u) { return std::string(fieldText(u.fullName)); }},
    {"password", Section::Account,
     [](Userdb &, UserdbUser &u, std::string_view t) { copyToField(u.password, t); },
     [](const Userdb &, const UserdbUser &u) { return std::string(fieldText(u.password)); }},
    {"email", Section::Account,
     [](Userdb &, UserdbUser &u, std::string_view t) { copyToField(u.email, t); },
     [](const Userdb &, const UserdbUser &u) { return std::string(fieldText(u.email)); }},
    {"userGroupId", Section::Account,
     [](Userdb &, UserdbUser &u, std::string_view t) {
         u.userGroupId = numberFromText<std::uint8_t>(t);
     },
     [](const Userdb &, const UserdbUser &u) { return decimalText(u.userGroupId); }},
    {"enableNotify", Section::EventFilters,
     [](Userdb &, UserdbUser &u, std::string_view t) {
         u.eventFilters.enableNotify = isTrueText(t) ? 1 : 0;
     },
     [](const Userdb &, const UserdbUser &u) {
         return std::string(booleanText(u.eventFilters.enableNotify == 1));
     }},
    {"severity", Section::EventFilters,
     [](Userdb &, UserdbUser &u, std::string_view t) {
         u.eventFilters.severity = severityFromText(t);
     },
     [](const Userdb &, const UserdbUser &u) { return decimalText(u.eventFilters.severity); }},
};

// The row of `name` among the leaves of the overall section and the account
// (record leaves) or among the event filters.
const UserdbField *findField(std::string_view name, bool eventFilters) {
    for (const UserdbField &field : kFields) {
        if ((field.section == Section::EventFilters) != eventFilters) continue;
        if (name == field.name) return &field;
    }
    return nullptr;
}

void storeField(const UserdbField *field, std::string_view text, Userdb &userdb, std::size_t user) {
    if (field == nullptr || field->read == nullptr) return;
    field->read(userdb, userdb.users[user], text == kNullText ? std::string_view() : text);
}

void fieldTextOf(const UserdbField *field, char (&text)[kUserdbTextSize], const Userdb &userdb,
                 std::size_t user) {
    std::string value = field ? field->write(userdb, userdb.users[user]) : std::string();
    copyToField(text, value.empty() ? kNullText : std::string_view(value));
    secureZero(value.data(), value.size());
}

// Stores each leaf under `parent` that has a field among the record leaves
// (or the event filters) into entry `user`. A leaf without a field needs no
// text; texts, and the password in the document, are wiped once stored.
void readLeaves(xmlNode *parent, bool eventFilters, Userdb &userdb, std::size_t user) {
    for (xmlNode *leaf : elementChildren(parent)) {
        const UserdbField *field = findField(elementName(leaf), eventFilters);
        if (field == nullptr || field->read == nullptr) continue;
        std::optional<std::string> text = elementText(leaf, kUserdbTextSize - 1);
        storeField(field, text ? std::string_view(*text) : std::string_view(), userdb, user);
        if (text) secureZero(text->data(), text->size());
        if (elementName(leaf) == "password") wipeElementText(leaf);
    }
}

// The overall section and the repository, found by position.
struct Sections {
    xmlNode *overall = nullptr;
    xmlNode *repository = nullptr;
};
Sections sectionsOf(xmlNode *parent) {
    Sections sections;
    sections.overall = parent ? xmlFirstElementChild(parent) : nullptr;
    sections.repository = sections.overall ? xmlNextElementSibling(sections.overall) : nullptr;
    return sections;
}

void readUserdbDocument(xmlNode *root, Userdb &userdb) {
    userdb.numOfUser = 0;
    const Sections sections = sectionsOf(root);
    readLeaves(sections.overall, false, userdb, 0);
    // Every child of the repository is a user, whatever its name; users
    // beyond the record's entries are not read.
    for (xmlNode *user : elementChildren(sections.repository)) {
        if (userdb.numOfUser >= kUserdbMaxUsers) break;
        const std::size_t i = userdb.numOfUser;
        UserdbUser &entry = userdb.users[i];
        const Sections parts = sectionsOf(user);  // the account, then the event filters
        entry.enabled = 1;
        readLeaves(parts.overall, false, userdb, i);
        entry.eventFilters.enableNotify = 0;
        entry.eventFilters.severity = kNoSeverity;
        readLeaves(parts.repository, true, userdb, i);
        ++userdb.numOfUser;
    }
}

}  // namespace

std::int32_t readUserdbFile(Userdb &userdb, const std::string &path) {
    const XmlDocument doc = loadXmlDocument(path);
    if (!doc) return SWSETTING_E_PARSE;
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || elementName(root) != kRootName) return SWSETTING_E_ROOT;
    readUserdbDocument(root, userdb);
    return SWSETTING_OK;
}

namespace {

xmlNode *appendSection(xmlNode *parent, const char *name) {
    return appendContentElement(parent, name, {});
}

// Appends the leaves of one section of user `user` in the table's order.
void appendLeaves(xmlNode *parent, Section section, const Userdb &userdb, std::size_t user) {
    char text[kUserdbTextSize];
    for (const UserdbField &field : kFields) {
        if (field.section != section) continue;
        fieldTextOf(&field, text, userdb, user);
        appendTextElement(parent, field.name, text);
    }
    secureZero(text, sizeof text);
}

}  // namespace

std::int32_t writeUserdbFile(const Userdb &userdb) {
    const std::optional<std::string> path = userdbPath();
    if (!path) return SWSETTING_E_PARSE;
    // Held from the load until the save has replaced it: a second writer
    // meanwhile fails to load instead of losing this one's accounts.
    fs::ExclusiveFile held;
    if (!fs::ExclusiveFile::open(*path, held).ok()) return SWSETTING_E_PARSE;
    const XmlDocument doc = loadXmlDocument(held);
    if (!doc) return SWSETTING_E_PARSE;
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) return SWSETTING_E_PARSE;  // nothing to write into

    const Sections sections = sectionsOf(root);
    char text[kUserdbTextSize];
    for (xmlNode *leaf : elementChildren(sections.overall)) {
        writeUserdbField(elementName(leaf), text, userdb, 0);
        setElementText(leaf, text);
    }
    if (sections.repository != nullptr) {
        xmlUnlinkNode(sections.repository);
        xmlFreeNode(sections.repository);
    }
    xmlNode *repository = appendSection(root, "repository");
    const std::size_t users = std::min<std::size_t>(userdb.numOfUser, kUserdbMaxUsers);
    for (std::size_t i = 0; i < users; ++i) {
        xmlNode *user = appendSection(repository, "user");
        appendLeaves(appendSection(user, "account"), Section::Account, userdb, i);
        appendLeaves(appendSection(user, "eventFilters"), Section::EventFilters, userdb, i);
    }
    if (!saveXmlDocument(held, doc.get(), kAccess)) return SWSETTING_E_SAVE;
    return SWSETTING_OK;
}

namespace {

// The default file's leaves in document order; the password is the
// configured one.
struct DefaultLeaf {
    const char *name;
    const char *text;
};
constexpr DefaultLeaf kDefaultOverall[] = {
    {"version", "1.0"},      {"useEncryption", "true"}, {"encryptionKey", "ijlsgsl"},
    {"lastUpdateTime", "0"}, {"maxUser", "16"},         {"numOfUser", "1"},
};
constexpr DefaultLeaf kDefaultAccount[] = {
    {"enabled", "true"},
    {"name", "administrator"},
    {"fullName", "Super user"},
    {"password", nullptr},
    {"email", "administrator@localhost"},
    {"userGroupId", "4"},
};
constexpr DefaultLeaf kDefaultEventFilters[] = {{"enableNotify", "false"}, {"severity", "255"}};

template <std::size_t N>
void appendDefaults(xmlNode *parent, const DefaultLeaf (&leaves)[N],
                    const AdminPassword &password) {
    for (const DefaultLeaf &leaf : leaves) {
        if (leaf.text != nullptr) {
            appendContentElement(parent, leaf.name, leaf.text);
        } else {
            appendTextElement(parent, leaf.name, password.text);
        }
    }
}

}  // namespace

void readUserdbField(std::string_view name, std::string_view text, Userdb &userdb,
                     std::size_t user) {
    if (user >= kUserdbMaxUsers) return;
    storeField(findField(name, false), text, userdb, user);
}

void writeUserdbField(std::string_view name, char (&text)[kUserdbTextSize], const Userdb &userdb,
                      std::size_t user) {
    fieldTextOf(user < kUserdbMaxUsers ? findField(name, false) : nullptr, text, userdb,
                user < kUserdbMaxUsers ? user : 0);
}

std::int32_t createUserdbFile(const std::string &path, std::uint8_t &created) {
    created = 0;
    // Only a missing file gets the default: one that exists but cannot be
    // read now is left alone, and the read that follows reports it.
    if (!fs::fileIsMissing(path)) return SWSETTING_OK;
    const std::optional<AdminPassword> password = configuredAdminPassword();
    if (!password) return SWSETTING_E_CONFIG;

    XmlDocument doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    appendDefaults(appendSection(root, "overall"), kDefaultOverall, *password);
    xmlNode *user = appendSection(appendSection(root, "repository"), "user");
    xmlNode *account = appendSection(user, "account");
    appendDefaults(account, kDefaultAccount, *password);
    appendDefaults(appendSection(user, "eventFilters"), kDefaultEventFilters, *password);
    // Never over a file that another call saved meanwhile.
    created = saveDefaultSettingsDocument(doc.get(), path, kAccess) ? 1 : 0;
    for (xmlNode *leaf : elementChildren(account))
        if (elementName(leaf) == "password") wipeElementText(leaf);
    return SWSETTING_OK;
}

std::int32_t createAndReadUserdb(Userdb &userdb, std::uint8_t &created) {
    created = 0;
    const std::optional<std::string> path = userdbPath();
    if (!path) return SWSETTING_E_PARSE;
    const std::int32_t status = createUserdbFile(*path, created);
    if (status != SWSETTING_OK) return status;
    return readUserdbFile(userdb, *path);
}

}  // namespace swsetting
