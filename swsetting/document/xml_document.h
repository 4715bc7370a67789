// Settings documents: parsing with options the library sets itself, walking
// element children, bounded element texts, and building elements. Every
// libxml2 object is held by RAII.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace swsetting {

struct XmlDocumentFree {
    void operator()(xmlDoc *doc) const noexcept { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentFree>;

struct XmlFree {
    void operator()(void *p) const noexcept { xmlFree(p); }
};
template <typename T>
using XmlBuffer = std::unique_ptr<T, XmlFree>;

// What a document may hold, far above any settings file, so that a parse
// takes bounded time on any bytes: attributes on one element (with those
// its DTD gives defaults), namespaces declared on an element and its
// ancestors, ancestors of an element (one below libxml2's own default
// limit, so that this one is met first, also where libxml2 would keep a
// cut document), and bytes of the internal subset of its document type
// declaration (from its "[" to its end). A document that uses a parameter
// entity is refused too.
inline constexpr std::size_t kMaxAttributesPerElement = 256;
inline constexpr std::size_t kMaxNamespacesInScope = 256;
inline constexpr std::size_t kMaxAncestors = 255;
inline constexpr std::size_t kMaxInternalSubset = 16 * 1024;

// Parses a document from memory. No host setting of libxml2 changes what a
// parse loads: external entities and DTDs are never loaded, nothing is
// fetched from the network, and parse errors are not printed. `options` may
// add XML_PARSE_NOBLANKS and XML_PARSE_RECOVER; `encoding` forces the
// document's encoding. Empty when the bytes are not a well-formed document
// (with XML_PARSE_RECOVER: when the parser could build nothing) and when
// they go over one of the limits above (with XML_PARSE_RECOVER too).
XmlDocument parseXmlDocument(const char *data, std::size_t size, int options = 0,
                             const char *encoding = nullptr);

// The element children of a node, in document order.
class ElementChildren {
public:
    class iterator {
    public:
        explicit iterator(xmlNode *node) : node_(node) {}
        xmlNode *operator*() const { return node_; }
        iterator &operator++() {
            node_ = xmlNextElementSibling(node_);
            return *this;
        }
        bool operator!=(const iterator &other) const { return node_ != other.node_; }

    private:
        xmlNode *node_;
    };
    explicit ElementChildren(xmlNode *parent)
        : first_(parent ? xmlFirstElementChild(parent) : nullptr) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(nullptr); }

private:
    xmlNode *first_;
};
inline ElementChildren elementChildren(xmlNode *parent) {
    return ElementChildren(parent);
}

inline std::string_view elementName(const xmlNode *node) {
    return node->name ? std::string_view(reinterpret_cast<const char *>(node->name))
                      : std::string_view();
}

// The text of an element's content with entity references replaced, as
// libxml2's xmlNodeListGetString gives it, but cut to `limit` bytes: texts
// and internal entities of the element's own content are joined, child
// elements are passed over, and external entities read as nothing. Empty
// (no text) when the element holds no text at all.
std::optional<std::string> elementText(const xmlNode *element, std::size_t limit);

// The value of an element's attribute `name` (compared exactly, whatever its
// namespace), its entity references replaced and cut to `limit` bytes like
// elementText. Empty (no text) when the element has no such attribute; an
// attribute without a value gives the empty text. Values the document's DTD
// declares are not looked up.
std::optional<std::string> attributeText(const xmlNode *element, const char *name,
                                         std::size_t limit);

// Overwrites the texts of an element's own content with zeros in the
// document, so that a secret does not stay in memory that the document's
// release hands back unwiped.
void wipeElementText(xmlNode *element);

// A new document of XML version "1.0" with a root element of that name.
XmlDocument newSettingsDocument(const char *rootName);

// Appends an element without content (for elements that hold elements).
xmlNode *appendEmptyElement(xmlNode *parent, const char *name);

// Appends an element whose text is XML content: an ampersand in it starts a
// reference. For fixed words and numbers.
xmlNode *appendContentElement(xmlNode *parent, const char *name, std::string_view content);

// Appends an element whose text is taken literally and escaped on saving.
// For texts that come from a record; see xmlSafeText.
xmlNode *appendTextElement(xmlNode *parent, const char *name, std::string_view text);

// Replaces the whole content of an element with `text`, taken literally and
// escaped on saving (see xmlSafeText).
void setElementText(xmlNode *element, std::string_view text);

// Sets an attribute whose value is taken literally (made safe as by
// xmlSafeText) and escaped on saving.
void setTextAttribute(xmlNode *element, const char *name, std::string_view text);

// An element's text as a writer makes it: a record text, stored literally,
// or XML content (fixed words and numbers).
struct ElementText {
    std::string text;
    bool literal;
};
inline ElementText contentText(std::string_view text) {
    return {std::string(text), false};
}
inline ElementText literalText(std::string_view text) {
    return {std::string(text), true};
}

// Appends an element with appendTextElement or appendContentElement, as the
// text says.
xmlNode *appendElement(xmlNode *parent, const char *name, const ElementText &text);

// `text` as a document can hold it: valid UTF-8 stays as it is, a byte that
// is no part of a valid UTF-8 sequence is taken as the ISO-8859-1 character
// of that value, and control characters that XML 1.0 cannot hold are left
// out. Without this a record text would be saved as bytes that the next read
// cannot parse.
std::string xmlSafeText(std::string_view text);

}  // namespace swsetting
