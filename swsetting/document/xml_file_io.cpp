#include "document/xml_file_io.h"

#include <libxml/parser.h>

#include <memory>

#include "document/document_save.h"
#include "secret/secure_memory.h"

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

// Reads the whole held file into one buffer of its size. False when it is
// too large (then nothing is read), empty or cannot be read.
bool readWholeFile(fs::ExclusiveFile &file, LoadedBytes &loaded) {
    const std::optional<std::uint64_t> size = file.size();
    if (!size || *size == 0 || *size > kMaxLoadedDocumentSize) return false;
    loaded.size = static_cast<std::size_t>(*size);
    loaded.bytes.reset(new char[loaded.size]);
    std::size_t got = 0;
    return file.read(loaded.bytes.get(), loaded.size, got).ok() && got == loaded.size;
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
        fs::ExclusiveFile file;
        if (!fs::ExclusiveFile::open(path, file).ok() || !readWholeFile(file, loaded))
            return nullptr;
    }
    return parseLoaded(loaded);
}

bool saveXmlDocument(fs::ExclusiveFile &held, xmlDoc *doc, fs::NewFileAccess access) {
    int size = 0;
    const XmlBuffer<xmlChar> bytes = doc ? serialiseSettingsDocument(doc, size) : nullptr;
    return bytes &&
           fs::replaceHeldFile(held, bytes.get(), static_cast<std::size_t>(size), access).ok();
}

}  // namespace swsetting
