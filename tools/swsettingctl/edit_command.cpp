// edit FAMILY: the family's JSON in the user's editor; checked, shown as a
// diff and applied, and opened again with the reason on an error (as
// kubectl edit does).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "family_edit.h"
#include "json_input.h"
#include "output.h"
#include "platform.h"
#include "record_json.h"

namespace swsettingctl {

namespace {

// These lines go before the JSON at each opening; withoutComments takes them off again before the
// text is compared or parsed, so every line here must begin with //.
const char *const kHeader =
    "// Edit the settings below and save to apply them; lines starting with // are\n"
    "// ignored. Passwords are left out: add \"password\": \"...\" beside one to give it\n"
    "// anew. Save the file unchanged, or empty it, to cancel.\n";

// VISUAL wins over EDITOR, and a variable that is set but empty counts as unset, so the platform's
// default is reached only when neither holds text.
std::string editor() {
    for (const char *name : {"VISUAL", "EDITOR"})
        if (const char *value = std::getenv(name); value != nullptr && *value != '\0') return value;
    return platform::defaultEditor();
}

void writeText(const std::filesystem::path &file, const std::string &text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // The flush forces buffered text out, so a full disk fails here and not unnoticed in the
    // destructor, before the editor would open a cut-off file.
    if (!out.flush()) throw Failure("cannot write " + file.string());
}

// The user's text without the lines of comment the tool put before it.
std::string withoutComments(const std::string &text) {
    // Only a line with // in its first column is dropped; an indented one stays and reaches the
    // parser. Each kept line gets a newline, so an editor that adds or drops the last newline does
    // not make the text look changed.
    std::istringstream lines(text);
    std::string line, kept;
    while (std::getline(lines, line))
        if (line.rfind("//", 0) != 0) kept += line + "\n";
    return kept;
}

// Every line of a message needs its own //, or its second line would be parsed as JSON on the next
// round: "a\nb" becomes "// error: a" and "// b".
std::string commented(const std::string &message) {
    std::string text = "// error: ";
    for (const char c : message) {
        text += c;
        if (c == '\n') text += "// ";
    }
    return text + "\n";
}

}  // namespace

int editFamily(const std::string &name) {
    const Family &family = knownFamily(name);
    requireWritable(family);
    FamilyEdit edit(family);
    edit.check();  // a recovered file, an undecryptable password: before any editing

    // A local object, so that the folder with the settings text is removed on return and on a
    // thrown error alike; a removal that fails is ignored, since a destructor must not throw.
    struct Folder {
        std::filesystem::path path{platform::makePrivateFolder()};
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } folder;
    const std::filesystem::path file = folder.path / (std::string(family.name) + ".json");
    const std::string original = edit.current().json(Listing{false}).dump(2) + "\n";
    std::string shown = kHeader + original;
    bool failedBefore = false;
    while (true) {
        writeText(file, shown);
        const int status = platform::runEditor(editor(), file.string());
        if (status != 0)
            throw Failure("the editor (" + editor() + ") ended with status " +
                          std::to_string(status) + "; nothing was written");
        std::string text = readInput(file.string());
        const std::string content = withoutComments(text);
        // Blank text or text equal to what was last shown cancels. After an error, `shown` holds
        // the rejected text, so saving that again unchanged ends the loop with exit code 1, where
        // a cancel at the first opening returns 0.
        if (content.find_first_not_of(" \t\r\n") == std::string::npos ||
            content == withoutComments(shown)) {
            if (failedBefore) throw RejectedValue("edit cancelled; nothing was written");
            print("edit cancelled: no changes\n");
            return 0;
        }
        // A rejected attempt may have changed part of the record and noted passwords as given;
        // each round therefore starts again from the record as read.
        edit.restart();
        try {
            Json document = parseDocument(content, file.filename().string());
            JsonApply apply{edit.current(), edit.record(), {}, {}};
            applyJson(apply, document);
            wipePasswords(document);
            for (const std::string &path : apply.passwordsGiven) edit.passwordGiven(path);
            // Inside the try, so that a RejectedValue opens the editor again with the reason. A
            // Failure is a separate type that is not caught here and ends the command.
            edit.check();
            for (const std::string &text : apply.notes) note(text);
        } catch (const RejectedValue &rejected) {
            std::fprintf(stderr, "swsettingctl: %s\n", rejected.what());
            shown = kHeader + commented(rejected.what()) + content;
            failedBefore = true;
            continue;
        }
        platform::wipe(text.data(), text.size());
        edit.printChanges();
        if (!edit.changes().empty()) edit.commit();
        return 0;
    }
}

}  // namespace swsettingctl
