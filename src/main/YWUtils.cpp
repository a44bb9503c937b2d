#include "main/YWUtils.h"

#include "ui/Forms.h"

namespace kq {

std::string FormatByteCount(int64_t value) {
    char separator[8] = ",";
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator) <= 0) {
        separator[0] = ',';
        separator[1] = '\0';
    }
    // The magnitude as unsigned, so the most negative value formats too.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

std::string SystemErrorText(DWORD errorCode, const std::string& prefix) {
    char* systemText = nullptr;
    // The system's text is taken as it is: inserts such as %1 are not
    // expanded (there are no arguments to expand them from).
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        errorCode, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&systemText), 0, nullptr);
    if (length == 0 || !systemText) return {};
    std::string text = prefix + " GetLastError returned: \"" + std::string(systemText, length) + "\"";
    LocalFree(systemText);
    // The box shows what fits a buffer of 128 characters.
    constexpr size_t kShown = 127;
    if (text.size() > kShown) text.resize(kShown);
    return text;
}

void ShowSystemErrorMessage(DWORD errorCode, const std::string& prefix) {
    const std::string text = SystemErrorText(errorCode, prefix);
    if (text.empty()) return;
    HWND owner = App().MainForm() ? App().MainForm()->Handle() : nullptr;
    MessageBoxA(owner, text.c_str(), nullptr, MB_OK | MB_ICONERROR);
}

}  // namespace kq
