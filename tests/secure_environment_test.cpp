// A process that runs with privileges its caller lacks (here: a program
// with a file capability, run by an unprivileged user, which the kernel
// starts with AT_SECURE) takes none of the library's environment variables
// from its caller: the settings folder, the configuration file, the
// administrator password, the cipher key and the registry store are then
// the deployment's own. The same program without the capability shows that
// each variable is otherwise used.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent_setting_path.h"
#include "process.h"
#include "registry.h"
#include "test_support.h"

namespace {

namespace stdfs = std::filesystem;
using swsetting::test::ScopedEnvironment;

constexpr const char *kProbeKey = "SOFTWARE\\swsetting secure environment probe";

// The probe's "name value" lines.
using Seen = std::map<std::string, std::string>;

Seen parse(const std::string &out) {
    Seen seen;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) seen[line.substr(0, space)] = line.substr(space + 1);
    }
    return seen;
}

std::optional<std::string> setcapProgram() {
    for (const char *path : {"/usr/sbin/setcap", "/sbin/setcap"})
        if (::access(path, X_OK) == 0) return std::string(path);
    return std::nullopt;
}

class SecureEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give a program a file capability and run it as nobody";
        const std::optional<std::string> setcap = setcapProgram();
        if (!setcap) GTEST_SKIP() << "setcap (libcap2-bin) is not installed";

        // Everything the probe reads is root's and open to every reader.
        stdfs::create_directories(scratch_.path() / "etc");
        swsetting::test::writeFile(config_,
                                   "adminPassword = from-the-file\nmailPasswordKey = file-key\n");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProbeKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        for (const std::string &file : {store_, store_ + "-wal", store_ + "-shm"})
            if (stdfs::exists(file)) {
                ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
            }

        for (const std::string &copy : {plain_, capable_}) {
            stdfs::copy_file(SECURE_ENVIRONMENT_PROBE, copy);
            ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
        }
        const swsetting::test::ProcessResult given =
            swsetting::test::runProgram(*setcap, {"cap_net_bind_service+ep", capable_});
        if (given.exitCode != 0)
            GTEST_SKIP() << "the file system of " << scratch_.path()
                         << " takes no file capability: " << given.err;
    }

    // What the probe sees, run as nobody.
    Seen probe(const std::string &program) {
        swsetting::test::ProcessOptions options;
        options.inChild = [] {
            return ::setgid(swsetting::test::kNobody) == 0 &&
                   ::setuid(swsetting::test::kNobody) == 0;
        };
        const swsetting::test::ProcessResult result =
            swsetting::test::runProgram(program, {kProbeKey}, options);
        EXPECT_EQ(result.exitCode, 0) << program << ": " << result.err;
        return parse(result.out);
    }

    swsetting::test::ScratchFolder scratch_;
    const std::string settings_ = (scratch_.path() / "settings").string();
    const std::string config_ = (scratch_.path() / "etc" / "swsetting.conf").string();
    const std::string store_ = (scratch_.path() / "registry" / "store.db").string();
    const std::string plain_ = (scratch_.path() / "probe").string();
    const std::string capable_ = (scratch_.path() / "capable-probe").string();
    ScopedEnvironment agent_{"AGENT_SETTING_PATH", settings_};
    ScopedEnvironment configFile_{"SWSETTING_CONFIG", config_};
    ScopedEnvironment registry_{"SWSETTING_REGISTRY", store_};
};

// A value the privileged probe saw, which must be none its caller chose.
void expectNotFromTheCaller(const Seen &seen, const char *name,
                            const std::vector<std::string> &chosen) {
    for (const std::string &value : chosen) EXPECT_NE(seen.at(name), value) << name;
}

TEST_F(SecureEnvironmentTest, EveryVariableIsIgnoredUnderAtSecure) {
    ScopedEnvironment admin("SWSETTING_ADMIN_PASSWORD", std::string("from-the-environment"));
    ScopedEnvironment key("SWSETTING_MAIL_PASSWORD_KEY", std::string("environment-key"));

    const Seen plain = probe(plain_);
    EXPECT_EQ(plain, (Seen{{"secure", "0"},
                           {"folder", settings_},
                           {"adminPassword", "from-the-environment"},
                           {"mailPasswordKey", "environment-key"},
                           {"registry", "0"}}));

    const Seen capable = probe(capable_);
    if (capable.at("secure") != "1")
        GTEST_SKIP() << "the kernel ignores the file capability of " << capable_
                     << " (a nosuid mount?)";
    EXPECT_EQ(capable.at("folder"), AGENT_SETTING_DEFAULT_FOLDER);
    expectNotFromTheCaller(capable, "adminPassword", {"from-the-environment", "from-the-file"});
    expectNotFromTheCaller(capable, "mailPasswordKey", {"environment-key", "file-key"});
    EXPECT_NE(capable.at("registry"), "0") << "the store the caller named was opened";
}

// With no password variables the values come from the configuration file
// that SWSETTING_CONFIG names, unless the process is privileged.
TEST_F(SecureEnvironmentTest, TheConfigurationFileTheCallerNamesIsIgnoredUnderAtSecure) {
    ScopedEnvironment admin("SWSETTING_ADMIN_PASSWORD", std::nullopt);
    ScopedEnvironment key("SWSETTING_MAIL_PASSWORD_KEY", std::nullopt);

    const Seen plain = probe(plain_);
    EXPECT_EQ(plain.at("adminPassword"), "from-the-file");
    EXPECT_EQ(plain.at("mailPasswordKey"), "file-key");

    const Seen capable = probe(capable_);
    if (capable.at("secure") != "1")
        GTEST_SKIP() << "the kernel ignores the file capability of " << capable_
                     << " (a nosuid mount?)";
    expectNotFromTheCaller(capable, "adminPassword", {"from-the-file"});
    expectNotFromTheCaller(capable, "mailPasswordKey", {"file-key"});
}

}  // namespace
