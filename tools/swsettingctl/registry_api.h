// The registry calls under their Win32 names: the system's own on Windows,
// the registry store that stands in for it elsewhere.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include "registry.h"
#endif
