/*
 * Helpers that give a test its own files, environment and failing saves, mostly as objects whose
 * constructor changes something and whose destructor puts it back. Each object keeps the state it
 * found, so objects that change the same thing must end in the reverse of the order they began in,
 * as nested scopes do. The environment, the umask and the file size limit belong to the whole
 * process, so such an object also affects code on other threads while it lives.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace swsetting::test {

namespace {

// An empty string and no value are the same on Windows, where _putenv_s removes a variable given
// "". Elsewhere an empty string leaves the variable set and empty, and only nullopt removes it.
void setVariable(const std::string &name, const std::optional<std::string> &value) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

}  // namespace

std::uint64_t fileIdentity(const std::string &path) {
#if defined(_WIN32)
    // Asking for attributes alone, with every kind of sharing, lets this open succeed beside other
    // handles and not block them while it lasts.
    const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // The two 32-bit halves make one number: high 1 and low 2 give 0x100000002.
    return ok ? (std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow) : 0;
#else
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
#endif
}

ScratchFolder::ScratchFolder() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("swsetting-test-" + std::to_string(random()));
        // create_directory returns false for a folder that already exists, so a name in use leads
        // to another try; other errors throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch folder");
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ignored);
}

#if !defined(_WIN32)
bool asNobody(const std::function<bool()> &body) {
    return NobodyProcess(body).wait();
}

NobodyProcess::NobodyProcess(const std::function<bool()> &body) : pid_(::fork()) {
    if (pid_ == 0) {
        // The group goes first, because setgid is refused once setuid has given up root. The child
        // works on a copy of the caller's memory, so only its exit status comes back, and _exit
        // keeps it from running the parent's exit handlers or flushing copied buffers.
        const bool ok = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && body();
        ::_exit(ok ? 0 : 1);
    }
}

NobodyProcess::~NobodyProcess() {
    wait();
}

bool NobodyProcess::wait() {
    if (pid_ <= 0) return false;
    int status = 0;
    const bool ran = ::waitpid(pid_, &status, 0) == pid_;
    // Forgetting the child makes a later call, the destructor's included, return false at once, so
    // the result can be had only once.
    pid_ = -1;
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ScopedUmask::ScopedUmask(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() {
    ::umask(static_cast<mode_t>(old_));
}
#endif

std::optional<std::string> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string> &value)
    : name_(std::move(name)) {
    // The old value is copied before the variable changes, since getenv's pointer may not outlast
    // the change.
    if (const char *old = std::getenv(name_.c_str())) old_ = old;
    setVariable(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    setVariable(name_, old_);
}

// The base class is built first, so path() and file() already work here; the members go before it,
// so the variables are restored before the folder is removed.
SettingsFolder::SettingsFolder()
    : settings_("AGENT_SETTING_PATH", path().string()),
      config_("SWSETTING_CONFIG", file("none.conf")) {}

SavesFail::SavesFail(const std::string &path) {
#if defined(_WIN32)
    held_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path);
#else
    (void)path;
    // A write beyond the limit then fails with EFBIG instead of a signal.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    oldLimit_ = limit.rlim_cur;
    limit.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &limit);
#endif
}

SavesFail::~SavesFail() {
#if defined(_WIN32)
    CloseHandle(held_);
#else
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(oldLimit_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
#endif
}

#if defined(_WIN32)
OpenToEveryone::OpenToEveryone(const std::string &path) : path_(path) {
    PACL old = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &old, nullptr, &saved_) != ERROR_SUCCESS)
        throw std::runtime_error("cannot read the DACL of " + path);
    PSECURITY_DESCRIPTOR open = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    // The new DACL holds this one inheritable entry and is set in place of the old one. It points
    // into the descriptor `open`, which must therefore live until the call has returned.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                              &open, nullptr) ||
        !GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted) ||
        SetNamedSecurityInfoA(const_cast<char *>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                              nullptr) != ERROR_SUCCESS) {
        LocalFree(open);
        throw std::runtime_error("cannot open " + path + " to everyone");
    }
    LocalFree(open);
}

OpenToEveryone::~OpenToEveryone() {
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // Whether the DACL was protected from inheritance is a control bit outside the DACL itself, so
    // it is read here and passed as a separate flag.
    GetSecurityDescriptorControl(saved_, &control, &revision);
    if (GetSecurityDescriptorDacl(saved_, &present, &dacl, &defaulted))
        SetNamedSecurityInfoA(
            const_cast<char *>(path_.c_str()), SE_FILE_OBJECT,
            DACL_SECURITY_INFORMATION |
                (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                             : UNPROTECTED_DACL_SECURITY_INFORMATION),
            nullptr, nullptr, dacl, nullptr);
    LocalFree(saved_);
}

#endif

}  // namespace swsetting::test
