// The same expectations hold on both sides: under Wine the system's tables
// (ANSI 1252, OEM 437) answer, natively the POSIX side's own.
#include <gtest/gtest.h>

#include <string>

#include "rtl/CodePages.h"

using namespace kq;

namespace {

struct NameCase {
    const char* what;
    std::string utf8;      // the name as a UTF-8 archive holds it
    std::string program;   // as the program shows and handles it
    std::string beyond;    // what the ANSI code page cannot hold
    bool oemHolds;         // written into a ZIP as OEM, else as UTF-8
    std::string oem;
};

}  // namespace

TEST(CodePages, NamesReadExactlyOrWithMarkersAndWriteBackUnchanged) {
    const NameCase cases[] = {
        {"ascii", "docs/a b.txt", "docs/a b.txt", "", true, "docs/a b.txt"},
        {"latin", "gr\xC3\xBC\xC3\x9F" "e/\xC3\xB6.txt", "gr\xFC\xDF" "e/\xF6.txt", "", true, "gr\x81\xE1" "e/\x94.txt"},
        {"ansi only", "\xE2\x82\xAC.txt", "\x80.txt", "", false, ""},
        {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "<U+65E5><U+672C>.txt", "U+65E5 U+672C", false, ""},
        {"greek", "\xCE\xB1\xCE\xB2.txt", "<U+03B1><U+03B2>.txt", "U+03B1 U+03B2", false, ""},
        {"beyond the BMP", "x\xF0\x9F\x98\x80", "x<U+1F600>", "U+1F600", false, ""},
        {"a marker's look", "<U+0041>.txt", "<U+003C>U+0041>.txt", "", true, "<U+0041>.txt"},
        {"a plain '<'", "a<b.txt", "a<b.txt", "", true, "a<b.txt"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string program = ProgramTextOf(c.utf8, TCodePage::Utf8);
        EXPECT_EQ(program, c.program);
        EXPECT_EQ(CharactersBeyondCodePage(program), c.beyond);
        EXPECT_EQ(Utf8Of(program), c.utf8);
        EXPECT_EQ(ProgramTextOfUtf16(Utf16Of(program)), program);
        std::string oem;
        EXPECT_EQ(CodePageBytesOf(program, TCodePage::Oem, oem), c.oemHolds);
        if (c.oemHolds) {
            EXPECT_EQ(oem, c.oem);
            EXPECT_EQ(ProgramTextOf(oem, TCodePage::Oem), program);
        }
        std::string ansi;
        EXPECT_EQ(CodePageBytesOf(program, TCodePage::Ansi, ansi), c.beyond.empty());
    }
}

TEST(CodePages, BytesOfOtherCodePages) {
    // OEM box drawing has no ANSI letter: no '+' stands in for it.
    EXPECT_EQ(ProgramTextOf("\xC9\xCD.txt", TCodePage::Oem), "<U+2554><U+2550>.txt");
    // Bytes that are no UTF-8 are read in the ANSI code page.
    EXPECT_FALSE(IsValidUtf8("caf\xE9"));
    EXPECT_EQ(ProgramTextOf("caf\xE9", TCodePage::Utf8), "caf\xE9");
    for (const char* invalid : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\x97"})
        EXPECT_FALSE(IsValidUtf8(invalid)) << invalid;
    EXPECT_TRUE(IsValidUtf8("\xE6\x97\xA5"));
    std::string latin;
    EXPECT_TRUE(CodePageBytesOf("caf\xE9", TCodePage::Latin1, latin));
    EXPECT_EQ(latin, "caf\xE9");
    EXPECT_FALSE(CodePageBytesOf("\x80", TCodePage::Latin1, latin));
    EXPECT_FALSE(CodePageBytesOf("<U+65E5>", TCodePage::Latin1, latin));
    EXPECT_EQ(ProgramTextOf("caf\xE9", TCodePage::Latin1), "caf\xE9");
}

// A marker is one only as the program writes it, for a character the code
// page cannot hold or for '<'; any other spelling is text, and is found as
// one that a typed name must not hold.
TEST(CodePages, MarkersAreOnlyThoseTheProgramWrites) {
    const struct {
        const char* typed;
        const char* misspelled;  // what FindMisspelledMarker finds, "" for nothing
        std::string utf8;        // the name as stored in UTF-8
        const char* shown;       // as a name that holds it reads back
    } cases[] = {
        {"<U+65E5>.txt", "", "\xE6\x97\xA5.txt", "<U+65E5>.txt"},
        {"x<U+1F600>", "", "x\xF0\x9F\x98\x80", "x<U+1F600>"},
        {"<U+003C>U+0041>", "", "<U+0041>", "<U+003C>U+0041>"},
        {"<U+003C>b", "", "<b", "<b"},
        {"<U+0061>.txt", "<U+0061>", "<U+0061>.txt", "<U+003C>U+0061>.txt"},
        {"na<U+00EF>ve <U+00E9>.txt", "<U+00EF>", "na<U+00EF>ve <U+00E9>.txt", "na<U+003C>U+00EF>ve <U+003C>U+00E9>.txt"},
        {"<U+0065E5>", "<U+0065E5>", "<U+0065E5>", "<U+003C>U+0065E5>"},
        {"x<U+0000>y", "<U+0000>", "x<U+0000>y", "x<U+003C>U+0000>y"},
        {"<U+002E><U+002E>/up.txt", "<U+002E>", "<U+002E><U+002E>/up.txt", "<U+003C>U+002E><U+003C>U+002E>/up.txt"},
        {"<U+65e5>", "<U+65e5>", "<U+65e5>", "<U+003C>U+65e5>"},
        {"<u+65E5>", "<u+65E5>", "<u+65E5>", "<u+65E5>"},
        {"<U+110000>", "<U+110000>", "<U+110000>", "<U+003C>U+110000>"},
        {"<U+D800>", "<U+D800>", "<U+D800>", "<U+003C>U+D800>"},
        {"<U+>", "", "<U+>", "<U+003C>U+>"},
        {"a<b", "", "a<b", "a<b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string found;
        EXPECT_EQ(FindMisspelledMarker(c.typed, found), *c.misspelled != '\0');
        if (*c.misspelled) {
            EXPECT_EQ(found, c.misspelled);
        }
        EXPECT_EQ(Utf8Of(c.typed), c.utf8);
        EXPECT_EQ(ShownFormOf(c.typed), c.shown);
        EXPECT_EQ(ProgramTextOf(Utf8Of(c.typed), TCodePage::Utf8), c.shown);
    }
}
