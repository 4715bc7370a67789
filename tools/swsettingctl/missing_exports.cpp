// Stand-ins for library functions that this build of the library does not
// export yet (CMake names them); each reports kNotInLibrary.
#include "status_text.h"
#include "swsetting.h"

extern "C" {

#ifdef SWSETTINGCTL_MISSING_readBGASchdSetting
// Defined only when its macro is set, so that the tool links and the command fails at run time
// with a status. The record is left untouched: a caller must look at the status before reading it.
int32_t readBGASchdSetting(BGASchdSetting *) {
    return swsettingctl::kNotInLibrary;
}
#endif
#ifdef SWSETTINGCTL_MISSING_writeBGASchdSetting
int32_t writeBGASchdSetting(const BGASchdSetting *) {
    return swsettingctl::kNotInLibrary;
}
#endif
#ifdef SWSETTINGCTL_MISSING_readEvtlogSetting
int32_t readEvtlogSetting(EvtlogSetting *) {
    return swsettingctl::kNotInLibrary;
}
#endif
#ifdef SWSETTINGCTL_MISSING_writeEvtlogSetting
// Nothing is stored, and the status is the sole sign of that.
int32_t writeEvtlogSetting(const EvtlogSetting *) {
    return swsettingctl::kNotInLibrary;
}
#endif
#ifdef SWSETTINGCTL_MISSING_readSwmgt
int32_t readSwmgt(void *, SwmgtSetting *) {
    return swsettingctl::kNotInLibrary;
}
#endif
#ifdef SWSETTINGCTL_MISSING_writeSwmgtDaemonStarttype
int32_t writeSwmgtDaemonStarttype(void *, const char *, uint32_t) {
    return swsettingctl::kNotInLibrary;
}
#endif
#ifdef SWSETTINGCTL_MISSING_createUserdb
// Neither the Userdb nor the byte buffer is filled.
int32_t createUserdb(Userdb *, uint8_t *) {
    return swsettingctl::kNotInLibrary;
}
#endif
#ifdef SWSETTINGCTL_MISSING_readUserdb
int32_t readUserdb(Userdb *, const char *) {
    return swsettingctl::kNotInLibrary;
}
#endif
#ifdef SWSETTINGCTL_MISSING_writeUserdb
int32_t writeUserdb(const Userdb *) {
    return swsettingctl::kNotInLibrary;
}
#endif
}
