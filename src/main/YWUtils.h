// Small helpers of the main window: byte counts in labels and the box that
// shows a Windows error code.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace kq {

// A byte count as labels show it: a whole number with the thousands
// separator of the user's locale, a leading minus for negative values.
std::string FormatByteCount(int64_t value);

// The text of the error box for `errorCode`: the prefix, then
// " GetLastError returned: " and the system's text in double quotes, cut to
// 127 characters.  Empty when the system has no text for the code.
std::string SystemErrorText(DWORD errorCode, const std::string& prefix = "");

// Shows SystemErrorText in an error box owned by the main window; shows
// nothing when the system has no text for the code.
void ShowSystemErrorMessage(DWORD errorCode, const std::string& prefix = "");

}  // namespace kq
