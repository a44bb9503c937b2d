// The registry object over the Win32 registry functions.
#include "setup/Registry.h"

namespace kq {

TRegistry::TRegistry(HKEY rootKey, REGSAM access) : RootKey(rootKey), access_(access) {}

TRegistry::~TRegistry() { CloseKey(); }

// A leading backslash is dropped and the path starts at RootKey; any other path hangs below the
// open key, or below RootKey when none is open.
HKEY TRegistry::BaseFor(const std::string& key, std::string& relative) const {
    if (!key.empty() && key[0] == '\\') {
        relative = key.substr(1);
        return RootKey;
    }
    relative = key;
    return current_ ? current_ : RootKey;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    std::string relative;
    const HKEY base = BaseFor(key, relative);
    HKEY opened = nullptr;
    LONG result;
    if (canCreate)
        result = RegCreateKeyExA(base, relative.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_, nullptr,
                                 &opened, nullptr);
    else
        result = RegOpenKeyExA(base, relative.c_str(), 0, access_, &opened);
    if (result != ERROR_SUCCESS) return false;
    // Built before CloseKey, which clears currentPath_: with "A\B" current and key "C", the new
    // path is "A\B\C".
    const std::string path = (base == RootKey || currentPath_.empty()) ? relative : currentPath_ + "\\" + relative;
    // The old key is closed only once the new one is open, since base may be that very handle; a
    // failed open leaves the old key current.
    CloseKey();
    current_ = opened;
    currentPath_ = path;
    return true;
}

void TRegistry::CreateKey(const std::string& key) {
    std::string relative;
    const HKEY base = BaseFor(key, relative);
    HKEY created = nullptr;
    if (RegCreateKeyExA(base, relative.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_, nullptr, &created,
                        nullptr) != ERROR_SUCCESS)
        throw ERegistryException("Failed to create key " + key);
    // Closed at once, so the current key and its path stay unchanged; a key that already existed
    // also counts as created.
    RegCloseKey(created);
}

bool TRegistry::KeyExists(const std::string& key) {
    std::string relative;
    const HKEY base = BaseFor(key, relative);
    HKEY opened = nullptr;
    // Probes with read access, whatever access_ holds.
    if (RegOpenKeyExA(base, relative.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

bool TRegistry::DeleteKey(const std::string& key) {
    std::string relative;
    // A key of "" or "\" leaves the relative path empty.
    const HKEY base = BaseFor(key, relative);
    if (relative.empty()) return false;  // never the base key itself
    // With a subkey name the tree function removes the key itself as well.
    return RegDeleteTreeA(base, relative.c_str()) == ERROR_SUCCESS;
}

void TRegistry::CloseKey() {
    if (current_) RegCloseKey(current_);
    current_ = nullptr;
    currentPath_.clear();
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    // Also raised when no key is open; the byte count includes the terminating zero, so "abc"
    // writes 4 bytes.
    if (!current_ ||
        RegSetValueExA(current_, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1)) !=
            ERROR_SUCCESS)
        throw ERegistryException("Failed to set data for '" + name + "'");
}

}  // namespace kq
