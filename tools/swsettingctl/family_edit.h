// One change to one family, as every command that writes makes it: the
// record as read, the record as it is to be, the checks that the library
// stores every changed field as asked, a dry run's diff, the write, the
// system log's line, and the read back that shows the change is stored.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "family.h"
#include "family_io.h"
#include "record_changes.h"

namespace swsettingctl {

class FamilyEdit {
public:
    // Reads the family. With `mayBeUnreadable` (reset), a read that fails
    // leaves the current record empty instead of failing.
    explicit FamilyEdit(const Family &family, bool mayBeUnreadable = false);

    const Family &family() const { return family_; }
    Record current() const { return before_.record(); }
    Record record() const { return after_.record(); }
    RecordBuffer &buffer() { return after_; }
    bool readable() const { return readable_; }

    // Back to the record as read, for another attempt.
    void restart();

    // The password at `path` is given anew, or cleared on purpose.
    void passwordGiven(const std::string &path) { given_.insert(path); }
    void passwordCleared(const std::string &path) { cleared_.insert(path); }

    std::vector<FieldChange> changes() const;
    // Throws RejectedValue for the first change the library would not store
    // as it is, or a password that would be lost without --clear; Failure
    // for a stored password that does not decrypt and would be written
    // back, or (with `refuseRecovered`) a family whose file the read had to
    // recover: a change made on the defaults it put in place.
    void check(bool refuseRecovered = true) const;

    // Prints the changes ("unchanged" when there are none) and writes
    // nothing.
    void printChanges() const;
    // Writes the record when it differs from the one read (or that did not
    // read), records the change in the system log, reads the family back
    // and compares. With `strict`, throws Failure naming a changed field
    // that reads back otherwise; fields the library changed besides (all,
    // without `strict`) are named in notes. Returns whether it wrote.
    bool commit(bool strict = true);

private:
    const Family &family_;
    RecordBuffer before_;
    RecordBuffer after_;
    bool readable_ = true;
    ReadOutcome outcome_;
    std::vector<std::string> undecryptable_;
    std::set<std::string> given_;
    std::set<std::string> cleared_;
};

// The system log's line for a change: who, the family, the fields.
void auditChange(const Family &family, const std::vector<std::string> &fields,
                 const std::string &what = "changed");

}  // namespace swsettingctl
