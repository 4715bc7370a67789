// Stand-ins of the library's exports, so that a DLL built from DllMain and
// the .def file can be loaded without the rest of the library.
#include "swsetting.h"

extern "C" int32_t readEmailSetting(EmailSetting *) {
    return SWSETTING_OK;
}
extern "C" int32_t writeEmailSetting(EmailSetting *) {
    return SWSETTING_OK;
}
