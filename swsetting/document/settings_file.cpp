#include "document/settings_file.h"

#include <libxml/globals.h>

#include <memory>
#include <vector>

#include "secret/secure_memory.h"
#include "text/setting_text.h"

namespace swsetting {

namespace {

// Sets libxml2's indentation to one element a line, two spaces a level, for
// the length of a serialisation, and puts the caller's setting back. In a
// threaded libxml2 (as 2.9.14 is built) both live in the calling thread's
// own state, so other threads of the host never see the change.
class StandardIndentation {
public:
    StandardIndentation() : indent_(xmlIndentTreeOutput), indentString_(xmlTreeIndentString) {
        xmlIndentTreeOutput = 1;
        xmlTreeIndentString = "  ";
    }
    ~StandardIndentation() {
        xmlIndentTreeOutput = indent_;
        xmlTreeIndentString = indentString_;
    }
    StandardIndentation(const StandardIndentation &) = delete;
    StandardIndentation &operator=(const StandardIndentation &) = delete;

private:
    int indent_;
    const char *indentString_;
};

// Bytes read from a file, wiped when dropped where they may hold a secret:
// `bytes` from a read of the whole file, or `exact` from one read of an
// exclusive file's size, whose room is not zeroed first (the read fills it).
struct ReadBytes {
    std::vector<char> bytes;
    std::unique_ptr<char[]> exact;
    std::size_t exactSize = 0;
    bool secret = false;
    ~ReadBytes() {
        if (!secret) return;
        secureZero(bytes.data(), bytes.capacity());
        if (exact) secureZero(exact.get(), exactSize);
    }
    const char *data() const { return exact ? exact.get() : bytes.data(); }
    std::size_t size() const { return exact ? exactSize : bytes.size(); }
};

// Wipes the texts of every element named `name` (without regard to case)
// in the tree below `node`.
void wipeElements(xmlNode *node, const char *name) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (equalsIgnoringCase(elementName(node), name)) wipeElementText(node);
        wipeElements(node->children, name);
    }
}

}  // namespace

XmlBuffer<xmlChar> serialiseSettingsDocument(xmlDoc *doc, int &size) {
    const StandardIndentation indentation;
    xmlChar *raw = nullptr;
    size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &raw, &size, "UTF-8", 1);
    XmlBuffer<xmlChar> bytes(raw);
    if (size <= 0) bytes.reset();
    return bytes;
}

SettingsFile::SettingsFile(const SettingsFileKind &kind) : kind_(kind) {
    if (std::optional<std::string> path = buildSettingPath(kind.family, kind.name)) {
        path_ = std::move(*path);
        located_ = true;
    }
}

SettingsFile::SettingsFile(const SettingsFileKind &kind, std::string path)
    : kind_(kind), path_(std::move(path)), located_(true) {}

SettingsFile::~SettingsFile() {
    abandon();
}

Opened SettingsFile::open(Parsing parsing, Hold hold) {
    release(document_);
    held_.reset();
    damaged_.reset();
    if (!located_) return Opened::Missing;
    ReadBytes read;
    read.secret = secret();
    if (kind_.exclusive) {
        fs::ExclusiveFile file;
        const fs::Status opened = fs::ExclusiveFile::open(path_, file);
        if (!opened.ok())
            return opened.step == fs::Step::Missing ? Opened::Missing : Opened::Unreadable;
        // One read into one buffer of the file's size; an empty file holds
        // no document.
        const std::optional<std::uint64_t> size = file.size();
        if (!size || *size == 0 || *size > kind_.sizeLimit) return Opened::Unreadable;
        read.exactSize = static_cast<std::size_t>(*size);
        read.exact = std::make_unique_for_overwrite<char[]>(read.exactSize);
        std::size_t got = 0;
        if (!file.read(read.exact.get(), read.exactSize, got).ok() || got != *size)
            return Opened::Unreadable;
        if (hold == Hold::UntilCommit) held_ = std::move(file);
    } else {
        fs::InputFile file;
        const fs::Status opened = fs::InputFile::open(path_, file);
        if (!opened.ok())
            return opened.step == fs::Step::Missing ? Opened::Missing : Opened::Unreadable;
        if (!file.readWhole(read.bytes, kind_.sizeLimit).ok()) return Opened::Unreadable;
        if (hold == Hold::WhileDamaged) damaged_ = std::move(file);
    }
    document_ = parseXmlDocument(read.data(), read.size(), parsing.options, parsing.encoding);
    if (!document_) {
        held_.reset();
        return Opened::Damaged;
    }
    damaged_.reset();
    return Opened::Document;
}

std::int32_t SettingsFile::createIfMissing(const std::function<std::int32_t(XmlDocument &)> &build,
                                           bool *created) {
    if (created != nullptr) *created = false;
    if (!located_ || !fs::fileIsMissing(path_)) return 0;
    XmlDocument doc;
    const std::int32_t status = build(doc);
    if (status != 0 || !doc) return status;
    int size = 0;
    XmlBuffer<xmlChar> bytes = serialise(doc.get(), size);
    release(doc);
    // Never over a file that another call saved meanwhile.
    const bool put =
        bytes && fs::createFile(path_, bytes.get(), static_cast<std::size_t>(size),
                                secret() ? fs::NewFileAccess::OwnerOnly : fs::NewFileAccess::Shared)
                     .ok();
    wipe(bytes, size);
    if (created != nullptr) *created = put;
    return 0;
}

fs::Status SettingsFile::commit(xmlDoc *doc) {
    const fs::NewFileAccess access =
        secret() ? fs::NewFileAccess::OwnerOnly : fs::NewFileAccess::Shared;
    if (!located_ || doc == nullptr) {
        held_.reset();
        return fs::Status::failed(fs::Step::Resolve, 0);
    }
    int size = 0;
    XmlBuffer<xmlChar> bytes = serialise(doc, size);
    fs::Status saved = fs::Status::failed(fs::Step::Write, 0);  // nothing to write
    if (bytes) {
        const auto length = static_cast<std::size_t>(size);
        // A file that holds these bytes already is left as it is (flushed):
        // agents write back what they read. The comparison is with the file
        // a replace would replace, as it is now.
        saved = held_ ? fs::keepIdenticalHeldFile(*held_, bytes.get(), length, access)
                      : fs::keepIdenticalFile(path_, bytes.get(), length, access);
        if (!saved.ok() && saved.step != fs::Step::Held)
            saved = held_ ? fs::replaceHeldFile(*held_, bytes.get(), length, access)
                          : fs::replaceFile(path_, bytes.get(), length, access);
    }
    held_.reset();
    wipe(bytes, size);
    return saved;
}

fs::Status SettingsFile::moveAside(const char *suffix) {
    const std::string aside = path_ + suffix;
    std::optional<fs::InputFile> damaged = std::move(damaged_);
    damaged_.reset();
    if (!located_ || aside.size() >= kSettingsPathSize)
        return fs::Status::failed(fs::Step::Resolve, 0);
    return damaged ? damaged->moveAside(path_, aside) : fs::renameNoReplace(path_, aside);
}

void SettingsFile::abandon() {
    held_.reset();
    damaged_.reset();
    release(document_);
}

void SettingsFile::release(XmlDocument &doc) const {
    if (doc && secret()) wipeElements(xmlDocGetRootElement(doc.get()), kind_.secretElement);
    doc.reset();
}

XmlBuffer<xmlChar> SettingsFile::serialise(xmlDoc *doc, int &size) const {
    return serialiseSettingsDocument(doc, size);
}

void SettingsFile::wipe(XmlBuffer<xmlChar> &bytes, int size) const {
    if (bytes && secret() && size > 0) secureZero(bytes.get(), static_cast<std::size_t>(size));
    bytes.reset();
}

}  // namespace swsetting
