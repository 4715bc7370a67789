/* The public header as a C compiler lays it out. */
#include <stddef.h>
#include <swsetting/swsetting.h>

/* The library and its callers are compiled separately and must agree on these layouts. A changed
   size stops the build here instead of corrupting records at run time. */
_Static_assert(sizeof(EmailSetting) == 580, "EmailSetting");
/* Offsets are checked beside sizes because swapping two members of equal size would leave the
   total of 580 unchanged while SMTPPort moved away from 256. */
_Static_assert(offsetof(EmailSetting, SMTPPort) == 256, "EmailSetting.SMTPPort");
_Static_assert(offsetof(EmailSetting, PwdEncryptMethod) == 576, "EmailSetting.PwdEncryptMethod");
_Static_assert(sizeof(BGASchd) == 36, "BGASchd");
_Static_assert(offsetof(BGASchd, recurDayOfMonth) == 20, "BGASchd.recurDayOfMonth");
_Static_assert(sizeof(BGARCSchd) == 552, "BGARCSchd");
_Static_assert(sizeof(BGASchdSetting) == 2448, "BGASchdSetting");
_Static_assert(offsetof(BGASchdSetting, rcSchd) == 124, "BGASchdSetting.rcSchd");
_Static_assert(sizeof(EvtlogSourceSetting) == 392, "EvtlogSourceSetting");
_Static_assert(sizeof(EvtlogHttpForward) == 448, "EvtlogHttpForward");
_Static_assert(sizeof(EvtlogSetting) == 8728, "EvtlogSetting");
_Static_assert(offsetof(EvtlogSetting, httpForward) == 8272, "EvtlogSetting.httpForward");
_Static_assert(sizeof(SwmgtDaemon) == 472, "SwmgtDaemon");
_Static_assert(sizeof(SwmgtSetting) == 11464, "SwmgtSetting");
_Static_assert(sizeof(UserdbUser) == 280, "UserdbUser");
_Static_assert(sizeof(Userdb) == 4552, "Userdb");
_Static_assert(offsetof(Userdb, version) == 4544, "Userdb.version");
