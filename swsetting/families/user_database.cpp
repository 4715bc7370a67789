#include "families/user_database.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "document/field_table.h"
#include "document/settings_file.h"
#include "secret/configuration.h"
#include "secret/secure_memory.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

// Held without sharing while it is read, and by a writer from its load
// until its save has replaced it; never read beyond 1 MiB, and parsed in
// the recovering mode that turns some damaged files into a document.
const SettingsFileKind kFile = {
    "userdb.xml",
    SettingsFamily::UserDatabase,
    kUserdbTextSize - 1,
    "password",  // the accounts' passwords
    kRecovering,
    SWSETTING_USERDB_FILE_MAX_SIZE,  // 1 MiB
    true,
};
constexpr const char *kRootName = "userDatabase";
// The severity stored when the file gives none from 2 to 7.
constexpr std::uint8_t kNoSeverity = 255;

// Where a leaf stands: the overall section and the account share the record
// codec; the event filters are read and written by the walks alone.
enum class Section { Overall, Account, EventFilters };

// One user of the record as a leaf sees it: the whole record and the entry.
template <typename Db, typename User>
struct UserView {
    Db &userdb;
    User &user;
    template <typename Part>
    auto &part() const {
        if constexpr (std::is_same_v<Part, Userdb>)
            return userdb;
        else if constexpr (std::is_same_v<Part, UserdbUser>)
            return user;
        else
            return user.eventFilters;
    }
};
using UserTarget = UserView<Userdb, UserdbUser>;
using UserSource = UserView<const Userdb, const UserdbUser>;

std::int32_t readSeverity(UserTarget &target, FieldValue text) {
    const std::uint64_t value = parseLeadingNumber(text.value_or(std::string_view())).value;
    target.user.eventFilters.severity =
        value >= 2 && value <= 7 ? static_cast<std::uint8_t>(value) : kNoSeverity;
    return 0;
}

// The count written is the count of users written.
void writeUserCount(ElementSink &out, const char *name, const UserSource &source) {
    out.append(name, contentText(decimalText(
                         std::min<std::uint64_t>(source.userdb.numOfUser, kUserdbMaxUsers))));
}
void writeNoEncryption(ElementSink &out, const char *name, const UserSource &) {
    out.append(name, contentText("FALSE"));
}
// Notified only when the flag is exactly 1.
void writeNotify(ElementSink &out, const char *name, const UserSource &source) {
    out.append(name, contentText(booleanText(source.user.eventFilters.enableNotify == 1)));
}

struct InSection {
    Section section;
};
using UserdbField = FieldRow<UserTarget, UserSource, InSection>;

// The leaves the record knows, in the order the writer puts the account's
// and the event filters' leaves.
constexpr UserdbField kFields[] = {
    {"version", readText<&Userdb::version>, writeText<&Userdb::version>, {Section::Overall}},
    {"maxUser", readNumber<&Userdb::maxUser>, writeNumber<&Userdb::maxUser>, {Section::Overall}},
    // The count comes from the "user" elements.
    {"numOfUser", nullptr, writeUserCount, {Section::Overall}},
    {"useEncryption", nullptr, writeNoEncryption, {Section::Overall}},
    {"name", readText<&UserdbUser::name>, writeText<&UserdbUser::name>, {Section::Account}},
    {"enabled",
     readFlag<&UserdbUser::enabled>,
     writeFlag<&UserdbUser::enabled>,
     {Section::Account}},
    {"fullName",
     readText<&UserdbUser::fullName>,
     writeText<&UserdbUser::fullName>,
     {Section::Account}},
    {"password",
     readText<&UserdbUser::password>,
     writeText<&UserdbUser::password>,
     {Section::Account}},
    {"email", readText<&UserdbUser::email>, writeText<&UserdbUser::email>, {Section::Account}},
    {"userGroupId",
     readNumber<&UserdbUser::userGroupId>,
     writeNumber<&UserdbUser::userGroupId>,
     {Section::Account}},
    {"enableNotify",
     readFlag<&UserdbEventFilters::enableNotify>,
     writeNotify,
     {Section::EventFilters}},
    {"severity", readSeverity, writeNumber<&UserdbEventFilters::severity>, {Section::EventFilters}},
};

// The row of `name` among the leaves of the overall section and the account
// (record leaves) or among the event filters.
const UserdbField *findField(std::string_view name, bool eventFilters) {
    const UserdbField *field = findRow(kFields, name);
    if (field == nullptr || (field->extra.section == Section::EventFilters) != eventFilters)
        return nullptr;
    return field;
}

void storeField(const UserdbField *field, std::string_view text, Userdb &userdb, std::size_t user) {
    if (field == nullptr || field->read == nullptr) return;
    UserTarget target{userdb, userdb.users[user]};
    field->read(target, text == kNullText ? std::string_view() : text);
}

// Keeps the one text a row writes, wiped when it goes (it may be a password).
class WrittenText final : public ElementSink {
public:
    ~WrittenText() { secureZero(text_.data(), text_.size()); }
    void append(const char *, const ElementText &text) override {
        secureZero(text_.data(), text_.size());
        text_ = text.text;
    }
    std::string_view text() const { return text_; }

private:
    std::string text_;
};

void fieldTextOf(const UserdbField *field, char (&text)[kUserdbTextSize], const Userdb &userdb,
                 std::size_t user) {
    WrittenText value;
    if (field != nullptr && field->write != nullptr)
        field->write(value, field->name, UserSource{userdb, userdb.users[user]});
    copyToField(text, value.text().empty() ? kNullText : value.text());
}

// Stores each leaf under `parent` that has a field among the record leaves
// (or the event filters) into entry `user`. A leaf without a field needs no
// text; texts are wiped once stored.
void readLeaves(const SettingsFile &file, xmlNode *parent, bool eventFilters, Userdb &userdb,
                std::size_t user) {
    for (xmlNode *leaf : elementChildren(parent)) {
        const UserdbField *field = findField(elementName(leaf), eventFilters);
        if (field == nullptr || field->read == nullptr) continue;
        std::optional<std::string> text = file.text(leaf);
        storeField(field, text ? std::string_view(*text) : std::string_view(), userdb, user);
        if (text) secureZero(text->data(), text->size());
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

void readUserdbDocument(const SettingsFile &file, xmlNode *root, Userdb &userdb) {
    userdb.numOfUser = 0;
    const Sections sections = sectionsOf(root);
    readLeaves(file, sections.overall, false, userdb, 0);
    // Every child of the repository is a user, whatever its name; users
    // beyond the record's entries are not read.
    for (xmlNode *user : elementChildren(sections.repository)) {
        if (userdb.numOfUser >= kUserdbMaxUsers) break;
        const std::size_t i = userdb.numOfUser;
        UserdbUser &entry = userdb.users[i];
        const Sections parts = sectionsOf(user);  // the account, then the event filters
        entry.enabled = 1;
        readLeaves(file, parts.overall, false, userdb, i);
        entry.eventFilters.enableNotify = 0;
        entry.eventFilters.severity = kNoSeverity;
        readLeaves(file, parts.repository, true, userdb, i);
        ++userdb.numOfUser;
    }
}

// Reads the opened file into the record.
std::int32_t readOpened(SettingsFile &file, Userdb &userdb) {
    if (file.open() != Opened::Document) return SWSETTING_E_PARSE;
    xmlNode *root = xmlDocGetRootElement(file.document());
    if (root == nullptr || elementName(root) != kRootName) return SWSETTING_E_ROOT;
    readUserdbDocument(file, root, userdb);
    return SWSETTING_OK;
}

xmlNode *appendSection(xmlNode *parent, const char *name) {
    return appendContentElement(parent, name, {});
}

// Appends the leaves of one section of user `user` in the table's order.
void appendLeaves(xmlNode *parent, Section section, const Userdb &userdb, std::size_t user) {
    char text[kUserdbTextSize];
    for (const UserdbField &field : kFields) {
        if (field.extra.section != section) continue;
        fieldTextOf(&field, text, userdb, user);
        appendTextElement(parent, field.name, text);
    }
    secureZero(text, sizeof text);
}

// The default file's leaves in document order; the password is the
// configured one. "ijlsgsl" is the encryption key text that the agent's own
// default file has always carried; nothing reads it.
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

std::int32_t buildDefault(XmlDocument &doc) {
    const std::optional<AdminPassword> password = configuredAdminPassword();
    if (!password) return SWSETTING_E_CONFIG;
    doc = newSettingsDocument(kRootName);
    xmlNode *root = xmlDocGetRootElement(doc.get());
    appendDefaults(appendSection(root, "overall"), kDefaultOverall, *password);
    xmlNode *user = appendSection(appendSection(root, "repository"), "user");
    appendDefaults(appendSection(user, "account"), kDefaultAccount, *password);
    appendDefaults(appendSection(user, "eventFilters"), kDefaultEventFilters, *password);
    return SWSETTING_OK;
}

std::int32_t createDefault(SettingsFile &file, std::uint8_t &created) {
    bool put = false;
    const std::int32_t status = file.createIfMissing(buildDefault, &put);
    created = put ? 1 : 0;
    return status;
}

// Writes the record into the file as it stands now; Step::Held from the
// save when another writer's file took its place first.
fs::Status writeUserdbOnce(const Userdb &userdb, std::int32_t &status) {
    SettingsFile file(kFile);
    // Held from the load until the save has replaced it: a second writer
    // meanwhile waits instead of losing this one's accounts.
    status = SWSETTING_E_PARSE;
    if (!file.located() || file.open(Hold::UntilCommit) != Opened::Document) return {};
    xmlNode *root = xmlDocGetRootElement(file.document());
    if (root == nullptr) return {};  // nothing to write into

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
    const fs::Status saved = file.commit();
    status = saved.ok() ? SWSETTING_OK : SWSETTING_E_SAVE;
    return saved;
}

}  // namespace

std::int32_t readUserdbFile(Userdb &userdb, const std::string &path) {
    SettingsFile file(kFile, path);
    return readOpened(file, userdb);
}

std::int32_t writeUserdbFile(const Userdb &userdb) {
    // A writer that lost the file to another between its load and its save
    // (on Windows, which replaces no open file) writes again into the file
    // that other writer saved, as if it had come after it, for up to the
    // wait from the moment it first lost it: the time it waited to hold the
    // file first is not taken from the time it has to put its file in place.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        std::int32_t status = SWSETTING_OK;
        const fs::Status saved = writeUserdbOnce(userdb, status);
        if (saved.step != fs::Step::Held) return status;
        const auto now = std::chrono::steady_clock::now();
        if (!deadline) deadline = now + fs::kHeldFileWait;
        if (now >= *deadline) return status;
    }
}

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

std::int32_t createUserdbFile(std::uint8_t &created) {
    SettingsFile file(kFile);
    created = 0;
    return file.located() ? createDefault(file, created) : SWSETTING_OK;
}

std::int32_t createAndReadUserdb(Userdb &userdb, std::uint8_t &created) {
    created = 0;
    SettingsFile file(kFile);
    if (!file.located()) return SWSETTING_E_PARSE;
    const std::int32_t status = createDefault(file, created);
    if (status != SWSETTING_OK) return status;
    return readOpened(file, userdb);
}

}  // namespace swsetting
