/*
 * Carries one change of a family from reading to proof that it was stored. The constructor reads
 * the record into before_ and copies it to after_, which callers alter; every list of changes is
 * the difference between the two. Callers run check before commit, as commit does not call it.
 * commit writes after_, logs the field paths and reads the family into a third record to compare.
 */
#include "family_edit.h"

#include <cstring>

#include "output.h"
#include "platform.h"
#include "stored_password.h"

namespace swsettingctl {

FamilyEdit::FamilyEdit(const Family &family, bool mayBeUnreadable)
    : family_(family), before_(family), after_(family) {
    try {
        outcome_ = readFamily(family, before_);
    } catch (const Failure &failure) {
        // Without leave to go on, the read's error ends the command. With it, before_ is what the
        // failed read left, and readable_ makes commit write even when no field differs.
        if (!mayBeUnreadable) throw;
        readable_ = false;
        note(std::string(family.name) + " does not read now: " + failure.what());
    }
    std::memcpy(after_.bytes(), before_.bytes(), family.size);
    // Only a record that was read can be searched; the paths found are held until check, since the
    // change may yet replace, clear or remove those passwords.
    if (readable_) undecryptable_ = undecryptablePasswords(family, before_);
}

void FamilyEdit::restart() {
    // before_ is never altered after the constructor, so it serves any number of attempts. The two
    // sets go as well, or a password given in an earlier attempt would excuse one in the next.
    std::memcpy(after_.bytes(), before_.bytes(), family_.size);
    given_.clear();
    cleared_.clear();
}

std::vector<FieldChange> FamilyEdit::changes() const {
    return changesBetween(current(), record());
}

void FamilyEdit::check(bool refuseRecovered) const {
    if (outcome_.recovered && refuseRecovered)
        throw Failure(std::string(family_.file) + " was damaged: the library moved it to " +
                      family_.file +
                      ".old and wrote the defaults, so nothing was written; look at the "
                      "defaults (swsettingctl show " +
                      family_.name + ") and change them again, or load a backup");
    // The whole new record goes to refusalOf with each change, since whether a field is stored can
    // depend on another one.
    const Record after = record();
    for (const FieldChange &change : changes()) {
        const std::string why = refusalOf(change, after);
        if (!why.empty()) throw RejectedValue(change.path + ": " + why + "; nothing was written");
        // A password the change no longer stores is lost: only on purpose.
        if (change.node->type == NodeType::Password && change.before != nullptr &&
            *(change.before + change.node->offset) != 0 && change.after == nullptr &&
            !cleared_.count(change.path)) {
            // A password can vanish for two reasons. If its entry is gone too, the user removed
            // the entry and the loss is meant; if the entry is still in use, another field, such
            // as one that turns the login off, made it unstored, and that needs --clear.
            bool entryStays = true;
            try {
                after.find(change.path, Record::Check::InUse);
            } catch (const RejectedValue &) {
                entryStays = false;
            }
            if (entryStays)
                throw RejectedValue(change.path +
                                    ": the stored password would be dropped (it is not stored as "
                                    "the entry is now set); add --clear " +
                                    change.path + " to drop it; nothing was written");
        }
    }
    for (const std::string &path : undecryptable_) {
        // A password given anew or cleared replaces the one that does not decrypt, so only the
        // untouched ones can stop the write.
        if (given_.count(path) || cleared_.count(path)) continue;
        try {
            after.find(path);
        } catch (const RejectedValue &) {
            continue;  // no longer stored
        }
        throw Failure(std::string(family_.name) + "." + path + ": " + kUndecryptable +
                      "; nothing was written. Configure the key it was stored with, or give the "
                      "password anew (swsettingctl set " +
                      family_.name + " " + path + ") or clear it (--clear " + path + ")");
    }
}

void FamilyEdit::printChanges() const {
    const std::vector<FieldChange> list = changes();
    if (list.empty()) print("unchanged\n");
    for (const FieldChange &change : list)
        print(changeLine(family_.name, change, current()) + "\n");
}

bool FamilyEdit::commit(bool strict) {
    const std::vector<FieldChange> asked = changes();
    // Nothing is written when nothing differs, so the file and the system log stay as they are; a
    // family that did not read is written all the same.
    if (asked.empty() && readable_) return false;
    writeFamily(family_, after_);
    std::vector<std::string> fields;
    for (const FieldChange &change : asked) fields.push_back(change.path);
    auditChange(family_, fields);

    // A fresh record, so that what is compared comes from the store and not from memory. Here the
    // record as asked is the old side and the one read back the new.
    RecordBuffer back(family_);
    readFamily(family_, back);
    std::set<std::string> askedPaths(fields.begin(), fields.end());
    std::string failed;
    for (const FieldChange &change : changesBetween(record(), back.record())) {
        // Only a field the user asked to change can fail the command; a difference elsewhere is
        // the library's doing and is told in a note. All failed fields are gathered first, so one
        // message names them all.
        if (strict && askedPaths.count(change.path)) {
            failed += (failed.empty() ? "" : "; ") + changeLine(family_.name, change, record());
        } else {
            note("the library also changed " + changeLine(family_.name, change, record()));
        }
    }
    if (!failed.empty())
        throw Failure(
            std::string(family_.name) +
            " was written but reads back otherwise than asked (asked -> read back): " + failed);
    return true;
}

void auditChange(const Family &family, const std::vector<std::string> &fields,
                 const std::string &what) {
    std::string list;
    std::size_t shown = 0;
    for (const std::string &field : fields) {
        // The length is tested before each addition, so the list can pass 700 characters by one
        // path. The rest are only counted: with 40 paths and 37 listed, the line ends in " and 3
        // more".
        if (list.size() > 700) break;
        list += (list.empty() ? "" : ", ") + field;
        ++shown;
    }
    if (shown < fields.size()) list += " and " + std::to_string(fields.size() - shown) + " more";
    platform::auditLog(std::string(family.name) + " " + what + " by " + platform::invokingUser() +
                       (list.empty() ? "" : ": " + list));
}

}  // namespace swsettingctl
