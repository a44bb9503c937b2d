// The registry object of the setup and removal programs: one root key, one
// current key, and errors that name the key or value that failed.
//
// Key paths that begin with a backslash are taken from the root key; the
// others are relative to the current key when one is open (so a subkey is
// opened below the key opened before it), otherwise to the root key.
#pragma once

#include <windows.h>

#include <string>

#include "rtl/SysUtils.h"

namespace kq {

class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

class TRegistry {
public:
    explicit TRegistry(HKEY rootKey = HKEY_CURRENT_USER, REGSAM access = KEY_ALL_ACCESS);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey;
    HKEY CurrentKey() const { return current_; }
    const std::string& CurrentPath() const { return currentPath_; }

    // Opens a key (creating it and its parents when canCreate) and makes it
    // the current key; false when that fails.
    bool OpenKey(const std::string& key, bool canCreate);
    // Creates a key without opening it; raises ERegistryException on failure.
    void CreateKey(const std::string& key);
    bool KeyExists(const std::string& key);
    // Deletes a key with all its subkeys; false when it failed or was missing.
    bool DeleteKey(const std::string& key);
    void CloseKey();

    // Writes a string value of the current key ("" is the key's own value);
    // raises ERegistryException naming the value on failure.
    void WriteString(const std::string& name, const std::string& value);

private:
    // The parent handle and the path below it for a key path.
    HKEY BaseFor(const std::string& key, std::string& relative) const;

    REGSAM access_;
    HKEY current_ = nullptr;
    std::string currentPath_;
};

}  // namespace kq
