// A fresh settings folder for each reliability test, with a cipher key and
// an initial administrator password configured, and the writers to run.
#pragma once

#include <gtest/gtest.h>
#include <swsetting/swsetting.h>

#include <filesystem>
#include <string>
#include <vector>

#include "families.h"
#include "test_support.h"

namespace swsetting::reliability {

class ReliabilityTest : public ::testing::TestWithParam<Family> {
protected:
    test::SettingsFolder folder;
    test::ScopedEnvironment key{"SWSETTING_MAIL_PASSWORD_KEY", std::string("reliability-key")};
    test::ScopedEnvironment admin{"SWSETTING_ADMIN_PASSWORD", std::string("reliability-admin")};

    const Family &family() const { return GetParam(); }
    std::string path() const { return folder.file(family().fileName); }

    // The family's file holding record 0.
    void startWithFirstRecord() {
        if (family().prepare) family().prepare();
        ASSERT_EQ(family().write(0), 0) << family().name;
        ASSERT_EQ(family().heldVariant(path()), 0) << family().name;
    }

    // Files in the folder other than the family's own file.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> stray;
        for (const auto &entry : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name != family().fileName && name != "none.conf") stray.push_back(name);
        }
        return stray;
    }
};

inline std::string familyName(const ::testing::TestParamInfo<Family> &info) {
    return info.param.name;
}

}  // namespace swsetting::reliability
