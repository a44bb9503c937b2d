// Stand-in for the Explorer context-menu extension lurvanek.dll (ours, not
// the real extension; it adds no menu).  Registering and unregistering it
// with REGSVR32.EXE set and clear a key of its own, so that a test sees that
// the setup and removal programs really ran the registration:
//     HKEY_CURRENT_USER\Software\Lurvanek stand-in   "Registered" = the DLL's path
// Unregistering takes a moment on purpose, and then checks that its own file
// is still there: a removal that deleted the DLL before the unregistration
// ended finds the key left behind, with the value "Deleted while in use".
#include <windows.h>
#include <olectl.h>

namespace {

const char kKey[] = "Software\\Lurvanek stand-in";
HMODULE module = nullptr;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) module = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllRegisterServer() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    const LONG written = RegSetValueExA(key, "Registered", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                        static_cast<DWORD>(lstrlenA(path) + 1));
    RegCloseKey(key);
    return written == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllUnregisterServer() {
    Sleep(1500);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
            RegSetValueExA(key, "Deleted while in use", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                           static_cast<DWORD>(lstrlenA(path) + 1));
            RegCloseKey(key);
        }
        return SELFREG_E_CLASS;
    }
    const LONG result = RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}
