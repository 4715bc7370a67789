// readEmailSetting and writeEmailSetting beside GLib's GKeyFile, the peer
// with no cache of its own, in one run:
//   peer read:  g_key_file_load_from_file and the eleven e-mail values got;
//   peer write: the eleven values set and g_key_file_save_to_file, which
//               writes a temporary file, flushes it and renames it.
// Each call's time is printed as a multiple of the peer's, and the flushes
// (fsync, fdatasync) that one write of each makes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <glib.h>
#include <swsetting/swsetting.h>

#include <atomic>
#include <string>

#include "bench_support.h"

namespace {

std::atomic<int> flushes{0};

}  // namespace

// Every flush of the process, the library's and GLib's, is counted here.
extern "C" int fsync(int fd) {
    static const auto call = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    ++flushes;
    return call(fd);
}
extern "C" int fdatasync(int fd) {
    static const auto call = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    ++flushes;
    return call(fd);
}

namespace {

std::string peerPath;
constexpr const char *kGroup = "emailSetting";

void readEmail(benchmark::State &state) {
    for (auto _ : state) {
        EmailSetting s{};
        if (readEmailSetting(&s) != SWSETTING_OK) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(s);
    }
}

// Every write changes the file (the port alternates): each one replaces it.
void writeEmail(benchmark::State &state) {
    EmailSetting s = swsetting::bench::sampleEmailSetting();
    for (auto _ : state) {
        s.SMTPPort = s.SMTPPort == 587 ? 588 : 587;
        if (writeEmailSetting(&s) != SWSETTING_OK) state.SkipWithError("write failed");
    }
}

bool peerReadOnce() {
    GKeyFile *file = g_key_file_new();
    const bool ok = g_key_file_load_from_file(file, peerPath.c_str(), G_KEY_FILE_NONE, nullptr);
    static const char *const kTexts[] = {"SMTPHost", "username", "password",
                                         "from",     "subject",  "version"};
    static const char *const kNumbers[] = {"SMTPPort", "SMTPAuth", "setByUser", "SMTPEncryption",
                                           "PwdEncryptMethod"};
    for (const char *key : kTexts) {
        gchar *text = g_key_file_get_string(file, kGroup, key, nullptr);
        benchmark::DoNotOptimize(text);
        g_free(text);
    }
    for (const char *key : kNumbers)
        benchmark::DoNotOptimize(g_key_file_get_integer(file, kGroup, key, nullptr));
    g_key_file_free(file);
    return ok;
}

bool peerWriteOnce(int port) {
    const EmailSetting s = swsetting::bench::sampleEmailSetting();
    GKeyFile *file = g_key_file_new();
    g_key_file_set_string(file, kGroup, "SMTPHost", s.SMTPHost);
    g_key_file_set_integer(file, kGroup, "SMTPPort", port);
    g_key_file_set_integer(file, kGroup, "SMTPAuth", s.SMTPAuth);
    g_key_file_set_integer(file, kGroup, "setByUser", s.setByUser);
    g_key_file_set_integer(file, kGroup, "SMTPEncryption", s.SMTPEncryption);
    g_key_file_set_string(file, kGroup, "username", s.username);
    g_key_file_set_string(file, kGroup, "password", "3f1c9a0b7d2e4c6a8b1d3f5e7a9c0b2d");
    g_key_file_set_string(file, kGroup, "from", s.from);
    g_key_file_set_string(file, kGroup, "subject", s.subject);
    g_key_file_set_string(file, kGroup, "version", "3.1");
    g_key_file_set_integer(file, kGroup, "PwdEncryptMethod", 1);
    const bool ok = g_key_file_save_to_file(file, peerPath.c_str(), nullptr);
    g_key_file_free(file);
    return ok;
}

void peerRead(benchmark::State &state) {
    for (auto _ : state)
        if (!peerReadOnce()) state.SkipWithError("load failed");
}

void peerWrite(benchmark::State &state) {
    int port = 587;
    for (auto _ : state) {
        port = port == 587 ? 588 : 587;
        if (!peerWriteOnce(port)) state.SkipWithError("save failed");
    }
}

SWSETTING_BENCHMARK(readEmail);
SWSETTING_BENCHMARK(writeEmail);
SWSETTING_BENCHMARK(peerRead);
SWSETTING_BENCHMARK(peerWrite);

// The flushes of one call.
template <typename Call>
int flushesOf(Call call) {
    const int before = flushes.load();
    call();
    return flushes.load() - before;
}

}  // namespace

int main(int argc, char **argv) {
    const swsetting::bench::BenchFolder folder;
    peerPath = folder.file("emailsetting.ini");
    EmailSetting s = swsetting::bench::sampleEmailSetting();
    if (writeEmailSetting(&s) != SWSETTING_OK || !peerWriteOnce(587)) return 1;

    s.SMTPPort = 588;
    const int library = flushesOf([&] { writeEmailSetting(&s); });
    const int unchanged = flushesOf([&] { writeEmailSetting(&s); });
    const int peer = flushesOf([] { peerWriteOnce(588); });
    swsetting::bench::reportRow(
        "flushes of one write: writeEmailSetting " + std::to_string(library) + " (unchanged " +
            std::to_string(unchanged) + "), GKeyFile save " + std::to_string(peer),
        "{\"kind\":\"flushes\",\"call\":\"writeEmailSetting\",\"flushes\":" +
            std::to_string(library) + ",\"unchanged_flushes\":" + std::to_string(unchanged) +
            ",\"peer\":\"g_key_file_save_to_file\",\"peer_flushes\":" + std::to_string(peer) + "}");
    return swsetting::bench::runBenchmarks(
        argc, argv,
        {{"readEmail", "peerRead", 1.0, "readEmailSetting/GKeyFile", false},
         {"writeEmail", "peerWrite", 1.0, "writeEmailSetting/GKeyFile", false}});
}
