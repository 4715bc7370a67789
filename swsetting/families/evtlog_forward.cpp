#include "families/evtlog_forward.h"

#include <algorithm>
#include <cstring>

#include "document/xml_document.h"
#include "families/evtlog_level.h"
#include "secret/password_cipher.h"
#include "secret/secure_memory.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

// Element texts are handled up to this many bytes; longer ones are cut.
constexpr std::size_t kTextLimit = 1023;
constexpr std::uint8_t kDefaultFilterLevel = 2;  // "info"

// Spec texts in the order of their codes.
constexpr std::string_view kSpecs[] = {"userdefined", "nx", "wave", "digi"};

// What the writer knows besides the block: the password's element text,
// worked out first because it needs the cipher key.
struct ForwardWrite {
    const EvtlogHttpForward &forward;
    std::string passwordText;
};

std::optional<ElementText> content(std::string_view text) {
    return contentText(text);
}
std::optional<ElementText> literal(std::string_view text) {
    return literalText(text);
}

bool predefined(const ForwardWrite &w) {
    return w.forward.spec != SWSETTING_FORWARD_USERDEFINED;
}
bool authenticates(const EvtlogHttpForward &f) {
    return f.useAuth != 0;
}

bool isTrueWord(const std::optional<std::string> &text) {
    return text && equalsIgnoringCase(*text, "true");
}

std::string_view specText(std::uint8_t spec) {
    return spec < 3 ? kSpecs[spec] : kSpecs[3];
}

std::int32_t readSpec(EvtlogHttpForward &f, const std::optional<std::string> &text) {
    if (!text) return SWSETTING_E_FORWARD_SPEC;
    for (std::uint8_t code = 0; code < 4; ++code)
        if (equalsIgnoringCase(*text, kSpecs[code])) {
            f.spec = code;
            return SWSETTING_OK;
        }
    return SWSETTING_E_FORWARD_SPEC;
}

std::uint8_t filterLevelFromText(const std::optional<std::string> &text) {
    if (!text) return kDefaultFilterLevel;
    for (std::uint8_t i = 0; i < 7; ++i)
        if (equalsIgnoringCase(*text, kEvtlogLevels[i])) return static_cast<std::uint8_t>(i + 1);
    return kDefaultFilterLevel;
}

// The text the cipher writes: hexadecimal digits in whole blocks.
bool hasCipherForm(std::string_view text) {
    if (text.empty() || text.size() % 32 != 0) return false;
    return std::all_of(text.begin(), text.end(), isHexDigit);
}

// A text of the cipher's form that decrypts to a valid pad stands for the
// decrypted password; any other text is the password in clear.
std::int32_t readPassword(EvtlogHttpForward &f, const std::optional<std::string> &text,
                          PasswordKeySource &keys) {
    if (!text) {
        copyToField(f.password, {});
        return SWSETTING_OK;
    }
    if (hasCipherForm(*text)) {
        const MailPasswordKey *key = keys.key();
        if (key == nullptr) return SWSETTING_E_CONFIG;
        const DecryptedPassword clear = decryptMailPassword(*text, *key);
        if (clear.validPad) {
            const char *bytes = reinterpret_cast<const char *>(clear.bytes.data());
            copyToField(f.password, std::string_view(bytes, strnlen(bytes, clear.clearLength)));
            return SWSETTING_OK;
        }
    }
    copyToField(f.password, *text);
    return SWSETTING_OK;
}

// The block's elements in the order the writer puts them, how each is read
// into the block and written from it (no text: the element is left out).
struct ForwardElement {
    const char *name;
    std::int32_t (*read)(EvtlogHttpForward &, const std::optional<std::string> &,
                         PasswordKeySource &);
    std::optional<ElementText> (*write)(const ForwardWrite &);
};

constexpr ForwardElement kElements[] = {
    {"enabled",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         f.enabled = isTrueWord(t) ? 1 : 0;
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) { return content(booleanText(w.forward.enabled != 0)); }},
    {"filterLevel",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         f.filterLevel = filterLevelFromText(t);
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) { return content(evtlogLevelText(w.forward.filterLevel)); }},
    {"spec",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         return readSpec(f, t);
     },
     [](const ForwardWrite &w) { return literal(specText(w.forward.spec)); }},
    {"url",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         copyToField(f.url, t.value_or(std::string()));
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) {
         return predefined(w) ? std::nullopt : literal(fieldText(w.forward.url));
     }},
    {"method",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         copyToField(f.method, t.value_or(std::string()));
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) {
         return predefined(w) ? std::nullopt : literal(fieldText(w.forward.method));
     }},
    {"ip",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         copyToField(f.ip, t.value_or(std::string()));
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) {
         return predefined(w) ? literal(fieldText(w.forward.ip)) : std::nullopt;
     }},
    {"port",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         f.port = t ? numberFromText<std::uint16_t>(*t) : 0;
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) {
         return predefined(w) ? content(decimalText(w.forward.port)) : std::nullopt;
     }},
    {"ssl",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         f.ssl = isTrueWord(t) ? 1 : 0;
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) {
         return predefined(w) ? literal(booleanText(w.forward.ssl != 0)) : std::nullopt;
     }},
    {"useAuth",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         f.useAuth = !t ? 0 : isTrueWord(t) ? 1 : numberFromText<std::uint8_t>(*t);
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) { return content(decimalText(w.forward.useAuth)); }},
    {"username",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         copyToField(f.username, t.value_or(std::string()));
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) {
         return authenticates(w.forward) ? literal(fieldText(w.forward.username)) : std::nullopt;
     }},
    {"password", readPassword,
     [](const ForwardWrite &w) {
         return authenticates(w.forward) ? literal(w.passwordText) : std::nullopt;
     }},
    {"protocol",
     [](EvtlogHttpForward &f, const std::optional<std::string> &t, PasswordKeySource &) {
         f.ssl = t && equalsIgnoringCase(*t, "https") ? 1 : 0;
         return SWSETTING_OK;
     },
     [](const ForwardWrite &w) { return content(w.forward.ssl != 0 ? "https" : "http"); }},
};

}  // namespace

std::int32_t readEvtlogForwardField(std::string_view name, const std::optional<std::string> &text,
                                    EvtlogHttpForward &forward, PasswordKeySource &keys) {
    for (const ForwardElement &element : kElements)
        if (equalsIgnoringCase(name, element.name)) return element.read(forward, text, keys);
    return SWSETTING_OK;
}

std::int32_t readEvtlogForward(xmlNode *element, EvtlogHttpForward &forward,
                               PasswordKeySource &keys) {
    for (xmlNode *child : elementChildren(element)) {
        std::optional<std::string> text = elementText(child, kTextLimit);
        const std::int32_t status = readEvtlogForwardField(elementName(child), text, forward, keys);
        // The password may stand in clear: no copy of it outlives the call.
        if (text) secureZero(text->data(), text->size());
        if (equalsIgnoringCase(elementName(child), "password")) wipeElementText(child);
        if (status != SWSETTING_OK) return status;
    }
    return SWSETTING_OK;
}

std::int32_t writeEvtlogForward(xmlNode *root, const EvtlogHttpForward &forward) {
    ForwardWrite write{forward, std::string()};
    const std::string_view password = fieldText(forward.password);
    if (authenticates(forward) && !password.empty()) {
        const std::optional<MailPasswordKey> key = configuredMailPasswordKey();
        if (!key) return SWSETTING_E_CONFIG;
        char hex[kMailCipherOutputSize];
        const int digits = encryptMailPassword(password, hex, *key);
        write.passwordText.assign(hex, static_cast<std::size_t>(digits));
    }
    xmlNode *block = appendContentElement(root, "httpForward", {});
    for (const ForwardElement &element : kElements)
        if (const std::optional<ElementText> text = element.write(write))
            appendElement(block, element.name, *text);
    return SWSETTING_OK;
}

}  // namespace swsetting
