// What the tool needs of the operating system beyond the C++ library:
// guarding secrets, the system log, the user database's lock, the
// terminal, the editor. platform_posix.cpp and platform_windows.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace swsettingctl::platform {

// No core dump and no debugger for the rest of the process, which may
// hold passwords in clear (Linux: not dumpable; elsewhere nothing).
void protectSecrets();
// DLLs loaded from now on come from the tool's own folder and the
// system's, never from the current folder or PATH (Windows; elsewhere
// nothing). The tool's own imports come from its folder, which the loader
// searches first.
void restrictLibrarySearch();
// Overwrites memory in a way the compiler keeps.
void wipe(void *data, std::size_t size);

// Records a change in the system log (Linux: syslog, facility
// LOG_AUTHPRIV, ident "swsettingctl"; Windows: nothing).
void auditLog(const std::string &message);
// Who runs the tool, for the system log: "root (uid 0)", with the user
// sudo ran it for.
std::string invokingUser();

// Whether another process holds the file as the user database does
// (locked, or opened without sharing) right now.
bool heldByAnother(const std::string &path);

// A new folder under the system's temporary folder that only this user
// may enter; its path.
std::string makePrivateFolder();

bool stdinIsTerminal();
// The next byte of standard input, unbuffered (nothing of a password is
// left in a buffer of the C library), or -1 at its end. A read a signal
// interrupted is tried again.
int readInputByte();
// Turns the terminal's echo off while it lives; the echo comes back also
// when the process is interrupted (Ctrl-C) or terminated meanwhile.
class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    bool active_ = false;
};

// Runs `editor` (a command line, as $EDITOR holds it) on `file` with the
// tool's terminal, and waits; its exit status, or -1 when it cannot run.
int runEditor(const std::string &editor, const std::string &file);
// The editor to use without $VISUAL and $EDITOR.
const char *defaultEditor();

}  // namespace swsettingctl::platform
