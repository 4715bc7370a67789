// Entry point of swsetting.dll. The library keeps no state and starts no
// threads, so it asks not to be told of thread creation and exit, and does
// nothing else at load or unload.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
