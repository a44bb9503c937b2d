/*
 * Checks the archive layer's message table and exception types. The first test walks the table in
 * order and checks that codes rise, that lookup returns each entry's text, and that a few codes
 * give set texts, including empty ones. The second test raises each exception type through a
 * stored thrower. It checks the type's code, its message, that what() matches the message, and
 * which of the Zip, Cab and Gzip families it falls into. The third test captures thrown objects as
 * exception_ptr and checks the class and code that AbConvertException gives each of them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include "archive/AbExcept.h"
#include "deflate/AbDfBase.h"

using namespace kq;

TEST(AbMessageTable, HoldsUniqueSortedCodesAndExactTexts) {
    std::set<int32_t> codes;
    for (size_t i = 0; i < AbMessageCount; ++i) {
        if (i > 0) {
            // Requiring each code to be strictly greater than the one before rules out duplicates,
            // so the set below ends up as large as AbMessageCount. Checking it against 147
            // therefore pins the table's length.
            EXPECT_LT(AbMessageTable[i - 1].Code, AbMessageTable[i].Code) << "entry " << i;
        }
        codes.insert(AbMessageTable[i].Code);
        // Round trip: looking up an entry's own code must give back exactly that entry's text, so
        // the lookup cannot land on a neighbour.
        EXPECT_EQ(AbErrorMessage(AbMessageTable[i].Code), AbMessageTable[i].Text);
    }
    EXPECT_EQ(codes.size(), 147u);

    EXPECT_EQ(AbErrorMessage(36), "Spanning not supported by this Archive type");
    EXPECT_EQ(AbErrorMessage(32), "Specify spanned image file # ");  // trailing blank kept
    EXPECT_EQ(AbErrorMessage(310), " added ");
    EXPECT_EQ(AbErrorMessage(116), "Compression Ratio: %2.0f%%");
    EXPECT_EQ(AbErrorMessage(106), "Reduced");
    EXPECT_EQ(AbErrorMessage(513), "Unhandled Entity");
    // Code 0 and codes that are absent from the table, such as 44 and 999, both give an empty
    // string rather than throwing.
    EXPECT_EQ(AbErrorMessage(0), "");
    EXPECT_EQ(AbErrorMessage(39), "Entry name leaves the target folder or names a drive or device");
    EXPECT_EQ(AbErrorMessage(44), "");
    EXPECT_EQ(AbErrorMessage(999), "");
}

namespace {

enum class Group { Base, Zip, Cab, Gzip };

// One row per exception type. The row names the type and gives the code and family it must carry,
// plus the message it is expected to show.
struct CodedCase {
    const char* name;
    std::function<void()> raise;
    int32_t code;
    Group group;
    const char* message;  // nullptr: the table text of code
};

// The lambda captures the arguments by value, so the row keeps its own copies, and every call
// constructs and throws a fresh E from them.
template <class E, class... Args>
std::function<void()> Raise(Args... args) {
    return [=] { throw E(args...); };
}

// Base passes only when none of the three family casts succeeds. A type listed as Base that
// derived from one of the families would therefore fail.
bool InGroup(const EAbException& e, Group g) {
    switch (g) {
        case Group::Zip: return dynamic_cast<const EAbZipException*>(&e) != nullptr;
        case Group::Cab: return dynamic_cast<const EAbCabException*>(&e) != nullptr;
        case Group::Gzip: return dynamic_cast<const EAbGzipException*>(&e) != nullptr;
        case Group::Base:
            return !dynamic_cast<const EAbZipException*>(&e) && !dynamic_cast<const EAbCabException*>(&e) &&
                   !dynamic_cast<const EAbGzipException*>(&e);
    }
    // Reached only for a Group value outside the enumerators, since every enumerator returns
    // inside the switch.
    return false;
}

}  // namespace

TEST(AbExceptions, CarryTheirCodeTheTableTextAndTheirGroup) {
    const CodedCase cases[] = {
        {"BadStream", Raise<EAbBadStream>(), 21, Group::Base, nullptr},
        {"DuplicateName", Raise<EAbDuplicateName>(), 7, Group::Base, nullptr},
        {"NoSuchDirectory", Raise<EAbNoSuchDirectory>(), 19, Group::Base, "Directory does not exist"},
        {"FileNotFound", Raise<EAbFileNotFound>(), 25, Group::Base, "File not found"},
        {"NoArchive", Raise<EAbNoArchive>(), 27, Group::Base, nullptr},
        {"UserAbort", Raise<EAbUserAbort>(), 9, Group::Base, "Process aborted by user"},
        {"UnhandledType", Raise<EAbUnhandledType>(), 35, Group::Base, nullptr},
        {"SpanningNotSupported", Raise<EAbSpanningNotSupported>(), 36, Group::Base, nullptr},
        {"ZipBadSpanStream", Raise<EAbZipBadSpanStream>(), 13, Group::Zip, nullptr},
        {"ZipBadCRC", Raise<EAbZipBadCRC>(), 23, Group::Zip, "Failed CRC Check"},
        {"ZipInvalid", Raise<EAbZipInvalid>(), 28, Group::Zip, nullptr},
        {"ZipInvalidFactor", Raise<EAbZipInvalidFactor>(), 6, Group::Zip, nullptr},
        {"ZipInvalidLFH", Raise<EAbZipInvalidLFH>(), 26, Group::Zip, nullptr},
        {"ZipInvalidMethod", Raise<EAbZipInvalidMethod>(), 2, Group::Zip, nullptr},
        {"ZipInvalidPassword", Raise<EAbZipInvalidPassword>(), 4, Group::Zip, nullptr},
        {"ZipInvalidStub", Raise<EAbZipInvalidStub>(), 24, Group::Zip, nullptr},
        {"ZipNoExtraction", Raise<EAbZipNoExtraction>(), 3, Group::Zip, nullptr},
        {"ZipNoInsertion", Raise<EAbZipNoInsertion>(), 5, Group::Zip, nullptr},
        {"ZipSpanOverwrite", Raise<EAbZipSpanOverwrite>(), 15, Group::Zip, nullptr},
        {"ZipVersion", Raise<EAbZipVersion>(), 1, Group::Zip, nullptr},
        {"ReadError", Raise<EAbReadError>(), 29, Group::Zip, nullptr},
        {"VMSInvalidOrigin", Raise<EAbVMSInvalidOrigin>(7), 201, Group::Zip, "VMS: invalid origin 7, should be 0, 1, 2"},
        {"VMSErrorOpenSwap", Raise<EAbVMSErrorOpenSwap>(std::string("s.tmp")), 202, Group::Zip,
         "VMS: Cannot open swap file s.tmp"},
        {"VMSSeekFail", Raise<EAbVMSSeekFail>(std::string("s.tmp")), 203, Group::Zip,
         "VMS: Failed to seek in swap file s.tmp"},
        {"VMSReadFail", Raise<EAbVMSReadFail>(4096, std::string("C:\\T\\VMS1.tmp")), 204, Group::Zip,
         "VMS: Failed to read 4096 bytes from swap file C:\\T\\VMS1.tmp"},
        {"VMSWriteFail", Raise<EAbVMSWriteFail>(512, std::string("w.tmp")), 205, Group::Zip,
         "VMS: Failed to write 512 bytes to swap file w.tmp"},
        {"BBSReadTooManyBytes", Raise<EAbBBSReadTooManyBytes>(99), 40, Group::Zip,
         "BBS: request to read too many bytes [99]"},
        {"BBSSeekOutsideBuffer", Raise<EAbBBSSeekOutsideBuffer>(), 41, Group::Zip, nullptr},
        {"BBSInvalidOrigin", Raise<EAbBBSInvalidOrigin>(), 42, Group::Zip, nullptr},
        {"BBSWriteTooManyBytes", Raise<EAbBBSWriteTooManyBytes>(-1), 43, Group::Zip,
         "BBS: request to write too many bytes [-1]"},
        {"NoCabinetDll", Raise<EAbNoCabinetDll>(), 50, Group::Cab, "Cannot load cabinet.dll"},
        {"FDICopyError", Raise<EAbFDICopyError>(), 61, Group::Cab, nullptr},
        {"FDICreateError", Raise<EAbFDICreateError>(), 62, Group::Cab, nullptr},
        {"InvalidCabFile", Raise<EAbInvalidCabFile>(), 64, Group::Cab, nullptr},
        {"FCIFileOpenError", Raise<EAbFCIFileOpenError>(), 51, Group::Cab, nullptr},
        {"FCIFileReadError", Raise<EAbFCIFileReadError>(), 52, Group::Cab, nullptr},
        {"FCIFileWriteError", Raise<EAbFCIFileWriteError>(), 53, Group::Cab, nullptr},
        {"FCIFileCloseError", Raise<EAbFCIFileCloseError>(), 54, Group::Cab, nullptr},
        {"FCIFileSeekError", Raise<EAbFCIFileSeekError>(), 55, Group::Cab, nullptr},
        {"FCIFileDeleteError", Raise<EAbFCIFileDeleteError>(), 56, Group::Cab, nullptr},
        {"FCIAddFileError", Raise<EAbFCIAddFileError>(), 57, Group::Cab, nullptr},
        {"FCICreateError", Raise<EAbFCICreateError>(), 58, Group::Cab, nullptr},
        {"GzipInvalid", Raise<EAbGzipInvalid>(), 400, Group::Gzip, "Invalid Gzip"},
        {"GzipBadCRC", Raise<EAbGzipBadCRC>(), 401, Group::Gzip, "Bad CRC"},
        {"GzipBadFileSize", Raise<EAbGzipBadFileSize>(), 402, Group::Gzip, "Bad File Size"},
        {"UnsafeName", Raise<EAbUnsafeName>(std::string("../x")), 39, Group::Base,
         "Entry name leaves the target folder or names a drive or device: ../x"},
    };
    for (const CodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // If raise returns normally, the case fails here. An exception not derived from
            // EAbException would escape the catch and fail the whole test.
            ADD_FAILURE() << "nothing raised";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            // A row with its own message checks text that was built from the constructor
            // arguments. For example, EAbVMSReadFail(4096, path) must read "VMS: Failed to read
            // 4096 bytes from swap file " followed by the path.
            EXPECT_EQ(e.Message(), c.message ? std::string(c.message) : AbErrorMessage(c.code));
            // what() must return the same characters as Message(). This is compared as C strings.
            EXPECT_STREQ(e.what(), e.Message().c_str());
            EXPECT_TRUE(InGroup(e, c.group));
        }
    }
}

namespace {

// Stands for the codec's exceptions, which derive from the root exception and
// carry no code.
class CodecFailure : public Exception {
public:
    using Exception::Exception;
};

// One conversion row: a thrower, plus the error class and code that AbConvertException must report
// for what it throws.
struct ConversionCase {
    const char* name;
    std::function<void()> raise;
    TAbErrorClass errorClass;
    int32_t code;
};

}  // namespace

// The rows cover archive exceptions, stream and file errors, a codec error and non-library throws.
// The codec case shows that a root Exception with no code falls to ecOther, while EAbInflateError
// is reported as ecArchive with code 20. EInOutError passes its own number, 5, on as the code.
TEST(AbConvertException, ClassifiesByKindInTheFixedOrder) {
    const ConversionCase cases[] = {
        {"zip password", Raise<EAbZipInvalidPassword>(), ecArchive, 4},
        {"literal message", Raise<EAbException>(std::string("Path not found")), ecArchive, 0},
        {"gzip", Raise<EAbGzipBadCRC>(), ecArchive, 401},
        {"I/O error 5", Raise<EInOutError>(std::string("Access denied"), 5), ecInOutError, 5},
        {"read error", Raise<EReadError>(std::string("short read")), ecFilerError, 0},
        {"write error", Raise<EWriteError>(std::string("disk full")), ecFilerError, 0},
        {"open error", Raise<EFOpenError>(std::string("cannot open")), ecFileOpenError, 0},
        {"create error", Raise<EFCreateError>(std::string("cannot create")), ecFileCreateError, 0},
        {"codec", Raise<CodecFailure>(std::string("inflate failed")), ecOther, 0},
        {"corrupt deflate data", Raise<EAbInflateError>(std::string("invalid block type")), ecArchive, 20},
        {"standard", Raise<std::runtime_error>(std::string("boom")), ecOther, 0},
        {"not an exception class", [] { throw 42; }, ecOther, 0},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded with a class and code that no row expects. If the thrower ever returns without
        // throwing, the catch is skipped and the mismatch shows.
        TAbErrorInfo info{ecCabError, -1};
        try {
            c.raise();
        } catch (...) {
            // current_exception hands over whatever was caught, including the int 42. That lets
            // the conversion be checked on objects that are not exception classes at all.
            info = AbConvertException(std::current_exception());
        }
        EXPECT_EQ(info.ErrorClass, c.errorClass);
        EXPECT_EQ(info.ErrorCode, c.code);
    }
    // An empty exception_ptr is classed as ecOther rather than being dereferenced.
    EXPECT_EQ(AbConvertException(std::exception_ptr()).ErrorClass, ecOther);
    // An exception object can also be passed directly. Here EAbNoArchive must keep its table code
    // 27.
    EXPECT_EQ(AbConvertException(EAbNoArchive()).ErrorCode, 27);
}
