// Feeds arbitrary bytes to writeUserdb as the existing user database file,
// with a record read from the same bytes (or a fixed one). The write must
// return a defined status and, when it succeeds, leave a file that loads.
#include <swsetting/swsetting.h>

#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = swsetting::fuzz::putSettingsFile("userdb.xml", data, size);
    Userdb db{};
    if (readUserdb(&db, path.c_str()) != SWSETTING_OK) {
        db.numOfUser = 2;
        std::strcpy(db.users[1].fullName, "A & <B>");
    }
    const std::int32_t status = writeUserdb(&db);
    if (status != SWSETTING_OK && status != SWSETTING_E_PARSE && status != SWSETTING_E_SAVE)
        std::abort();
    if (status == SWSETTING_OK) {
        Userdb back{};
        const std::int32_t reread = readUserdb(&back, path.c_str());
        if (reread != SWSETTING_OK && reread != SWSETTING_E_ROOT) std::abort();
    }
    return 0;
}
