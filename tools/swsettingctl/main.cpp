// swsettingctl: shows the agent's settings as the library reads them.
#include <cstdio>
#include <cstring>

#include "swsetting.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: swsettingctl email show\n"
                 "  Reads the e-mail notification settings (creating the default file\n"
                 "  when there is none) and prints them. Passwords are never shown.\n");
    return 2;
}

int showEmail() {
    EmailSetting s{};
    const int32_t status = readEmailSetting(&s);
    if (status != SWSETTING_OK) {
        std::fprintf(stderr, "swsettingctl: reading the e-mail settings failed (status 0x%X)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    std::printf("version:          %u.%u\n", s.versionMajor, s.versionMinor);
    std::printf("SMTPHost:         %s\n", s.SMTPHost);
    std::printf("SMTPPort:         %d\n", s.SMTPPort);
    std::printf("SMTPEncryption:   %u\n", s.SMTPEncryption);
    std::printf("SMTPAuth:         %u (%s)\n", s.SMTPAuth,
                s.SMTPAuth == SWSETTING_SMTP_AUTH_NONE ? "no login" : "login");
    std::printf("username:         %s\n", s.username);
    std::printf("password:         %s\n", s.password[0] ? "(set)" : "(empty)");
    std::printf("from:             %s\n", s.from);
    std::printf("subject:          %s\n", s.subject);
    std::printf("setByUser:        %u\n", s.setByUser);
    std::printf("PwdEncryptMethod: %u\n", s.PwdEncryptMethod);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "email") == 0 && std::strcmp(argv[2], "show") == 0)
        return showEmail();
    return usage();
}
