#include "document/bounded_parse.h"

#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>

#include "document/xml_document.h"

namespace swsetting {

namespace {

// Bytes handed to the parser at a time: about the most a document can run
// past a limit before the parser is cut off.
constexpr std::size_t kPiece = 4096;

// How far libxml2 may have grown its tables before they surely hold more
// than a limit allows, whatever its growth policy (it doubles them): an
// element's attributes take five slots each, a namespace two.
constexpr int kAttributeSlotsBeyondLimit = 5 * 4 * static_cast<int>(kMaxAttributesPerElement);
constexpr int kNamespaceSlotsBeyondLimit = 2 * 4 * static_cast<int>(kMaxNamespacesInScope);

// The number of bytes (as UTF-8) the parser has taken from its input so far.
unsigned long position(const xmlParserCtxt *ctxt) {
    return ctxt->input->consumed + static_cast<unsigned long>(ctxt->input->cur - ctxt->input->base);
}

}  // namespace

int BoundedParse::read(void *context, char *buffer, int length) {
    return static_cast<BoundedParse *>(context)->readPiece(buffer, length);
}

void BoundedParse::attach(xmlParserCtxt *ctxt, bool recovering) {
    ctxt_ = ctxt;
    recovering_ = recovering;
    // Also seen by the contexts libxml2 makes to parse the text of entities.
    ctxt->_private = this;
    xmlSAXHandler &sax = *ctxt->sax;
    startElement_ = sax.startElementNs;
    internalSubset_ = sax.internalSubset;
    externalSubset_ = sax.externalSubset;
    sax.startElementNs = startElement;
    sax.internalSubset = internalSubset;
    sax.externalSubset = externalSubset;
    sax.getParameterEntity = parameterEntity;
}

BoundedParse &BoundedParse::of(void *ctx) {
    return *static_cast<BoundedParse *>(static_cast<xmlParserCtxt *>(ctx)->_private);
}

void BoundedParse::stop(xmlParserCtxt *ctxt) {
    over_ = true;
    xmlStopParser(ctxt);
}

int BoundedParse::readPiece(char *buffer, int length) {
    if (ctxt_ != nullptr) {
        if (ctxt_->maxatts > kAttributeSlotsBeyondLimit ||
            ctxt_->nsMax > kNamespaceSlotsBeyondLimit ||
            (ctxt_->inSubset == 1 && subsetTooLong(ctxt_)))
            over_ = true;
        // The end of the input, where the document is already refused.
        if (over_ || (!recovering_ && !ctxt_->wellFormed)) return 0;
    }
    const std::size_t piece =
        std::min({static_cast<std::size_t>(std::max(length, 0)), kPiece, size_ - offset_});
    std::memcpy(buffer, data_ + offset_, piece);
    offset_ += piece;
    return static_cast<int>(piece);
}

bool BoundedParse::subsetTooLong(const xmlParserCtxt *ctxt) const {
    return subsetStart_ >= 0 && ctxt->inputNr == 1 &&
           position(ctxt) - static_cast<unsigned long>(subsetStart_) > kMaxInternalSubset;
}

void BoundedParse::startElement(void *ctx, const xmlChar *localname, const xmlChar *prefix,
                                const xmlChar *uri, int namespaces, const xmlChar **declared,
                                int attributes, int defaulted, const xmlChar **values) {
    xmlParserCtxt *ctxt = static_cast<xmlParserCtxt *>(ctx);
    BoundedParse &parse = of(ctx);
    // nsNr counts a prefix and its name for each namespace in scope;
    // nameNr the element's ancestors.
    if (attributes > static_cast<int>(kMaxAttributesPerElement) ||
        ctxt->nsNr / 2 > static_cast<int>(kMaxNamespacesInScope) ||
        ctxt->nameNr > static_cast<int>(kMaxAncestors)) {
        parse.stop(ctxt);
        return;
    }
    if (parse.startElement_ != nullptr)
        parse.startElement_(ctx, localname, prefix, uri, namespaces, declared, attributes,
                            defaulted, values);
}

void BoundedParse::internalSubset(void *ctx, const xmlChar *name, const xmlChar *externalId,
                                  const xmlChar *systemId) {
    xmlParserCtxt *ctxt = static_cast<xmlParserCtxt *>(ctx);
    BoundedParse &parse = of(ctx);
    if (ctxt->inputNr == 1) parse.subsetStart_ = static_cast<long>(position(ctxt));
    if (parse.internalSubset_ != nullptr) parse.internalSubset_(ctx, name, externalId, systemId);
}

// Called once the whole document type declaration has been read.
void BoundedParse::externalSubset(void *ctx, const xmlChar *name, const xmlChar *externalId,
                                  const xmlChar *systemId) {
    xmlParserCtxt *ctxt = static_cast<xmlParserCtxt *>(ctx);
    BoundedParse &parse = of(ctx);
    if (parse.subsetTooLong(ctxt)) {
        parse.stop(ctxt);
        return;
    }
    if (parse.externalSubset_ != nullptr) parse.externalSubset_(ctx, name, externalId, systemId);
}

// A parameter entity can bring the same declarations in any number of
// times; no settings document has one.
xmlEntity *BoundedParse::parameterEntity(void *ctx, const xmlChar *) {
    of(ctx).stop(static_cast<xmlParserCtxt *>(ctx));
    return nullptr;
}

}  // namespace swsetting
