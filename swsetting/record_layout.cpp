// The records cross the interface as plain structures that the callers lay
// out the same way: their sizes and offsets are fixed here, and their
// integers are little-endian, as every system the library is built for.
#include <swsetting/swsetting.h>

#include <bit>
#include <cstddef>

// Checks at compile time that the records below keep their sizes and field offsets; nothing here
// exists at run time, and a mismatch stops the build. A record held inside another is also checked
// on its own, so the outer numbers build on the inner ones: BGASchd's 36 bytes go into BGARCSchd,
// whose 552 go into BGASchdSetting. Growing an inner record therefore moves whatever follows it in
// the outer ones. Only sizes and offsets are compared, so a change of a field's type or signedness
// alone does not show.
static_assert(std::endian::native == std::endian::little,
              "the records' integers are little-endian");

// The field may be a path into nested members, and both names are turned into text, so a failed
// check names its field, such as "BGASchd.recur.weekly.recurMask".
#define SWSETTING_AT(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "." #field)

static_assert(sizeof(EmailSetting) == 580);
SWSETTING_AT(EmailSetting, SMTPHost, 0);
SWSETTING_AT(EmailSetting, SMTPPort, 256);
SWSETTING_AT(EmailSetting, SMTPAuth, 260);
SWSETTING_AT(EmailSetting, setByUser, 261);
SWSETTING_AT(EmailSetting, SMTPEncryption, 262);
SWSETTING_AT(EmailSetting, reserved1, 263);
SWSETTING_AT(EmailSetting, username, 264);
SWSETTING_AT(EmailSetting, password, 296);
SWSETTING_AT(EmailSetting, from, 328);
SWSETTING_AT(EmailSetting, subject, 376);
SWSETTING_AT(EmailSetting, reserved2, 504);
SWSETTING_AT(EmailSetting, versionMajor, 568);
SWSETTING_AT(EmailSetting, versionMinor, 572);
SWSETTING_AT(EmailSetting, PwdEncryptMethod, 576);

static_assert(sizeof(BGASchd) == 36);
SWSETTING_AT(BGASchd, kind, 0);
SWSETTING_AT(BGASchd, reserved1, 4);
SWSETTING_AT(BGASchd, enabled, 8);
SWSETTING_AT(BGASchd, recurType, 9);
SWSETTING_AT(BGASchd, startTime, 10);
SWSETTING_AT(BGASchd, duration, 12);
SWSETTING_AT(BGASchd, recur.weekly.recurInterval, 16);
SWSETTING_AT(BGASchd, recur.weekly.recurMask, 17);
// The monthly mask lies on the byte of the weekly interval, 16, not on that of the weekly mask,
// 17. The two forms overlap, so these bytes can be read only once it is known which form was
// stored.
SWSETTING_AT(BGASchd, recur.monthly.recurMask, 16);
SWSETTING_AT(BGASchd, recurDayPattern, 18);
SWSETTING_AT(BGASchd, reserved2, 19);
SWSETTING_AT(BGASchd, recurDayOfMonth, 20);
// Shares byte 20 with recurDayOfMonth, so writing one overwrites the other; recurDayOfWeek at 21
// stays apart.
SWSETTING_AT(BGASchd, recurOrdinal, 20);
SWSETTING_AT(BGASchd, recurDayOfWeek, 21);
SWSETTING_AT(BGASchd, reserved3, 22);
SWSETTING_AT(BGASchd, recurEndType, 24);
SWSETTING_AT(BGASchd, recurCount, 25);
SWSETTING_AT(BGASchd, reserved4, 26);
SWSETTING_AT(BGASchd, startDateDay, 28);
SWSETTING_AT(BGASchd, startDateMonth, 29);
SWSETTING_AT(BGASchd, startDateYear, 30);
SWSETTING_AT(BGASchd, endDateDay, 32);
SWSETTING_AT(BGASchd, endDateMonth, 33);
SWSETTING_AT(BGASchd, endDateYear, 34);

static_assert(sizeof(BGARCSchd) == 552);
SWSETTING_AT(BGARCSchd, schd, 0);
SWSETTING_AT(BGARCSchd, autoFix, 36);
SWSETTING_AT(BGARCSchd, pause, 37);
SWSETTING_AT(BGARCSchd, numLogicalDrive, 38);
SWSETTING_AT(BGARCSchd, deviceID, 40);

static_assert(sizeof(BGASchdSetting) == 2448);
SWSETTING_AT(BGASchdSetting, maxNumMPSchd, 0);
SWSETTING_AT(BGASchdSetting, maxNumNTPSchd, 6);
SWSETTING_AT(BGASchdSetting, numMPSchd, 7);
SWSETTING_AT(BGASchdSetting, numNTPSchd, 13);
SWSETTING_AT(BGASchdSetting, mpSchd, 16);
SWSETTING_AT(BGASchdSetting, brcSchd, 52);
SWSETTING_AT(BGASchdSetting, scSchd, 88);
SWSETTING_AT(BGASchdSetting, rcSchd, 124);
// rcSchd takes 2332 - 124 = 2208 bytes, room for four BGARCSchd of 552. A fifth would push this
// field and all after it along by 552.
SWSETTING_AT(BGASchdSetting, psOnSchd, 2332);
SWSETTING_AT(BGASchdSetting, psOffSchd, 2368);
SWSETTING_AT(BGASchdSetting, ntpSchd, 2404);
SWSETTING_AT(BGASchdSetting, version, 2440);

static_assert(sizeof(EvtlogSourceSetting) == 392);
SWSETTING_AT(EvtlogSourceSetting, WWN, 0);
SWSETTING_AT(EvtlogSourceSetting, sourceName, 20);
SWSETTING_AT(EvtlogSourceSetting, logLocations, 52);
SWSETTING_AT(EvtlogSourceSetting, filename, 56);
SWSETTING_AT(EvtlogSourceSetting, maxFileSize, 312);
SWSETTING_AT(EvtlogSourceSetting, syncInterval, 320);
SWSETTING_AT(EvtlogSourceSetting, eventFilterLevel, 324);
SWSETTING_AT(EvtlogSourceSetting, pollingInterval, 325);
SWSETTING_AT(EvtlogSourceSetting, syncTime, 326);
SWSETTING_AT(EvtlogSourceSetting, reserved, 327);

static_assert(sizeof(EvtlogHttpForward) == 448);
SWSETTING_AT(EvtlogHttpForward, enabled, 0);
SWSETTING_AT(EvtlogHttpForward, spec, 1);
SWSETTING_AT(EvtlogHttpForward, filterLevel, 2);
SWSETTING_AT(EvtlogHttpForward, ssl, 3);
SWSETTING_AT(EvtlogHttpForward, ip, 4);
SWSETTING_AT(EvtlogHttpForward, port, 20);
SWSETTING_AT(EvtlogHttpForward, url, 22);
SWSETTING_AT(EvtlogHttpForward, useAuth, 278);
// Unless the record is packed, an odd offset is open only to a member with byte alignment; a wider
// one would start at 280 and push password and method along.
SWSETTING_AT(EvtlogHttpForward, username, 279);
SWSETTING_AT(EvtlogHttpForward, password, 407);
SWSETTING_AT(EvtlogHttpForward, method, 439);

static_assert(sizeof(EvtlogSetting) == 8728);
SWSETTING_AT(EvtlogSetting, numSettings, 0);
SWSETTING_AT(EvtlogSetting, logLocations, 4);
SWSETTING_AT(EvtlogSetting, reserved, 8);
SWSETTING_AT(EvtlogSetting, defaultSetting, 40);
SWSETTING_AT(EvtlogSetting, settings, 432);
// settings takes 8272 - 432 = 7840 bytes, room for 20 sources of 392, the size that defaultSetting
// also takes from 40 to 432.
SWSETTING_AT(EvtlogSetting, httpForward, 8272);
SWSETTING_AT(EvtlogSetting, version, 8720);

static_assert(sizeof(SwmgtDaemon) == 472);
SWSETTING_AT(SwmgtDaemon, Name, 0);
SWSETTING_AT(SwmgtDaemon, reserved1, 32);
SWSETTING_AT(SwmgtDaemon, StartupType, 33);
SWSETTING_AT(SwmgtDaemon, Internal, 34);
SWSETTING_AT(SwmgtDaemon, InUse, 35);
SWSETTING_AT(SwmgtDaemon, DisplayOrder, 36);
SWSETTING_AT(SwmgtDaemon, reserved2, 37);
SWSETTING_AT(SwmgtDaemon, DaemonPath, 40);
SWSETTING_AT(SwmgtDaemon, DaemonCmd, 296);
SWSETTING_AT(SwmgtDaemon, DaemonParam, 328);
SWSETTING_AT(SwmgtDaemon, reserved3, 456);

static_assert(sizeof(SwmgtSetting) == 11464);
SWSETTING_AT(SwmgtSetting, DaemonCount, 0);
SWSETTING_AT(SwmgtSetting, PollingInterval, 1);
SWSETTING_AT(SwmgtSetting, HeartBeatInterval, 2);
SWSETTING_AT(SwmgtSetting, SockPort, 4);
SWSETTING_AT(SwmgtSetting, Daemons, 8);
// Daemons takes 11336 - 8 = 11328 bytes, room for 24 entries of 472.
SWSETTING_AT(SwmgtSetting, reserved, 11336);
SWSETTING_AT(SwmgtSetting, Version, 11456);

static_assert(sizeof(UserdbUser) == 280);
SWSETTING_AT(UserdbUser, name, 0);
SWSETTING_AT(UserdbUser, fullName, 32);
SWSETTING_AT(UserdbUser, reserved1, 72);
SWSETTING_AT(UserdbUser, password, 104);
// The password before this has 208 - 104 = 104 bytes, the same as AdminPassword's text: 103
// characters and the NUL.
SWSETTING_AT(UserdbUser, email, 208);
SWSETTING_AT(UserdbUser, userGroupId, 256);
SWSETTING_AT(UserdbUser, enabled, 257);
SWSETTING_AT(UserdbUser, reserved2, 258);
SWSETTING_AT(UserdbUser, eventFilters, 264);
SWSETTING_AT(UserdbUser, reserved3, 266);
// Only the size is fixed here, not the places of what is inside; 264 + 2 = 266 is where reserved3
// starts.
static_assert(sizeof(UserdbEventFilters) == 2);

static_assert(sizeof(Userdb) == 4552);
SWSETTING_AT(Userdb, reserved1, 0);
SWSETTING_AT(Userdb, maxUser, 2);
SWSETTING_AT(Userdb, reserved2, 3);
SWSETTING_AT(Userdb, numOfUser, 56);
SWSETTING_AT(Userdb, reserved3, 57);
SWSETTING_AT(Userdb, users, 64);
// users takes 4544 - 64 = 4480 bytes, room for 16 users of 280. The last 8 bytes begin with the
// version, as in BGASchdSetting, EvtlogSetting and SwmgtSetting.
SWSETTING_AT(Userdb, version, 4544);
