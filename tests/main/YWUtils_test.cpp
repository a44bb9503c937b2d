// Byte counts in labels and the text of the system error box.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <limits>

#include "main/YWUtils.h"

using namespace kq;

TEST(ByteCount, WholeNumberWithTheLocaleSeparator) {
    // "," is kept if the locale query fails. The expected texts are built from the same separator
    // the user's locale gives.
    char separator[8] = ",";
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator);
    const std::string s = separator;
    const struct {
        int64_t Value;
        std::string Text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1" + s + "000"},
        {-1234567, "-1" + s + "234" + s + "567"},
        {4294967296LL, "4" + s + "294" + s + "967" + s + "296"},
        {std::numeric_limits<int64_t>::min(),
         "-9" + s + "223" + s + "372" + s + "036" + s + "854" + s + "775" + s + "808"},
    };
    // The smallest int64 value is formatted in full, with its sign and all seven groups.
    for (const auto& c : cases) EXPECT_EQ(FormatByteCount(c.Value), c.Text) << c.Value;
}

TEST(SystemError, TextCarriesThePrefixAndTheSystemText) {
    const std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    // The text begins with the prefix, which is empty by default, and so starts with the space
    // before "GetLastError returned:". The system message is closed with a quote.
    EXPECT_EQ(text.rfind(" GetLastError returned: \"", 0), 0u);
    EXPECT_EQ(text.back(), '"');
    EXPECT_EQ(SystemErrorText(ERROR_FILE_NOT_FOUND, "Sizing:").rfind("Sizing: GetLastError", 0), 0u);
}

TEST(SystemError, LongTextIsCutAt127Characters) {
    const std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND, std::string(200, 'p'));
    // A 200-character prefix shows the whole text is capped at 127 characters.
    EXPECT_EQ(text.size(), 127u);
}

// A code for which the system has no message gives an empty string.
TEST(SystemError, CodeWithoutTextGivesNothing) { EXPECT_EQ(SystemErrorText(0x2FFFFFFF), ""); }
