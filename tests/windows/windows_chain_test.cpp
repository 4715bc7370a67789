// Runs under Wine what the Windows build relies on: the DLL made of DllMain
// and the .def file loads and exports undecorated names, and the static
// libxml2 (with winpthread linked in) parses from several threads at once.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(WindowsChainTest, DllLoadsAndExportsUndecoratedNames) {
    HMODULE dll = LoadLibraryA("swsetting.dll");
    ASSERT_NE(dll, nullptr) << "LoadLibrary failed with " << GetLastError();
    for (const char *name : {"readEmailSetting", "writeEmailSetting"})
        EXPECT_NE(reinterpret_cast<void *>(GetProcAddress(dll, name)), nullptr) << name;
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(dll, "DllMain")), nullptr);
    EXPECT_TRUE(FreeLibrary(dll));
}

// Parses a document and reads its one element's text back; false on any
// difference.
bool parsesBack(const std::string &text) {
    const std::string xml = "<?xml version=\"1.0\"?><root><value>" + text + "</value></root>";
    xmlDocPtr doc =
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "memory.xml", "UTF-8", 0);
    if (doc == nullptr) return false;
    bool same = false;
    xmlNodePtr value = xmlFirstElementChild(xmlDocGetRootElement(doc));
    if (value != nullptr) {
        xmlChar *content = xmlNodeListGetString(doc, value->children, 1);
        same = content != nullptr && text == reinterpret_cast<const char *>(content);
        xmlFree(content);
    }
    xmlFreeDoc(doc);
    return same;
}

TEST(WindowsChainTest, StaticLibxml2ParsesFromSeveralThreads) {
    xmlInitParser();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i)
                if (!parsesBack("thread " + std::to_string(t) + " round " + std::to_string(i)))
                    ++failures;
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
