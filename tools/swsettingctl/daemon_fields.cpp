// The software management's daemon list, read from the registry. Only a
// daemon's start type can be changed (daemons set-starttype).
#include <swsetting/swsetting.h>

#include <cstddef>

#include "family.h"

namespace swsettingctl {

namespace {

using S = SwmgtSetting;
using Daemon = SwmgtDaemon;

// The offset of the array itself is taken from the start of S, while the offsets of its children
// are taken from the start of one Daemon. Entry 2, for example, has its Name at Daemons + 2 *
// sizeof(Daemon) + the offset of Name. The 24 is the same bound that the loops over Daemons
// elsewhere apply to DaemonCount.
Node daemons() {
    return counted(
        array(
            "Daemons", offsetof(S, Daemons), 24, sizeof(Daemon),
            {
                textField("Name", offsetof(Daemon, Name), sizeof Daemon::Name),
                codeField("StartupType", offsetof(Daemon, StartupType), 1,
                          {{0, "not set"}, {1, "manual"}, {2, "automatic"}}, false),
                codeField("Internal", offsetof(Daemon, Internal), 1,
                          {{0, "not set"}, {1, "internal"}, {2, "external"}}, false),
                unsignedField("InUse", offsetof(Daemon, InUse), 1),
                unsignedField("DisplayOrder", offsetof(Daemon, DisplayOrder), 1),
                textField("DaemonPath", offsetof(Daemon, DaemonPath), sizeof Daemon::DaemonPath),
                textField("DaemonCmd", offsetof(Daemon, DaemonCmd), sizeof Daemon::DaemonCmd),
                textField("DaemonParam", offsetof(Daemon, DaemonParam), sizeof Daemon::DaemonParam),
            }),
        countAt<offsetof(S, DaemonCount)>, "DaemonCount");
}

// The tree is built on the first call and kept until the program ends, so the returned reference
// stays valid. The root group sits at offset 0, which lets its children use plain offsets into S.
const Node &daemonLayout() {
    static const Node root =
        readOnly(group("", 0,
                       {
                           textField("Version", offsetof(S, Version), sizeof S::Version),
                           unsignedField("PollingInterval", offsetof(S, PollingInterval), 1),
                           unsignedField("HeartBeatInterval", offsetof(S, HeartBeatInterval), 1),
                           unsignedField("SockPort", offsetof(S, SockPort), 4),
                           unsignedField("DaemonCount", offsetof(S, DaemonCount), 1),
                           daemons(),
                       }));
    return root;
}

// The record must have room for a whole S; daemonFamily gives sizeof(S) as the size for that
// reason.
int32_t readDaemons(unsigned char *record) {
    return readSwmgt(nullptr, reinterpret_cast<S *>(record));
}

}  // namespace

// No write function is given, so documentSchema marks this family read-only.
const Family daemonFamily{"daemons", "daemon list", nullptr,     sizeof(S), false,
                          0,         daemonLayout,  readDaemons, nullptr};

}  // namespace swsettingctl
