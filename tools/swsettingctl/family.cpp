#include "family.h"

#include <cstring>

namespace swsettingctl {

const std::vector<const Family *> &families() {
    static const std::vector<const Family *> all{&emailFamily, &scheduleFamily, &evtlogFamily,
                                                 &userFamily, &daemonFamily};
    return all;
}

const Family *familyNamed(std::string_view name) {
    for (const Family *family : families())
        if (name == family->name) return family;
    return nullptr;
}

std::vector<std::string> familyNames() {
    std::vector<std::string> names;
    for (const Family *family : families()) names.emplace_back(family->name);
    return names;
}

RecordBuffer::RecordBuffer(const Family &family)
    : family_(family),
      storage_(new std::max_align_t[(family.size + sizeof(std::max_align_t) - 1) /
                                    sizeof(std::max_align_t)]) {
    std::memset(storage_.get(), 0, family.size);
}

}  // namespace swsettingctl
