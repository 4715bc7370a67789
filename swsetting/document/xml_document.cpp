/*
 * Parses bytes into libxml2 documents, reads bounded text out of them, and builds or edits the
 * elements that a save writes. Parsing leaves general entity references in the tree, and
 * BoundedText expands them later under its own limits, for elements and attributes alike. Texts to
 * be stored literally pass through xmlSafeText first, while content text goes to libxml2 as
 * markup. Failed allocations while building throw std::bad_alloc, whereas a failed parse gives an
 * empty document. Nodes handed back belong to their document, so callers must not free them.
 */
#include "document/xml_document.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "document/bounded_parse.h"
#include "secret/secure_memory.h"
#include "text/utf8.h"

namespace swsetting {

namespace {

// xmlFreeParserCtxt leaves the context's document alone, so parseXmlDocument has to take myDoc
// over itself.
struct ParserContextFree {
    void operator()(xmlParserCtxt *ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};

// libxml2 wants one initialisation before concurrent use; calls may come
// from any thread.
void initXml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

const xmlChar *xml(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}

}  // namespace

XmlDocument parseXmlDocument(const char *data, std::size_t size, int options,
                             const char *encoding) {
    initXml();
    if (size > static_cast<std::size_t>(INT_MAX)) return nullptr;
    BoundedParse parse(data, size);
    // The context keeps a pointer to `parse` for its reads, so `parse` is declared first and
    // outlives it.
    std::unique_ptr<xmlParserCtxt, ParserContextFree> ctxt(xmlCreateIOParserCtxt(
        nullptr, nullptr, BoundedParse::read, nullptr, &parse, XML_CHAR_ENCODING_NONE));
    if (!ctxt) return nullptr;
    if (encoding != nullptr) {
        xmlCharEncodingHandler *handler = xmlFindCharEncodingHandler(encoding);
        // An encoding name without a handler is passed over, and the bytes are then parsed as they
        // declare themselves.
        if (handler != nullptr) xmlSwitchToEncoding(ctxt.get(), handler);
    }
    // Other option bits from the caller are dropped silently: XML_PARSE_NOENT | XML_PARSE_RECOVER
    // comes through as XML_PARSE_RECOVER alone.
    const int wanted = options & (XML_PARSE_NOBLANKS | XML_PARSE_RECOVER);
    xmlCtxtUseOptions(ctxt.get(),
                      wanted | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // A new context inherits the host's process-wide defaults (entity
    // substitution, DTD loading, validation), and setting options does not
    // clear them: clear them here so that no external file is ever read.
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    // libxml2 keeps these switches both as fields and as option bits, so both are cleared. Without
    // XML_PARSE_HUGE the parser's own size limits stay in force.
    ctxt->options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                       XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_HUGE);
    parse.attach(ctxt.get(), (wanted & XML_PARSE_RECOVER) != 0);

    xmlParseDocument(ctxt.get());
    XmlDocument doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    // Recovery keeps the partial tree of a malformed document, but going over a limit drops the
    // tree in either mode.
    if (parse.overLimit() || (!ctxt->wellFormed && (wanted & XML_PARSE_RECOVER) == 0)) doc.reset();
    return doc;
}

namespace {

// Joins the texts of a node list the way xmlNodeListGetString does with
// substitution, within a byte limit, a bound on the nodes visited (entities
// can nest to many times their own size) and a bound on entity depth.
class BoundedText {
public:
    explicit BoundedText(std::size_t limit) : limit_(limit) {}

    // Entities recurse through here with the same counters, so a stop set at any depth also ends
    // the loops of the outer calls.
    void add(const xmlNode *list, int depth) {
        for (const xmlNode *node = list; node != nullptr && !stopped_; node = node->next) {
            if (++visited_ > kMaxVisited) {
                stopped_ = true;
                return;
            }
            switch (node->type) {
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    addText(node->content);
                    break;
                case XML_ENTITY_REF_NODE:
                    addEntity(node, depth);
                    break;
                default:
                    break;
            }
        }
    }

    // No text and empty text differ: an element holding only child elements gives nullopt, one
    // whose text node has no content gives "".
    std::optional<std::string> result() && {
        if (!found_) return std::nullopt;
        return std::move(text_);
    }

private:
    // The two bounds work together: depth limits the stack, but entities that each name two others
    // could still ask for about 2^40 visits over 40 levels, which the visit count cuts off.
    static constexpr std::size_t kMaxVisited = 100000;
    static constexpr int kMaxDepth = 40;

    void addEntity(const xmlNode *reference, int depth) {
        const xmlEntity *entity = xmlGetDocEntity(reference->doc, reference->name);
        if (entity == nullptr) {
            if (reference->content != nullptr) addText(reference->content);
        } else if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            addText(entity->content);
        } else if (entity->etype == XML_INTERNAL_GENERAL_ENTITY && depth < kMaxDepth) {
            add(entity->children, depth + 1);
        }
        // External entities read as nothing, even when a host setting made
        // the parser load them.
    }

    // Keeps text_ no longer than limit_, so `room` cannot wrap. With a limit of 10 and 7 bytes
    // held, a 5-byte text adds 3 and stops the walk. The cut counts bytes, not characters, and the
    // caller is not told of it.
    void addText(const xmlChar *content) {
        found_ = true;
        if (content == nullptr) return;
        const char *text = reinterpret_cast<const char *>(content);
        const std::size_t room = limit_ - text_.size();
        const std::size_t length = strnlen(text, room);
        text_.append(text, length);
        if (text_.size() == limit_) stopped_ = true;
    }

    std::size_t limit_;
    std::string text_;
    std::size_t visited_ = 0;
    bool found_ = false;
    bool stopped_ = false;
};

}  // namespace

std::optional<std::string> elementText(const xmlNode *element, std::size_t limit) {
    BoundedText text(limit);
    text.add(element->children, 0);
    return std::move(text).result();
}

std::optional<std::string> attributeText(const xmlNode *element, const char *name,
                                         std::size_t limit) {
    for (const xmlAttr *attribute = element->properties; attribute != nullptr;
         attribute = attribute->next) {
        // Only the local name is compared, so of two attributes that differ just by prefix the
        // first in the list wins.
        if (attribute->name == nullptr || xmlStrEqual(attribute->name, xml(name)) == 0) continue;
        BoundedText text(limit);
        text.add(attribute->children, 0);
        return std::move(text).result().value_or(std::string());
    }
    return std::nullopt;
}

void wipeElementText(xmlNode *element) {
    for (xmlNode *node = element->children; node != nullptr; node = node->next) {
        if ((node->type != XML_TEXT_NODE && node->type != XML_CDATA_SECTION_NODE) ||
            node->content == nullptr)
            continue;
        // Short texts may be shared through the document's dictionary, which
        // must not change.
        if (node->doc != nullptr && node->doc->dict != nullptr &&
            xmlDictOwns(node->doc->dict, node->content))
            continue;
        // The length is taken before the bytes go; afterwards the node is still valid and reads as
        // empty text.
        secureZero(node->content, xmlStrlen(node->content));
    }
}

XmlDocument newSettingsDocument(const char *rootName) {
    initXml();
    XmlDocument doc(xmlNewDoc(xml("1.0")));
    if (!doc) throw std::bad_alloc();
    xmlNode *root = xmlNewNode(nullptr, xml(rootName));
    if (root == nullptr) throw std::bad_alloc();
    xmlDocSetRootElement(doc.get(), root);
    return doc;
}

xmlNode *appendEmptyElement(xmlNode *parent, const char *name) {
    xmlNode *node = xmlNewChild(parent, nullptr, xml(name), nullptr);
    if (node == nullptr) throw std::bad_alloc();
    return node;
}

// Content "a&amp;b" is stored as a&b, whereas appendTextElement would keep all seven characters
// and save the ampersand escaped again.
xmlNode *appendContentElement(xmlNode *parent, const char *name, std::string_view content) {
    // The copy supplies the terminating NUL that a string_view need not have.
    const std::string text(content);
    xmlNode *node = xmlNewChild(parent, nullptr, xml(name), xml(text.c_str()));
    if (node == nullptr) throw std::bad_alloc();
    return node;
}

xmlNode *appendTextElement(xmlNode *parent, const char *name, std::string_view text) {
    const std::string safe = xmlSafeText(text);
    xmlNode *node = xmlNewTextChild(parent, nullptr, xml(name), xml(safe.c_str()));
    if (node == nullptr) throw std::bad_alloc();
    return node;
}

xmlNode *appendElement(xmlNode *parent, const char *name, const ElementText &text) {
    return text.literal ? appendTextElement(parent, name, text.text)
                        : appendContentElement(parent, name, text.text);
}

void setTextAttribute(xmlNode *element, const char *name, std::string_view text) {
    const std::string safe = xmlSafeText(text);
    if (xmlNewProp(element, xml(name), xml(safe.c_str())) == nullptr) throw std::bad_alloc();
}

void setElementText(xmlNode *element, std::string_view text) {
    // Copied before the old content is freed, so `text` may be a view into this very element.
    // Pointers to its former children are invalid afterwards.
    const std::string safe = xmlSafeText(text);
    xmlNodeSetContent(element, nullptr);
    // Empty text leaves the element without children, so elementText then reports no text rather
    // than "".
    if (safe.empty()) return;
    xmlNode *node =
        xmlNewDocTextLen(element->doc, xml(safe.c_str()), static_cast<int>(safe.size()));
    if (node == nullptr || xmlAddChild(element, node) == nullptr) {
        // The new node has no parent until xmlAddChild succeeds, so it is freed here; xmlFreeNode
        // accepts null.
        xmlFreeNode(node);
        throw std::bad_alloc();
    }
}

namespace {

bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

// The result holds no NUL, since U+0000 fails isXmlChar, so callers can pass c_str() without
// losing the rest of the text.
std::string xmlSafeText(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t length = utf8::sequence(bytes + i, text.size() - i, c);
        if (length == 0) {
            // A stray byte: the ISO-8859-1 character of its value (0x80-0xFF).
            safe += static_cast<char>(0xC0 | (bytes[i] >> 6));
            // For the byte 0xE9 the pair is 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8 form
            // of U+00E9. Each stray byte thus grows to two, beyond what was reserved.
            safe += static_cast<char>(0x80 | (bytes[i] & 0x3F));
            ++i;
            continue;
        }
        // A character XML cannot hold is skipped at its full length, so none of its bytes is later
        // taken for a stray one.
        if (isXmlChar(c)) safe.append(text.data() + i, length);
        i += length;
    }
    return safe;
}

}  // namespace swsetting
