// The settings of a test of its own for swsettingctl: a settings folder,
// a cipher key, an initial administrator password, a registry store and
// no configuration file; the built program run on them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "test_support.h"

namespace swsetting::test {

using Json = nlohmann::ordered_json;

class SwsettingctlTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    ScopedEnvironment agentFolder{"AGENT_SETTING_PATH", std::nullopt};
    ScopedEnvironment config{"SWSETTING_CONFIG", folder.file("swsetting.conf")};
    ScopedEnvironment key{"SWSETTING_MAIL_PASSWORD_KEY", "tool-test-key"};
    ScopedEnvironment admin{"SWSETTING_ADMIN_PASSWORD", "initial-admin"};
    ScopedEnvironment registry{"SWSETTING_REGISTRY", folder.file("registry.db")};

    void SetUp() override { std::filesystem::create_directory(folder.path() / "settings"); }

    std::string settings() const { return folder.file("settings"); }
    std::string file(const std::string &name) const { return folder.file("settings/" + name); }

    // The tool on `where` (default: the test's settings folder).
    ProcessResult run(std::vector<std::string> arguments, const std::string &input = "",
                      const std::string &where = "") {
        ProcessOptions options;
        options.input = input;
        return run(std::move(arguments), options, where);
    }
    ProcessResult run(std::vector<std::string> arguments, const ProcessOptions &options,
                      const std::string &where = "") {
        const bool dump = !arguments.empty() && arguments[0] == "dump";
        arguments.insert(arguments.begin(), {"--folder", where.empty() ? settings() : where});
        ProcessResult result = runProgram(SWSETTINGCTL, arguments, options);
        if (dump && result.exitCode == 0) keepDump(result.out);
        return result;
    }

    // With SWSETTINGCTL_DUMPS set, every document dump printed is kept
    // there, for the test that checks them against the schema.
    static void keepDump(const std::string &document) {
        const char *folder = std::getenv("SWSETTINGCTL_DUMPS");
        if (folder == nullptr || *folder == 0) return;
        static int kept = 0;
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char &c : name)
            if (c == '/') c = '_';
        writeFile((std::filesystem::path(folder) / (name + "." + std::to_string(++kept) + ".json"))
                      .string(),
                  document);
    }

    // A command that must succeed, and its JSON.
    Json json(std::vector<std::string> arguments, const std::string &where = "") {
        const ProcessResult result = run(std::move(arguments), "", where);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return Json::parse(result.out);
    }

    // Every settings file's bytes, to show that a command wrote none.
    std::vector<std::optional<std::string>> files() const {
        std::vector<std::optional<std::string>> all;
        for (const char *name : {"emailsetting.xml", "bgasetting.xml", "evtlogsetting.xml",
                                 "userdb.xml", "emailsetting.xml.old"}) {
            // Under Wine a program that has just ended may hold its files
            // (without sharing) for a moment longer.
            std::optional<std::string> bytes = readFile(file(name));
            for (int wait = 0; !bytes && wait < 50 && std::filesystem::exists(file(name)); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                bytes = readFile(file(name));
            }
            all.push_back(std::move(bytes));
        }
        return all;
    }

    // Every family's file made by a first read.
    void createAll() {
        for (const char *family : {"email", "schedules", "evtlog", "users"})
            ASSERT_EQ(run({"show", family}).exitCode, 0) << family;
    }
};

// Names of a JSON object's members, in order, blank-separated.
inline std::string keys(const Json &object) {
    std::string names;
    for (const auto &item : object.items()) names += (names.empty() ? "" : " ") + item.key();
    return names;
}

}  // namespace swsetting::test
