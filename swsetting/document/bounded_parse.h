// Feeding a parser context with a document's bytes so that its work stays
// bounded on any document. libxml2 2.9 checks an element's attributes (and
// its namespace declarations) for duplicates in time that grows with the
// square of their number, before any callback sees the element, and parses
// a DTD's enumerations and parameter entities the same way. The parser is
// fed the bytes in small pieces, and each time it asks for more, what it has
// built so far is compared with the limits of xml_document.h, so that a
// document over them is cut off within one piece; the parser's callbacks
// check the limits exactly, so that what is refused never depends on where
// a piece ends.
#pragma once

#include <libxml/parser.h>

#include <cstddef>

namespace swsetting {

class BoundedParse {
public:
    // The bytes stay the caller's and must outlive the parse.
    BoundedParse(const char *data, std::size_t size) : data_(data), size_(size) {}
    BoundedParse(const BoundedParse &) = delete;
    BoundedParse &operator=(const BoundedParse &) = delete;

    // The read callback of a parser context made with
    // xmlCreateIOParserCtxt, with this object as its context.
    static int read(void *context, char *buffer, int length);

    // Holds `ctxt` (fed by read) to the limits; once its options are set.
    void attach(xmlParserCtxt *ctxt, bool recovering);

    // Whether the document went over a limit: then it gives no document.
    bool overLimit() const { return over_; }

private:
    static BoundedParse &of(void *ctx);
    void stop(xmlParserCtxt *ctxt);
    int readPiece(char *buffer, int length);
    // Whether the internal subset, from its start to where the parser is,
    // is longer than it may be.
    bool subsetTooLong(const xmlParserCtxt *ctxt) const;

    static void startElement(void *ctx, const xmlChar *localname, const xmlChar *prefix,
                             const xmlChar *uri, int namespaces, const xmlChar **declared,
                             int attributes, int defaulted, const xmlChar **values);
    static void internalSubset(void *ctx, const xmlChar *name, const xmlChar *externalId,
                               const xmlChar *systemId);
    static void externalSubset(void *ctx, const xmlChar *name, const xmlChar *externalId,
                               const xmlChar *systemId);
    static xmlEntity *parameterEntity(void *ctx, const xmlChar *name);

    const char *data_;
    std::size_t size_;
    std::size_t offset_ = 0;
    xmlParserCtxt *ctxt_ = nullptr;
    bool recovering_ = false;
    bool over_ = false;
    long subsetStart_ = -1;  // where the internal subset starts, once met
    startElementNsSAX2Func startElement_ = nullptr;
    internalSubsetSAXFunc internalSubset_ = nullptr;
    externalSubsetSAXFunc externalSubset_ = nullptr;
};

}  // namespace swsetting
