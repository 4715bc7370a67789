/*
 * Looks up the settings families by name and manages the memory of their records. Commands pass
 * the user's word to knownFamily, which returns a family or throws with a suggestion. A
 * RecordBuffer then holds one record of that family, zeroed at first and wiped at the end.
 */
#include "family.h"

#include <cstring>

#include "platform.h"
#include "suggestion.h"

namespace swsettingctl {

const std::vector<const Family *> &families() {
    static const std::vector<const Family *> all{&emailFamily, &scheduleFamily, &evtlogFamily,
                                                 &userFamily, &daemonFamily};
    return all;
}

const Family *familyNamed(std::string_view name) {
    // The match is exact, case included; no match gives null, which knownFamily turns into an
    // error.
    for (const Family *family : families())
        if (name == family->name) return family;
    return nullptr;
}

std::vector<std::string> familyNames() {
    std::vector<std::string> names;
    for (const Family *family : families()) names.emplace_back(family->name);
    return names;
}

const Family &knownFamily(std::string_view name) {
    if (const Family *family = familyNamed(name)) return *family;
    throw RejectedValue("unknown family '" + std::string(name) + "'" +
                        didYouMean(name, familyNames()) +
                        "; the families are email, schedules, evtlog, users and daemons");
}

namespace {

// Rounds up to whole units, so the storage suits any record type: with units of 16 bytes, 100
// bytes take 7 units.
std::size_t words(std::size_t bytes) {
    return (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
}

}  // namespace

RecordBuffer::RecordBuffer(const Family &family)
    : family_(family), storage_(new std::max_align_t[words(family.size)]) {
    std::memset(storage_.get(), 0, family.size);
}

RecordBuffer::RecordBuffer(const RecordBuffer &other)
    : family_(other.family_), storage_(new std::max_align_t[words(other.family_.size)]) {
    std::memcpy(storage_.get(), other.storage_.get(), family_.size);
}

RecordBuffer::~RecordBuffer() {
    // Runs before the members are destroyed, so the bytes are still owned here.
    platform::wipe(storage_.get(), family_.size);
}

}  // namespace swsettingctl
