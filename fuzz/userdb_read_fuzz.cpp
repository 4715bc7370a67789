// Feeds arbitrary bytes to readUserdb as the user database file. Every call
// must return a defined status and leave every text field terminated within
// its field, with no more users than the record holds.
#include <swsetting/swsetting.h>

#include "fuzz_support.h"

using swsetting::fuzz::requireTerminated;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = swsetting::fuzz::putSettingsFile("userdb.xml", data, size);
    Userdb db{};
    const std::int32_t status = readUserdb(&db, path.c_str());
    if (status != SWSETTING_OK && status != SWSETTING_E_PARSE && status != SWSETTING_E_ROOT)
        std::abort();
    if (db.numOfUser > 16) std::abort();
    requireTerminated(db.version);
    for (const UserdbUser &u : db.users) {
        requireTerminated(u.name);
        requireTerminated(u.fullName);
        requireTerminated(u.password);
        requireTerminated(u.email);
    }
    return 0;
}
