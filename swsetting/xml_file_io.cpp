#include "xml_file_io.h"

#include <libxml/globals.h>
#include <libxml/parser.h>

#include <memory>

#include "document_save.h"
#include "secure_memory.h"

namespace swsetting {

namespace {

// The file may hold passwords: its bytes are wiped once parsed.
struct LoadedBytes {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    ~LoadedBytes() {
        if (bytes) secureZero(bytes.get(), size);
    }
};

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

XmlBuffer<xmlChar> serialise(xmlDoc *doc, int &size) {
    size = 0;
    if (doc == nullptr) return nullptr;
    const StandardIndentation indentation;
    return serialiseSettingsDocument(doc, size);
}

// Reads the whole held file into one buffer of its size. False when it is
// too large (then nothing is read), empty or cannot be read.
bool readWholeFile(fs::ExclusiveFile &file, LoadedBytes &loaded) {
    const std::optional<std::uint64_t> size = file.size();
    if (!size || *size == 0 || *size > kMaxLoadedDocumentSize) return false;
    loaded.size = static_cast<std::size_t>(*size);
    loaded.bytes.reset(new char[loaded.size]);
    return file.read(loaded.bytes.get(), loaded.size);
}

XmlDocument parseLoaded(const LoadedBytes &loaded) {
    return parseXmlDocument(loaded.bytes.get(), loaded.size, XML_PARSE_RECOVER | XML_PARSE_NOBLANKS,
                            "UTF-8");
}

}  // namespace

XmlDocument loadXmlDocument(fs::ExclusiveFile &file) {
    LoadedBytes loaded;
    if (!readWholeFile(file, loaded)) return nullptr;
    return parseLoaded(loaded);
}

XmlDocument loadXmlDocument(const std::string &path) {
    LoadedBytes loaded;
    {
        std::optional<fs::ExclusiveFile> file = fs::ExclusiveFile::openForReading(path);
        if (!file || !readWholeFile(*file, loaded)) return nullptr;
    }
    return parseLoaded(loaded);
}

bool saveXmlDocument(fs::ExclusiveFile &held, const std::string &path, xmlDoc *doc,
                     fs::NewFileAccess access) {
    int size = 0;
    const XmlBuffer<xmlChar> bytes = serialise(doc, size);
    if (!bytes) return false;
    return fs::replaceHeldFile(held, path, bytes.get(), static_cast<std::size_t>(size), access);
}

bool createXmlDocumentFile(const std::string &path, xmlDoc *doc, fs::NewFileAccess access) {
    int size = 0;
    const XmlBuffer<xmlChar> bytes = serialise(doc, size);
    return bytes && fs::createFile(path, bytes.get(), static_cast<std::size_t>(size), access);
}

}  // namespace swsetting
