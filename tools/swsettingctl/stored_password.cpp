/*
 * Finds out whether a password in the e-mail or event log settings fails to decrypt with the
 * configured key. It takes the password as the library read it, lets the library write it again
 * into a scratch folder, and compares the new cipher text with the one in the real file. The same
 * small XML readers fetch both texts, so both are judged by the same rules. The comparison relies
 * on the library producing the same text each time for the same password and key.
 */
#include "stored_password.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <swsetting/swsetting.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>

#include "family_io.h"
#include "library_output.h"
#include "locations.h"
#include "platform.h"

namespace swsettingctl {

const char *const kUndecryptable = "the stored password does not decrypt with the configured key";

namespace {

// Lets unique_ptr release the tree through libxml2, so that early returns free it too.
struct DocumentFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocumentFree>;

// The file as a document: no network, no DTD, no entity expansion.
Document parse(const std::filesystem::path &path) {
    std::error_code error;
    // The size is taken before error is looked at, as the call is what sets it. A file of exactly
    // 16777216 bytes is still parsed; a larger one, or one whose size cannot be read, gives no
    // document.
    if (std::filesystem::file_size(path, error) > (16u << 20) || error) return nullptr;
    return Document(xmlReadFile(path.string().c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

bool named(const xmlNode *node, const char *name, bool anyCase) {
    const char *own = reinterpret_cast<const char *>(node->name);
    if (!anyCase) return std::strcmp(own, name) == 0;
    // The lengths are compared first because std::equal is given no end for the second text and
    // would otherwise read past it.
    return std::strlen(own) == std::strlen(name) &&
           std::equal(name, name + std::strlen(name), own, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// An element's own character data (entity references left out: a stored
// password is plain hexadecimal or plain text).
std::string textOf(const xmlNode *element) {
    // The data may be split over several nodes, for example by a comment: AB, a comment and CD
    // give ABCD. Text inside child elements is not collected.
    std::string text;
    for (const xmlNode *child = element->children; child; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
            child->content)
            text += reinterpret_cast<const char *>(child->content);
    return text;
}

// A null parent gives an empty list, so callers can pass the root of a document that has none.
std::vector<const xmlNode *> elements(const xmlNode *parent) {
    std::vector<const xmlNode *> list;
    for (const xmlNode *child = parent ? parent->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) list.push_back(child);
    return list;
}

// 32 hexadecimal digits are 16 bytes, so only whole blocks of that size pass: 64 digits do, 40 do
// not, and an empty text is no cipher.
bool cipherForm(const std::string &text) {
    return !text.empty() && text.size() % 32 == 0 &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The stored text of the e-mail password, when the file holds it
// encrypted (as the reader decides: by the PwdEncryptMethod before it).
std::string storedMailCipher(const std::filesystem::path &file) {
    const Document doc = parse(file);
    if (!doc) return "";
    unsigned method = 0;
    std::string cipher;
    for (const xmlNode *element : elements(xmlDocGetRootElement(doc.get()))) {
        if (named(element, "PwdEncryptMethod", false)) {
            // Only the low byte counts, so 257 is taken as 1; text that is not a number gives 0.
            method =
                static_cast<unsigned>(std::strtoul(textOf(element).c_str(), nullptr, 10)) & 0xFF;
        } else if (named(element, "password", false)) {
            const std::string text = textOf(element);
            // Each password element replaces the result of the one before, so the last decides,
            // and one in clear resets it to empty.
            cipher = method == 1 && cipherForm(text) ? text : "";
        }
    }
    return cipher;
}

// The stored text of the forwarding password, when it has the cipher's form.
std::string storedForwardCipher(const std::filesystem::path &file) {
    const Document doc = parse(file);
    if (!doc) return "";
    std::string cipher;
    // No method element is consulted here; the form of the text alone decides. Names match in any
    // case, and the last password found wins.
    for (const xmlNode *block : elements(xmlDocGetRootElement(doc.get())))
        if (named(block, "httpForward", true))
            for (const xmlNode *element : elements(block))
                if (named(element, "password", true)) {
                    const std::string text = textOf(element);
                    cipher = cipherForm(text) ? text : "";
                }
    return cipher;
}

// What the library stores for `password` under the configured key.
std::string encrypted(const Family &family, const char *password, std::size_t size) {
    // Must exist before the library writes, so that the write goes to its folder and not to the
    // real settings, and must last until the file has been read back. The return value is worked
    // out before it is destroyed.
    ScratchSettings scratch;
    if (&family == &emailFamily) {
        auto mail = std::make_unique<EmailSetting>();
        std::memset(mail.get(), 0, sizeof *mail);
        // Authentication is switched on because the password matters only then;
        // undecryptablePasswords leaves early when it is off.
        mail->SMTPAuth = SWSETTING_SMTP_AUTH_LOGIN;
        std::memcpy(mail->password, password, std::min(size, sizeof mail->password));
        const int32_t status = callLibrary([&] { return writeEmailSetting(mail.get()); });
        // The copy of the password is wiped before the status is looked at, so a write that
        // reports an error passes through here as well.
        platform::wipe(mail.get(), sizeof *mail);
        return status == SWSETTING_OK
                   ? storedMailCipher(std::filesystem::path(scratch.folder()) / "emailsetting.xml")
                   : "";
    }
    auto log = std::make_unique<EvtlogSetting>();
    std::memset(log.get(), 0, sizeof *log);
    log->httpForward.useAuth = 1;
    std::memcpy(log->httpForward.password, password,
                std::min(size, sizeof log->httpForward.password));
    const int32_t status = callLibrary([&] { return writeEvtlogSetting(log.get()); });
    platform::wipe(log.get(), sizeof *log);
    return status == SWSETTING_OK
               ? storedForwardCipher(std::filesystem::path(scratch.folder()) / "evtlogsetting.xml")
               : "";
}

}  // namespace

// Expects a buffer that readFamily has filled. Families other than e-mail and event log leave
// stored empty and so give an empty list. The path returned is the field's path in the layout,
// which listing needs to find its line.
std::vector<std::string> undecryptablePasswords(const Family &family, const RecordBuffer &buffer) {
    const char *password = nullptr;
    std::size_t size = 0;
    std::string path, stored;
    if (&family == &emailFamily) {
        const auto &mail = *reinterpret_cast<const EmailSetting *>(buffer.bytes());
        if (mail.SMTPAuth == SWSETTING_SMTP_AUTH_NONE) return {};
        password = mail.password, size = sizeof mail.password, path = "password";
        // With no password in the record the file is not parsed, and stored stays empty.
        if (*password != 0) stored = storedMailCipher(settingsFile(family.file));
    } else if (&family == &evtlogFamily) {
        const auto &forward = reinterpret_cast<const EvtlogSetting *>(buffer.bytes())->httpForward;
        if (forward.useAuth == 0) return {};
        password = forward.password, size = sizeof forward.password, path = "httpForward.password";
        if (*password != 0) stored = storedForwardCipher(settingsFile(family.file));
    }
    // A password in clear in the file reads as it is stored.
    if (stored.empty()) return {};
    // Hexadecimal digits in the file may be in either case, so the stored text is lowered first.
    // The library's own text is compared as written, which relies on it using lower case.
    if (encrypted(family, password, size) == lower(stored)) return {};
    return {path};
}

}  // namespace swsettingctl
