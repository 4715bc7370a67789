// A settings family as the tool sees it: its name, its store, its record's
// field tree and the library calls that read and write the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "record_field.h"

namespace swsettingctl {

struct Family {
    const char *name;       // on the command line: "email"
    const char *title;      // in messages: "e-mail settings"
    const char *file;       // the settings file, or null (registry)
    std::size_t size;       // bytes of the record
    bool nullText;          // its file reads the text "(null)" as the empty text
    std::size_t fileLimit;  // bytes of the largest file the library reads
    const Node &(*layout)();
    int32_t (*read)(unsigned char *record);
    int32_t (*write)(unsigned char *record);  // null: read-only here
};

// A library reader or writer of record type R as a Family's read or write.
template <typename R, int32_t (*Call)(R *)>
int32_t onRecord(unsigned char *record) {
    return Call(reinterpret_cast<R *>(record));
}

extern const Family emailFamily;
extern const Family scheduleFamily;
extern const Family evtlogFamily;
extern const Family userFamily;
extern const Family daemonFamily;

// Every family, in the order of dump and check.
const std::vector<const Family *> &families();
const Family *familyNamed(std::string_view name);
std::vector<std::string> familyNames();
// The family, or RejectedValue naming the nearest one.
const Family &knownFamily(std::string_view name);

// A zero-filled record of a family, as the library's readers want it; its
// bytes (which may hold passwords) are wiped when it goes.
class RecordBuffer {
public:
    explicit RecordBuffer(const Family &family);
    RecordBuffer(const RecordBuffer &other);
    RecordBuffer &operator=(const RecordBuffer &) = delete;
    ~RecordBuffer();
    unsigned char *bytes() const { return reinterpret_cast<unsigned char *>(storage_.get()); }
    Record record() const { return Record(family_.layout(), bytes(), family_.nullText); }
    const Family &family() const { return family_; }

private:
    const Family &family_;
    std::unique_ptr<std::max_align_t[]> storage_;
};

}  // namespace swsettingctl
