/*
 * Converts between the httpForward block of a settings document and an EvtlogHttpForward record.
 * One table, kFields, pairs an element name with a reader and a writer: reading looks the row up
 * for each child it meets, writing walks the rows in order. Readers store straight into the
 * caller's record, so where two elements set the same field the later one wins. Writers decide for
 * themselves whether their element appears, by the record's spec and useAuth.
 */
#include "families/evtlog_forward.h"

#include <algorithm>
#include <cstring>

#include "document/field_table.h"
#include "document/xml_document.h"
#include "families/evtlog_level.h"
#include "families/password_record.h"
#include "secret/secure_memory.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

// Element texts are handled up to this many bytes; longer ones are cut.
constexpr std::size_t kTextLimit = 1023;
constexpr std::uint8_t kDefaultFilterLevel = 2;  // "info"

// Spec texts in the order of their codes. A code above the last is written
// as the last one's text, "digi".
constexpr std::string_view kSpecs[] = {"userdefined", "nx", "wave", "digi"};
static_assert(std::size(kSpecs) == SWSETTING_FORWARD_DIGI + 1, "a text for every spec code");

using ForwardRead = PasswordRecordRead<EvtlogHttpForward>;
using ForwardWrite = PasswordRecordWrite<EvtlogHttpForward>;

// Any code but the user-defined one counts, so a code above the last known one also gets ip, port
// and ssl rather than url and method.
bool predefined(const ForwardWrite &w) {
    return w.record.spec != SWSETTING_FORWARD_USERDEFINED;
}
bool authenticates(const EvtlogHttpForward &f) {
    return f.useAuth != 0;
}

// The block's words compare without regard to case.
bool isTrueWord(FieldValue text) {
    return text && equalsIgnoringCase(*text, "true");
}

std::string_view specText(std::uint8_t spec) {
    return kSpecs[std::min<std::size_t>(spec, std::size(kSpecs) - 1)];
}

std::int32_t readSpec(ForwardRead &r, FieldValue text) {
    // A spec element with missing, empty or unknown text ends the reading of the block with an
    // error, whereas an unknown filterLevel falls back to a default.
    if (!text) return SWSETTING_E_FORWARD_SPEC;
    for (std::uint8_t code = 0; code < std::size(kSpecs); ++code)
        if (equalsIgnoringCase(*text, kSpecs[code])) {
            r.record.spec = code;
            return SWSETTING_OK;
        }
    return SWSETTING_E_FORWARD_SPEC;
}
void writeSpec(ElementSink &out, const char *name, const ForwardWrite &w) {
    out.append(name, literalText(specText(w.record.spec)));
}

std::int32_t readFilterLevel(ForwardRead &r, FieldValue text) {
    std::uint8_t level = kDefaultFilterLevel;
    for (std::uint8_t i = 0; text && i < std::size(kEvtlogLevels); ++i)
        if (equalsIgnoringCase(*text, kEvtlogLevels[i])) {
            // Level codes start at 1, so a match at index 1 stores 2. Missing or unknown text
            // keeps the default set above.
            level = static_cast<std::uint8_t>(i + 1);
            break;
        }
    r.record.filterLevel = level;
    return SWSETTING_OK;
}
void writeFilterLevel(ElementSink &out, const char *name, const ForwardWrite &w) {
    out.append(name, contentText(evtlogLevelText(w.record.filterLevel)));
}

// The text the cipher writes: hexadecimal digits in whole blocks.
bool hasCipherForm(std::string_view text) {
    // A text of 32 or 64 characters can pass, one of 40 cannot; the empty text needs its own test
    // because 0 % 32 is 0.
    if (text.empty() || text.size() % 32 != 0) return false;
    return std::all_of(text.begin(), text.end(), isHexDigit);
}

// A text of the cipher's form that decrypts to a valid pad stands for the
// decrypted password; any other text is the password in clear.
std::int32_t readPassword(ForwardRead &r, FieldValue text) {
    if (!text) {
        copyToField(r.record.password, {});
        return SWSETTING_OK;
    }
    if (hasCipherForm(*text)) {
        const std::optional<DecryptedPassword> clear = r.passwords.decrypt(*text);
        // A clear password that happens to be 32 hexadecimal digits comes this way too. Without a
        // decryption result the read fails here and the record's password stays as it was; with an
        // invalid pad control falls through and the text is stored as it stands.
        if (!clear) return SWSETTING_E_CONFIG;
        if (clear->validPad) {
            copyToField(r.record.password, clear->text());
            return SWSETTING_OK;
        }
    }
    copyToField(r.record.password, *text);
    return SWSETTING_OK;
}
void writePassword(ElementSink &out, const char *name, const ForwardWrite &w) {
    if (authenticates(w.record)) out.append(name, literalText(w.passwordText));
}

std::int32_t readFlagWord(std::uint8_t &flag, FieldValue text) {
    // Only the word "true" sets the flag: missing text, "yes" and "1" all give 0.
    flag = isTrueWord(text) ? 1 : 0;
    return SWSETTING_OK;
}

// A user-defined receiver's element, or a predefined one's.
template <auto Field>
void writeUserDefined(ElementSink &out, const char *name, const ForwardWrite &w) {
    if (!predefined(w)) writeText<Field>(out, name, w);
}
template <auto Field>
void writePredefined(ElementSink &out, const char *name, const ForwardWrite &w) {
    if (predefined(w)) writeText<Field>(out, name, w);
}

using ForwardField = FieldRow<ForwardRead, ForwardWrite>;

// The block's elements in the order the writer puts them. Names compare
// without regard to case.
constexpr ForwardField kFields[] = {
    {"enabled", [](ForwardRead &r, FieldValue t) { return readFlagWord(r.record.enabled, t); },
     writeFlag<&EvtlogHttpForward::enabled>},
    {"filterLevel", readFilterLevel, writeFilterLevel},
    {"spec", readSpec, writeSpec},
    {"url", readText<&EvtlogHttpForward::url>, writeUserDefined<&EvtlogHttpForward::url>},
    {"method", readText<&EvtlogHttpForward::method>, writeUserDefined<&EvtlogHttpForward::method>},
    {"ip", readText<&EvtlogHttpForward::ip>, writePredefined<&EvtlogHttpForward::ip>},
    {"port",
     [](ForwardRead &r, FieldValue t) {
         r.record.port = t ? numberFromText<std::uint16_t>(*t) : 0;
         return SWSETTING_OK;
     },
     [](ElementSink &out, const char *name, const ForwardWrite &w) {
         if (predefined(w)) writeNumber<&EvtlogHttpForward::port>(out, name, w);
     }},
    {"ssl", [](ForwardRead &r, FieldValue t) { return readFlagWord(r.record.ssl, t); },
     [](ElementSink &out, const char *name, const ForwardWrite &w) {
         if (predefined(w)) out.append(name, literalText(booleanText(w.record.ssl != 0)));
     }},
    {"useAuth",
     [](ForwardRead &r, FieldValue t) {
         // The null test must come first, as the last branch dereferences the text. "true" gives 1
         // and other text is read as a number; authenticates() takes whatever is not 0 as on.
         r.record.useAuth = !t ? 0 : isTrueWord(t) ? 1 : numberFromText<std::uint8_t>(*t);
         return SWSETTING_OK;
     },
     writeNumber<&EvtlogHttpForward::useAuth>},
    {"username", readText<&EvtlogHttpForward::username>,
     [](ElementSink &out, const char *name, const ForwardWrite &w) {
         if (authenticates(w.record)) writeText<&EvtlogHttpForward::username>(out, name, w);
     }},
    {"password", readPassword, writePassword},
    {"protocol",
     [](ForwardRead &r, FieldValue t) {
         // Sets the same field as the "ssl" element. The writer puts protocol last, so in a block
         // written here it decides when read back, and for a user-defined receiver, which gets no
         // ssl element, it alone carries the setting.
         r.record.ssl = t && equalsIgnoringCase(*t, "https") ? 1 : 0;
         return SWSETTING_OK;
     },
     [](ElementSink &out, const char *name, const ForwardWrite &w) {
         out.append(name, contentText(w.record.ssl != 0 ? "https" : "http"));
     }},
};

}  // namespace

std::int32_t readEvtlogForwardField(std::string_view name, const std::optional<std::string> &text,
                                    EvtlogHttpForward &forward, StoredPasswords &passwords) {
    const ForwardField *field = findRow(kFields, name, Match::IgnoringCase);
    // Unknown elements are skipped without an error, so they do not stop the rest of the block
    // from being read.
    if (field == nullptr) return SWSETTING_OK;
    ForwardRead target{forward, passwords};
    // The reader gets a view into the caller's string, which readEvtlogForward wipes straight
    // after the call, so a reader must copy what it keeps.
    return field->read(target, text ? FieldValue(*text) : std::nullopt);
}

std::int32_t readEvtlogForward(xmlNode *element, EvtlogHttpForward &forward,
                               StoredPasswords &passwords) {
    for (xmlNode *child : elementChildren(element)) {
        std::optional<std::string> text = elementText(child, kTextLimit);
        const std::int32_t status =
            readEvtlogForwardField(elementName(child), text, forward, passwords);
        // The password may stand in clear: no copy of it outlives the call.
        if (text) secureZero(text->data(), text->size());
        // Tested after the wipe so that a failing element's text is cleared as well. Fields stored
        // by earlier elements keep their new values.
        if (status != SWSETTING_OK) return status;
    }
    return SWSETTING_OK;
}

std::int32_t writeEvtlogForward(xmlNode *root, const EvtlogHttpForward &forward) {
    ForwardWrite write{forward, std::string()};
    // Encryption runs before anything is appended, so a failure leaves the root without a partial
    // httpForward element. Only useAuth is tested, so an empty password is encrypted too.
    if (authenticates(forward)) {
        StoredPasswords passwords;
        if (!passwords.encrypt(fieldText(forward.password), write.passwordText))
            return SWSETTING_E_CONFIG;
    }
    ChildElements out(appendContentElement(root, "httpForward", {}));
    // For a user-defined receiver without authentication, the rows that write are enabled,
    // filterLevel, spec, url, method, useAuth and protocol.
    for (const ForwardField &field : kFields) field.write(out, field.name, write);
    return SWSETTING_OK;
}

}  // namespace swsetting
