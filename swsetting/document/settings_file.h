// A family's settings file for the length of one call, with one lifecycle
// for every family (as libgit2's filebuf): the path is found by the settings
// path rule; open() reads the whole file and parses it with the library's
// own options; the document is then read or edited, and commit() saves a
// document in place of the file, or abandon() lets go of it. A default
// document is put in place only while there is no file at all. A file that
// holds a secret has every copy wiped: the bytes read and written, and the
// texts of its secret elements in every document it lets go of.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "document/settings_path.h"
#include "document/xml_document.h"
#include "os/file_system.h"

namespace swsetting {

// How a file is parsed: libxml2 options the family may add
// (XML_PARSE_NOBLANKS, XML_PARSE_RECOVER) and an encoding forced on the
// bytes whatever the document declares (none: as declared).
struct Parsing {
    int options = 0;
    const char *encoding = nullptr;
};
inline constexpr Parsing kAsDeclared{};
inline constexpr Parsing kWithoutBlanks{XML_PARSE_NOBLANKS, "UTF-8"};
inline constexpr Parsing kRecovering{XML_PARSE_RECOVER | XML_PARSE_NOBLANKS, "UTF-8"};

// The largest settings file that any family reads; each family has its
// own cap, none above this.
constexpr std::uint64_t kMaxSettingsFileSize = std::uint64_t{1} << 20;

// The document as libxml2's formatted UTF-8 save writes it (XML
// declaration, one element a line, indented two spaces a level whatever the
// host set for libxml2's indentation on this thread), in one block of
// `size` bytes; empty when it cannot be serialised. Every save writes this.
XmlBuffer<xmlChar> serialiseSettingsDocument(xmlDoc *doc, int &size);

// What a family's file is.
struct SettingsFileKind {
    const char *name;       // in the settings folder
    SettingsFamily family;  // how the folder is asked for
    std::size_t textLimit;  // element texts are handled up to this many bytes
    // Whether the file holds a password: created for its owner alone, never
    // left to others, and its elements of this name (compared without regard
    // to case) wiped wherever the file's documents go; null when it holds none.
    const char *secretElement;
    Parsing parsing;          // how open() parses unless it is told otherwise
    std::uint64_t sizeLimit;  // larger files are not read
    // Opened without sharing while it is read, as the user database is;
    // such a file is read with one read into a buffer of exactly its size.
    bool exclusive;
};

// A file of at most `sizeLimit` bytes read whole and parsed as it declares
// itself, as most families' files are; `secretElement` names the element
// that holds a password.
constexpr SettingsFileKind settingsFileKind(const char *name, SettingsFamily family,
                                            std::uint64_t sizeLimit, std::size_t textLimit,
                                            const char *secretElement = nullptr) {
    return {name, family, textLimit, secretElement, kAsDeclared, sizeLimit, false};
}

// What open() found.
enum class Opened {
    Document,    // the file, parsed
    Missing,     // no file
    Unreadable,  // a file that could not be read now, which says nothing of its content,
                 // or one the file seam's trust rule refuses (another account's file in a
                 // folder others may add files to): never recovered, replaced or renamed
    Damaged,     // a file whose bytes give no document
};

// Whether an exclusive file stays held after open().
enum class Hold {
    WhileReading,  // let go once its bytes are in
    UntilCommit,   // held until commit() or abandon(), so no other exclusive open gets in
    // A file found damaged stays held shared until moveAside() or abandon(),
    // so that no save in place writes it before it is moved aside.
    WhileDamaged,
};

class SettingsFile {
public:
    // The family's file in the settings folder.
    explicit SettingsFile(const SettingsFileKind &kind);
    // A file of the family's kind at a path the caller gives.
    SettingsFile(const SettingsFileKind &kind, std::string path);
    ~SettingsFile();
    SettingsFile(const SettingsFile &) = delete;
    SettingsFile &operator=(const SettingsFile &) = delete;

    // False when the file's path would be longer than a settings path may
    // be: then nothing is opened, created or saved.
    bool located() const { return located_; }
    const std::string &path() const { return path_; }

    // Reads and parses the file, dropping a document opened before.
    Opened open(Parsing parsing, Hold hold = Hold::WhileReading);
    Opened open(Hold hold = Hold::WhileReading) { return open(kind_.parsing, hold); }
    // What open() parsed; null when it found no document. It stays this
    // object's.
    xmlDoc *document() const { return document_.get(); }
    // An element's text within the family's limit (see elementText).
    std::optional<std::string> text(const xmlNode *element) const {
        return elementText(element, kind_.textLimit);
    }

    // When there is no file at all (not merely one that cannot be opened
    // now, nor one behind a link that is not followed), builds the default
    // document with `build` and puts it in place, never over a file that
    // appeared meanwhile. `build` may decline with a status (a configuration
    // value it lacks), which is returned with nothing created. `created`
    // tells whether this call put the file there; a save that failed is not
    // reported, since the read that follows finds out.
    std::int32_t createIfMissing(const std::function<std::int32_t(XmlDocument &)> &build,
                                 bool *created = nullptr);

    // Saves `doc` (the document opened, edited, or a new one) in place of
    // the file, in one step; a held file without letting another exclusive
    // open in first. The hold ends. On failure the file is as it was, and
    // the status says at which step and why.
    // A file that holds the document's bytes already is not replaced: it is
    // flushed once and left as it is (fs::keepIdenticalFile).
    fs::Status commit(xmlDoc *doc);
    fs::Status commit() { return commit(document_.get()); }

    // Renames the file to its own name followed by `suffix`, never over a
    // file of that name; fails (changing nothing) when that path would be
    // longer than a settings path may be. After open(Hold::WhileDamaged)
    // found it damaged, only that file, still held, is renamed.
    fs::Status moveAside(const char *suffix);

    // What a first read does: open(), and where there is no file,
    // createIfMissing(build) and open() again.
    Opened openOrCreate(const std::function<std::int32_t(XmlDocument &)> &build) {
        const Opened opened = open();
        if (opened != Opened::Missing) return opened;
        createIfMissing(build);
        return open();
    }

    // Lets go of the file and the document without saving.
    void abandon();

private:
    bool secret() const { return kind_.secretElement != nullptr; }
    void release(XmlDocument &doc) const;
    // The document's formatted UTF-8 bytes, or none.
    XmlBuffer<xmlChar> serialise(xmlDoc *doc, int &size) const;
    void wipe(XmlBuffer<xmlChar> &bytes, int size) const;

    const SettingsFileKind &kind_;
    std::string path_;
    bool located_ = false;
    XmlDocument document_;
    std::optional<fs::ExclusiveFile> held_;
    std::optional<fs::InputFile> damaged_;  // held after open(Hold::WhileDamaged)
};

}  // namespace swsetting
