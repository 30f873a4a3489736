// Load and unload notifications of Morvane.dll. The library keeps no process
// or thread state, so there is nothing to set up or tear down: every
// notification reports success.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}
