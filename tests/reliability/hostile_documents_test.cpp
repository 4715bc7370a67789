// Hostile and broken files for every reader: each gives a documented status
// in bounded time and memory, and nothing from outside the document reaches
// the record (invariant 7 of os/file_system.h for links).
#include <chrono>
#include <filesystem>
#include <string>

#include "reliability_fixture.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace swsetting::reliability {
namespace {

// Far above what any of these takes when handled well (bench/hostile_bench
// holds every reader to 1 s); a quadratic parse took minutes.
constexpr auto kTimeBound = std::chrono::seconds(10);
#if !defined(_WIN32)
constexpr long kMemoryBoundKiB = 256 * 1024;
#endif

constexpr const char *kSecret = "secret-outside-the-document";

struct Hostile {
    const char *name;
    std::string (*bytes)(const std::string &secretPath);
};

std::string nested(int depth) {
    std::string text = "<?xml version=\"1.0\"?><root>";
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text + "</root>";
}

const Hostile kHostile[] = {
    {"ExternalEntity",
     [](const std::string &secret) {
         return "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret +
                "\">]><r><a>&x;</a><version>&x;</version><overall><version>&x;</version>"
                "</overall></r>";
     }},
    {"ParameterEntityDtd",
     [](const std::string &secret) {
         return "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + secret +
                "\"> %p;]><r/>";
     }},
    {"EntityBomb",
     [](const std::string &) {
         std::string bomb = "<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
         for (int i = 1; i < 12; ++i) {
             std::string refs;
             for (int j = 0; j < 10; ++j) refs += "&a" + std::to_string(i - 1) + ";";
             bomb += "<!ENTITY a" + std::to_string(i) + " \"" + refs + "\">";
         }
         return "<?xml version=\"1.0\"?><!DOCTYPE r [" + bomb +
                "]><r><version>&a11;</version><overall><version>&a11;</version></overall></r>";
     }},
    {"DeeplyNested", [](const std::string &) { return nested(100000); }},
    // libxml2 2.9 checks an element's attributes for duplicates in time
    // that grows with the square of their number.
    {"ManyAttributes",
     [](const std::string &) {
         std::string text = "<?xml version=\"1.0\"?><r";
         for (int i = 0; i < 100000; ++i) text += " a" + std::to_string(i) + "=\"\"";
         return text + "><version>1</version></r>";
     }},
    {"ManyNamespaces",
     [](const std::string &) {
         std::string text = "<?xml version=\"1.0\"?><r";
         for (int i = 0; i < 50000; ++i) text += " xmlns:p" + std::to_string(i) + "=\"u\"";
         return text + "><version>1</version></r>";
     }},
    {"LongEnumeration",
     [](const std::string &) {
         std::string text = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ATTLIST r a (n0";
         for (int i = 1; i < 100000; ++i) text += "|n" + std::to_string(i);
         return text + ") 'n0'>]><r/>";
     }},
    {"ManySiblings",
     [](const std::string &) {
         std::string text = "<?xml version=\"1.0\"?><r>";
         while (text.size() < (16u << 20) - 8) text += "<a/>";
         return text + "</r>";
     }},
    {"HugeText",
     [](const std::string &) {
         return "<?xml version=\"1.0\"?><r><version>" + std::string(64u << 20, 'v') +
                "</version></r>";
     }},
    {"InvalidUtf8",
     [](const std::string &) {
         return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><version>\xff\xfe\xc3"
             "</version></r>");
     }},
    {"NulBytes",
     [](const std::string &) {
         return std::string("<?xml version=\"1.0\"?><r><version>1\0.0</version></r>", 50);
     }},
    {"Utf16",
     [](const std::string &) {
         const std::string ascii =
             "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><version>9</version></r>";
         std::string utf16 = "\xff\xfe";
         for (const char c : ascii) {
             utf16 += c;
             utf16 += '\0';
         }
         return utf16;
     }},
};

using HostileDocumentTest = ReliabilityTest;

TEST_P(HostileDocumentTest, EveryHostileFileGivesADefinedStatusQuickly) {
    const std::string secret = folder.file("secret.txt");
    test::writeFile(secret, kSecret);
    for (const Hostile &hostile : kHostile) {
        SCOPED_TRACE(hostile.name);
        if (family().prepare) family().prepare();
        test::writeFile(path(), hostile.bytes(secret));
        std::filesystem::remove(path() + ".old");
        const auto start = std::chrono::steady_clock::now();
#if defined(_WIN32)
        std::string record;
        const std::int32_t status = family().read(record);
        EXPECT_TRUE(status == 0 || status == SWSETTING_E_PARSE || status == SWSETTING_E_ROOT)
            << status;
        EXPECT_EQ(record.find(kSecret), std::string::npos);
#else
        // In a process of its own, so that its peak memory can be told.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string record;
            const std::int32_t status = family().read(record);
            const bool defined =
                status == 0 || status == SWSETTING_E_PARSE || status == SWSETTING_E_ROOT;
            ::_exit(!defined ? 1 : record.find(kSecret) != std::string::npos ? 2 : 0);
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        EXPECT_TRUE(WIFEXITED(status)) << "the reader crashed";
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: undocumented status, 2: outside text in the record";
        EXPECT_LT(usage.ru_maxrss, kMemoryBoundKiB) << "peak memory in KiB";
        RecordProperty(std::string(hostile.name) + "_peak_kib", static_cast<int>(usage.ru_maxrss));
#endif
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kTimeBound);
        RecordProperty(
            std::string(hostile.name) + "_ms",
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

#if !defined(_WIN32)
// A settings file that is a link to another file is read as that file; it
// is no way to bring another file's text in as outside content.
TEST_P(HostileDocumentTest, ALinkToAnotherFileIsReadAsThatFile) {
    startWithFirstRecord();
    const std::string elsewhere = folder.file("elsewhere.xml");
    std::filesystem::rename(path(), elsewhere);
    std::filesystem::create_symlink(elsewhere, path());
    std::string record;
    EXPECT_EQ(family().read(record), 0);
    EXPECT_EQ(family().heldVariant(path()), 0);
}
#endif

INSTANTIATE_TEST_SUITE_P(Families, HostileDocumentTest, ::testing::ValuesIn(families()),
                         familyName);

}  // namespace
}  // namespace swsetting::reliability
