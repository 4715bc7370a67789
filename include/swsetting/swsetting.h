/*
 * swsetting: settings store of the storage-management agent.
 *
 * Every function fills or writes a caller-owned record in one
 * self-contained call: the settings file (or registry key) is read, the
 * record is converted, the file is saved and everything is released before
 * the call returns. The library keeps no pointer to a record and hands out
 * nothing it allocates. Hand readers zero-filled records: a reader fills
 * only the fields it finds in the store.
 *
 * Texts are NUL-terminated 8-bit texts; the settings files hold UTF-8.
 * Limits chosen by this library:
 *  - An element text longer than the family's working buffer (255
 *    characters for the e-mail settings, 1023 for the event-logger
 *    settings) is cut to it before it is converted; a field then keeps
 *    what fits.
 *  - A settings path longer than 254 characters is never cut: a reader
 *    returns SWSETTING_E_PARSE and a writer SWSETTING_E_SAVE
 *    (writeBGASchdSetting and writeUserdb, which load the file first,
 *    SWSETTING_E_PARSE). When the
 *    aside path of a damaged e-mail settings file would be longer, the file
 *    is not moved and the read returns SWSETTING_E_PARSE.
 *  - A settings file larger than its family's cap (SWSETTING_EMAIL_,
 *    SWSETTING_SCHEDULE_, SWSETTING_EVTLOG_ and SWSETTING_USERDB_FILE_MAX_SIZE,
 *    1 MiB each) is not read: the reader returns SWSETTING_E_PARSE and
 *    leaves the file as it is.
 *  - A document with more than 256 attributes on one element, more than 256
 *    namespaces declared on an element and its ancestors, an element inside
 *    more than 256 others, an internal DTD subset above 16 KiB, or a
 *    parameter entity, is damaged: SWSETTING_E_PARSE, and the e-mail reader
 *    moves it aside and writes the default file, as for any damaged file.
 *    With these limits and the size caps, no file makes a call take more
 *    than bounded time and memory.
 *  - A text cut to its field never ends inside a UTF-8 character.
 *
 * Every function returns SWSETTING_E_NULL_ARGUMENT, touching nothing, when
 * a pointer it needs is null (only readSwmgt's and
 * writeSwmgtDaemonStarttype's `reserved` may be null).
 *
 * Saving: a save writes a new file beside the old one and renames it into
 * place, so a failed or interrupted save leaves the previous file whole,
 * and a second hard link to the file keeps the old content. Only where the
 * process may not write the folder but may write the file (the agent's
 * account owning its files in a folder root owns) is the file written in
 * place instead, keeping its owner, group and mode: that save is not
 * atomic, and a failure or kill during it may leave a damaged file. A
 * default file is only ever created where the folder may be written, and
 * never replaces a file that another call saved meanwhile. Where the saver
 * may write the folder but not give a replaced file its owner back, the
 * saver becomes the file's owner.
 * Trust (the library may run as root over folders others can reach):
 *  - A symbolic link, at a settings file or on its path, is followed only
 *    when root or the calling user owns it and the folder that holds it,
 *    and nobody else may write that folder. A trusted link stays a link:
 *    the file it names is read and replaced (or created, when it dangles).
 *    Any other link fails the call (a reader SWSETTING_E_PARSE, a writer
 *    SWSETTING_E_SAVE, or SWSETTING_E_PARSE where the writer loads the file
 *    first) and its target is never touched.
 *  - In a folder that accounts other than root, the calling user and the
 *    folder's owner may add files to (on POSIX: writable by group or
 *    others, sticky or not), a settings file is used only when root or the
 *    calling user owns it and nobody else may write it; any other file
 *    there fails the call as an untrusted link does, and is never replaced,
 *    moved aside or renamed. In a folder only its owner may add files to,
 *    files are read whoever owns them.
 *  - Only regular files are read or replaced: a FIFO, socket, device or
 *    folder fails the call at once, with no recovery or default file.
 *  - A new file that holds a password (e-mail settings, event-logger
 *    settings, user database) is created for its owner alone, a new
 *    schedule file 0644 less the umask. A replaced file keeps its mode, and
 *    where the process may its owner and group, but a file holding a
 *    password never stays open to others, and a file whose group the saver
 *    cannot keep gives its new group nothing.
 *  - Record texts are read up to the end of their field even when the
 *    caller left no NUL. A record text that is not UTF-8 is saved as if its
 *    bytes were ISO-8859-1, and control characters that XML cannot hold are
 *    left out, so that a saved file always reads back.
 *  - A clear password longer than the 31 characters of its field is cut.
 */
#ifndef SWSETTING_H
#define SWSETTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The exports are the only symbols an ELF shared library built with hidden
 * visibility shows; the DLL lists them in its .def file instead. */
#if defined(__ELF__)
#define SWSETTING_API __attribute__((visibility("default")))
#else
#define SWSETTING_API
#endif

/* The exports use the C calling convention on Windows whatever the caller's
 * default (a caller built with /Gz or -mrtd makes stdcall the default). */
#if defined(_WIN32)
#define SWSETTING_CALL __cdecl
#else
#define SWSETTING_CALL
#endif

/* ---- Status codes ------------------------------------------------------ */

/* Success. */
#define SWSETTING_OK 0
/* A required pointer argument is null. */
#define SWSETTING_E_NULL_ARGUMENT 0x100
/* The daemon registry key (or, for a start-type change, the daemon's
 * subkey) cannot be opened. */
#define SWSETTING_E_REGISTRY_KEY 0x103
/* A daemon's subkey cannot be opened while the list is read, or the start
 * type cannot be written. */
#define SWSETTING_E_REGISTRY_SUBKEY 0x115
/* The HTTP forwarding block names no spec or an unrecognised one. */
#define SWSETTING_E_FORWARD_SPEC 0x11D
/* The settings document cannot be loaded or parsed. */
#define SWSETTING_E_PARSE 0x80000
/* The user database document has no root element "userDatabase". */
#define SWSETTING_E_ROOT 0x80001
/* The settings document could not be saved; the previous file is
 * unchanged. */
#define SWSETTING_E_SAVE 0x80002
/* A configuration value the call needs (cipher key, initial administrator
 * password) is missing or invalid; nothing was changed. */
#define SWSETTING_E_CONFIG 0x80003

/* ---- E-mail notification settings ("emailsetting.xml") ----------------- */

/* The largest "emailsetting.xml" that is read, in bytes; a larger one gives
 * SWSETTING_E_PARSE and is left where it is: it is not taken for damaged. */
#define SWSETTING_EMAIL_FILE_MAX_SIZE 1048576

/* SMTPAuth codes. */
#define SWSETTING_SMTP_AUTH_NONE 3
#define SWSETTING_SMTP_AUTH_LOGIN 4

typedef struct EmailSetting {
    char SMTPHost[255];       /* server name or address */
    int32_t SMTPPort;         /* port */
    uint8_t SMTPAuth;         /* 3 no login, 4 login with username/password */
    uint8_t setByUser;        /* 1 when a user set these settings */
    uint8_t SMTPEncryption;   /* code of the connection's encryption */
    uint8_t reserved1;        /* not read or written */
    char username[32];        /* SMTP user name */
    char password[32];        /* SMTP password in clear */
    char from[48];            /* sender address */
    char subject[128];        /* subject of notification mails */
    uint8_t reserved2[64];    /* not read or written */
    uint32_t versionMajor;    /* settings version */
    uint32_t versionMinor;    /* settings version */
    uint8_t PwdEncryptMethod; /* file's password: 0 in clear, 1 encrypted */
} EmailSetting;

/* ---- Background-activity schedules ("bgasetting.xml") ------------------ */

/* The largest "bgasetting.xml" that is read or rewritten, in bytes; a
 * larger one gives SWSETTING_E_PARSE and is left as it is. */
#define SWSETTING_SCHEDULE_FILE_MAX_SIZE 1048576

/* Schedule kind codes (BGASchd.kind). Code 6 belongs to no kind. A read
 * stores its list's code in the kind of every slot an entry filled. */
#define SWSETTING_BGA_KIND_MP 0
#define SWSETTING_BGA_KIND_RC 1
#define SWSETTING_BGA_KIND_BRC 2
#define SWSETTING_BGA_KIND_SC 3
#define SWSETTING_BGA_KIND_PSON 4
#define SWSETTING_BGA_KIND_PSOFF 5
#define SWSETTING_BGA_KIND_NTP 7

/* The recurrence pair: daily and weekly schedules use `weekly` (the
 * interval, and for weekly schedules the mask), monthly schedules the
 * 16-bit `monthly` mask. */
typedef union BGARecurrence {
    struct {
        uint8_t recurInterval;
        uint8_t recurMask;
    } weekly;
    struct {
        uint16_t recurMask;
    } monthly;
} BGARecurrence;

typedef struct BGASchd {
    uint8_t kind;       /* kind code, set by the file read */
    uint32_t reserved1; /* not read or written */
    uint8_t enabled;    /* 1 enabled, 0 disabled */
    uint8_t recurType;  /* 0 once, 1 daily, 2 weekly, 3 monthly */
    uint16_t startTime;
    int32_t duration; /* kinds MP, RC, PSOn and PSOff only */
    BGARecurrence recur;
    uint8_t recurDayPattern; /* monthly: 0 "day", 1 "ordinal" */
    uint8_t reserved2;       /* not read or written */
    union {                  /* monthly: one byte, by recurDayPattern */
        uint8_t recurDayOfMonth;
        uint8_t recurOrdinal;
    };
    uint8_t recurDayOfWeek; /* monthly with recurDayPattern 1 */
    uint8_t reserved3[2];   /* not read or written */
    uint8_t recurEndType;   /* 1 no end, 2 end count, 3 end date, 0 unset */
    uint8_t recurCount;
    uint8_t reserved4[2]; /* not read or written */
    uint8_t startDateDay;
    uint8_t startDateMonth;
    uint16_t startDateYear;
    uint8_t endDateDay;
    uint8_t endDateMonth;
    uint16_t endDateYear;
} BGASchd;

typedef struct BGARCSchd {
    BGASchd schd;
    uint8_t autoFix;          /* 1 or 0 */
    uint8_t pause;            /* 1 or 0 */
    uint16_t numLogicalDrive; /* valid entries of deviceID, at most 256 */
    uint16_t deviceID[256];
} BGARCSchd;

typedef struct BGASchdSetting {
    uint8_t maxNumMPSchd;
    uint8_t maxNumRCSchd;
    uint8_t maxNumBRCSchd;
    uint8_t maxNumSCSchd;
    uint8_t maxNumPSOnSchd;
    uint8_t maxNumPSOffSchd;
    uint8_t maxNumNTPSchd;
    uint8_t numMPSchd;
    uint8_t numRCSchd;
    uint8_t numBRCSchd;
    uint8_t numSCSchd;
    uint8_t numPSOnSchd;
    uint8_t numPSOffSchd;
    uint8_t numNTPSchd;
    BGASchd mpSchd;
    BGASchd brcSchd;
    BGASchd scSchd;
    BGARCSchd rcSchd[4];
    BGASchd psOnSchd;
    BGASchd psOffSchd;
    BGASchd ntpSchd;
    char version[8];
} BGASchdSetting;

/* ---- Event logger settings ("evtlogsetting.xml") ----------------------- */

/* The largest "evtlogsetting.xml" that is read, in bytes; a larger one
 * gives SWSETTING_E_PARSE and is left as it is. */
#define SWSETTING_EVTLOG_FILE_MAX_SIZE 1048576

/* Limits chosen by this library:
 *  - A "setting" element without a "WWN" attribute is passed over, like one
 *    whose WWN has the wrong form.
 *  - A record with numSettings above 20 counts as full: the reader appends
 *    no setting (and leaves numSettings as it was), and both exports use
 *    the 20 entries and no more.
 *  - Texts are cut to their fields; maxFileSize is read as an unsigned
 *    64-bit number that wraps, the same on every system.
 *  - The forwarding password is encrypted with the configured cipher key;
 *    without a valid key a write that must encrypt one, or a read that
 *    meets one in the cipher's form, returns SWSETTING_E_CONFIG and changes
 *    neither the record nor the file. */

/* EvtlogLevel codes: 1 "other" to 7 "fatal". */
#define SWSETTING_EVTLOG_OTHER 1
#define SWSETTING_EVTLOG_INFO 2
#define SWSETTING_EVTLOG_WARNING 3
#define SWSETTING_EVTLOG_MINOR 4
#define SWSETTING_EVTLOG_MAJOR 5
#define SWSETTING_EVTLOG_CRITICAL 6
#define SWSETTING_EVTLOG_FATAL 7

/* Log-location bits. */
#define SWSETTING_EVTLOG_SYSTEM_LOGGER 0x1u
#define SWSETTING_EVTLOG_FILE 0x2u

/* EvtlogForwardSpec codes. */
#define SWSETTING_FORWARD_USERDEFINED 0
#define SWSETTING_FORWARD_NX 1
#define SWSETTING_FORWARD_WAVE 2
#define SWSETTING_FORWARD_DIGI 3

typedef struct EvtlogSourceSetting {
    char WWN[20]; /* "xxxx-xxxx-xxxx-xxxx", hexadecimal */
    char sourceName[32];
    uint32_t logLocations; /* log-location bits */
    char filename[256];
    uint64_t maxFileSize; /* bytes, 1 to 100 MiB after a read */
    int32_t syncInterval;
    uint8_t eventFilterLevel; /* EvtlogLevel code */
    uint8_t pollingInterval;  /* at least 17 after a read */
    uint8_t syncTime;
    uint8_t reserved[65]; /* not read or written */
} EvtlogSourceSetting;

typedef struct EvtlogHttpForward {
    uint8_t enabled;     /* 1 forwarding on */
    uint8_t spec;        /* EvtlogForwardSpec code */
    uint8_t filterLevel; /* EvtlogLevel code */
    uint8_t ssl;         /* 1 HTTPS, 0 HTTP */
    char ip[16];         /* predefined receiver */
    uint16_t port;       /* predefined receiver */
    char url[256];       /* user-defined receiver */
    uint8_t useAuth;     /* non-zero: authenticate */
    char username[128];
    char password[32]; /* in clear */
    char method[8];    /* user-defined receiver's HTTP method */
} EvtlogHttpForward;

typedef struct EvtlogSetting {
    uint8_t numSettings;   /* entries of settings in use, 0 to 20 */
    uint32_t logLocations; /* log-location bits of the logger */
    uint8_t reserved[32];  /* not read or written */
    EvtlogSourceSetting defaultSetting;
    EvtlogSourceSetting settings[20];
    EvtlogHttpForward httpForward;
    char version[8];
} EvtlogSetting;

/* ---- Software-management daemon registry -------------------------------- */

typedef struct SwmgtDaemon {
    char Name[32];
    uint8_t reserved1;    /* not read or written */
    uint8_t StartupType;  /* 1 or 2; 0 when the subkey has none */
    uint8_t Internal;     /* 1 internal, 2 not; 0 when none */
    uint8_t InUse;        /* 1 in every entry readSwmgt filled */
    uint8_t DisplayOrder; /* sort key */
    uint8_t reserved2[3]; /* not read or written */
    char DaemonPath[256];
    char DaemonCmd[32]; /* command, or "service::" and a service name */
    char DaemonParam[128];
    uint8_t reserved3[16]; /* not read or written */
} SwmgtDaemon;

typedef struct SwmgtSetting {
    uint8_t DaemonCount; /* valid entries of Daemons, at most 24 */
    uint8_t PollingInterval;
    uint8_t HeartBeatInterval;
    uint32_t SockPort;
    SwmgtDaemon Daemons[24]; /* sorted by DisplayOrder */
    uint8_t reserved[120];   /* not read or written */
    char Version[8];
} SwmgtSetting;

/* ---- User database ("userdb.xml") --------------------------------------- */

/* The largest user database file that is read, in bytes; a larger one gives
 * SWSETTING_E_PARSE without a byte read. */
#define SWSETTING_USERDB_FILE_MAX_SIZE 1048576

/* How long a call waits for a user database that another holds. */
#define SWSETTING_HELD_FILE_WAIT_MS 2000

typedef struct UserdbEventFilters {
    uint8_t enableNotify; /* 1 notified of events */
    uint8_t severity;     /* 2 to 7, or 255 */
} UserdbEventFilters;

typedef struct UserdbUser {
    char name[32];
    char fullName[40];
    uint8_t reserved1[32]; /* not read or written */
    char password[104];    /* stored and returned unchanged */
    char email[48];
    uint8_t userGroupId;
    uint8_t enabled;      /* 1 enabled, 0 disabled */
    uint8_t reserved2[6]; /* not read or written */
    UserdbEventFilters eventFilters;
    uint8_t reserved3[14]; /* not read or written */
} UserdbUser;

typedef struct Userdb {
    uint8_t reserved1[2];  /* not read or written */
    uint8_t maxUser;       /* carried, never enforced */
    uint8_t reserved2[53]; /* not read or written */
    uint8_t numOfUser;     /* valid entries of users, at most 16 */
    uint8_t reserved3[7];  /* not read or written */
    UserdbUser users[16];
    char version[8];
} Userdb;

/* ---- Exported functions --------------------------------------------------- */

/* Fills the record from "emailsetting.xml", writing a default file when
 * there is none and replacing a damaged one (moved aside to its name with
 * ".old"). Settings older than version 3 come back as version 3.0.
 * Returns 0, SWSETTING_E_PARSE (record unchanged) or SWSETTING_E_CONFIG
 * when the file holds an encrypted password and no valid cipher key is
 * configured (record unchanged). */
SWSETTING_API int32_t SWSETTING_CALL readEmailSetting(EmailSetting *setting);

/* Replaces "emailsetting.xml" with the record's values, the password
 * encrypted, and sets versionMajor to 3. Returns 0, SWSETTING_E_SAVE (the
 * previous file is unchanged) or SWSETTING_E_CONFIG when a password must be
 * encrypted and no valid cipher key is configured (nothing changed). */
SWSETTING_API int32_t SWSETTING_CALL writeEmailSetting(EmailSetting *setting);

/* Fills the record from "bgasetting.xml", writing a default file when there
 * is none and bringing a file of an older layout (without the PSOn/PSOff or
 * NTP schedules) up to the current one, which rewrites the file. An upgrade
 * that cannot be saved does not fail the read: the file is read as it is.
 * Counts come from the file's overall section alone; slots and their kind
 * are filled only from entries that hold fields. Returns 0 or
 * SWSETTING_E_PARSE (the file cannot be parsed; record unchanged).
 * Limits chosen by this library:
 *  - Element texts are handled up to 1023 bytes; longer ones are cut.
 *  - RC entries past the fourth are not read.
 *  - A "deviceID" list stores at most 256 numbers; further pieces are
 *    ignored. A piece's number is built from its digits alone (other
 *    characters are passed over) and kept in 16 bits.
 *  - A "version" text is cut to the 7 characters of its field. */
SWSETTING_API int32_t SWSETTING_CALL readBGASchdSetting(BGASchdSetting *setting);

/* Stores the record into the existing "bgasetting.xml": every child of its
 * overall section is rewritten (unknown ones, such as "lastUpdateTime", to
 * "(null)") and the seven lists are rebuilt from the counts. Never creates
 * the file. Returns 0, SWSETTING_E_PARSE (no file, or it cannot be parsed;
 * nothing changed) or SWSETTING_E_SAVE (the previous file is unchanged).
 * Limits chosen by this library:
 *  - At most four "RCSchd" entries are written; numRCSchd keeps its value.
 *  - A device list holds at most 256 numbers (numLogicalDrive above 256
 *    writes 256), and only as many whole numbers as fit in 1023 characters.
 *  - The version is written literally, as a record text (see above). */
SWSETTING_API int32_t SWSETTING_CALL writeBGASchdSetting(const BGASchdSetting *setting);

/* Fills the record from "evtlogsetting.xml", writing a default file when
 * there is none. Returns 0; SWSETTING_E_FORWARD_SPEC, keeping what was read
 * before it, when the forwarding block names no known spec;
 * SWSETTING_E_PARSE (the file cannot be parsed) or SWSETTING_E_CONFIG (an
 * encrypted forwarding password and no valid cipher key), the record then
 * unchanged. */
SWSETTING_API int32_t SWSETTING_CALL readEvtlogSetting(EvtlogSetting *setting);

/* Replaces "evtlogsetting.xml" with the record's values. Returns 0,
 * SWSETTING_E_SAVE (the previous file is unchanged) or SWSETTING_E_CONFIG
 * when a forwarding password must be encrypted and no valid cipher key is
 * configured (nothing changed). */
SWSETTING_API int32_t SWSETTING_CALL writeEvtlogSetting(const EvtlogSetting *setting);

/* Fills the record from the registry key "SOFTWARE\Vantrel Technology
 * Inc.\Swmgt" of HKEY_LOCAL_MACHINE, 32-bit view: the key's settings and its
 * named, enabled daemons, sorted stably by DisplayOrder. DaemonCount and
 * every entry are reset first; a setting the key lacks keeps the caller's
 * value. Of more than 24 qualifying daemons the first 24 in subkey order are
 * kept and the rest left out (subkeys after the 24th daemon taken are not
 * read). `reserved` is ignored. Returns 0, SWSETTING_E_REGISTRY_KEY when the
 * key cannot be opened or any enumeration of it or of a daemon's subkey
 * fails (a name or value that does not fit, a damaged store: the record is
 * then left as for a missing key, no daemon and the settings as the caller
 * left them), or
 * SWSETTING_E_REGISTRY_SUBKEY when a daemon's subkey cannot be opened (the
 * daemons taken before it stay, unsorted). */
SWSETTING_API int32_t SWSETTING_CALL readSwmgt(void *reserved, SwmgtSetting *setting);

/* Sets the "StartupType" of the daemon whose subkey is `daemon` to the low
 * 8 bits of `startupType`, unchecked. `reserved` is ignored. Returns 0,
 * SWSETTING_E_REGISTRY_KEY when the key or the subkey cannot be opened for
 * writing (an empty `daemon` names no subkey), or
 * SWSETTING_E_REGISTRY_SUBKEY when the value cannot be written. */
SWSETTING_API int32_t SWSETTING_CALL writeSwmgtDaemonStarttype(void *reserved, const char *daemon,
                                                               uint32_t startupType);

/* The user database file is opened without sharing; one larger than
 * 1,048,576 bytes is never read. A call that meets the file held by another
 * call or process waits for it, up to SWSETTING_HELD_FILE_WAIT_MS
 * milliseconds, before it counts as held (SWSETTING_E_PARSE).
 * Limits chosen by this library:
 *  - Element texts are handled up to 255 bytes (longer ones are cut), then
 *    cut to their field: version 7, name 31, fullName 39, password 103,
 *    email 47 characters.
 *  - "user" elements beyond the 16th are not read (numOfUser is then 16);
 *    a writer writes at most 16 users and "numOfUser" as the count written. */

/* Writes the default "userdb.xml" when there is none, its administrator's
 * password the configured initial administrator password, and reads it into
 * the record. *created is 1 when this call wrote the file, else 0 (also
 * when the record is null). Returns SWSETTING_E_CONFIG when the file is missing and no valid
 * password is configured (no file written), else the status of readUserdb. */
SWSETTING_API int32_t SWSETTING_CALL createUserdb(Userdb *userdb, uint8_t *created);

/* Reads the user database file at `path` into the record. Returns 0,
 * SWSETTING_E_PARSE (no document: missing, held by another, empty, too
 * large or unreadable; record unchanged) or SWSETTING_E_ROOT (no root
 * "userDatabase"; record unchanged). */
SWSETTING_API int32_t SWSETTING_CALL readUserdb(Userdb *userdb, const char *path);

/* Writes the record into the existing "userdb.xml": the overall section in
 * place, the users rebuilt. The file is held from the load until the save
 * has replaced it. Returns 0, SWSETTING_E_PARSE (no document, or one
 * without root element; nothing changed, no file created) or
 * SWSETTING_E_SAVE (the previous file is unchanged). */
SWSETTING_API int32_t SWSETTING_CALL writeUserdb(const Userdb *userdb);

#ifdef __cplusplus
}
#endif

#endif /* SWSETTING_H */
