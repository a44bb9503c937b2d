// The archive engine's message table: every failure the engine detects carries
// one of these codes, and its message is the text stored under that code.  The
// table also holds the captions, prompts and log words that other units take
// by code.  Codes are unique but not contiguous.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kq {

struct TAbMessageEntry {
    int32_t Code;
    const char* Text;
};

// The whole table, sorted by code.  Constant data: read-only from start to exit,
// so lookups need no lock.
constexpr size_t AbMessageCount = 147;
extern const TAbMessageEntry AbMessageTable[AbMessageCount];

// The text stored under code, or an empty text for a code the table lacks.
std::string AbErrorMessage(int32_t code);

// Codes the engine raises or quotes by name.  The texts are the table's.
namespace AbCode {
constexpr int32_t NewerVersionRequired = 1;
constexpr int32_t UnsupportedMethod = 2;
constexpr int32_t NoExtractionSupport = 3;
constexpr int32_t InvalidPassword = 4;
constexpr int32_t NoInsertionSupport = 5;
constexpr int32_t InvalidReduceFactor = 6;
constexpr int32_t DuplicateName = 7;
constexpr int32_t UnsupportedInsertMethod = 8;
constexpr int32_t UserAbort = 9;
constexpr int32_t ArchiveBusy = 10;
constexpr int32_t InsertFloppy = 11;
constexpr int32_t InsertLastDisk = 12;
constexpr int32_t SpanNeedsFileStream = 13;
constexpr int32_t InsertDiskNumber = 14;
constexpr int32_t SpanOverwrite = 15;
constexpr int32_t NoSpannedSelfExtractor = 16;
constexpr int32_t InsertBlankFloppy = 17;
constexpr int32_t StreamWriteError = 18;
constexpr int32_t NoSuchDirectory = 19;
constexpr int32_t InflateBlockError = 20;
constexpr int32_t InvalidStream = 21;
constexpr int32_t TruncateError = 22;
constexpr int32_t FailedCrcCheck = 23;
constexpr int32_t StubNotExecutable = 24;
constexpr int32_t FileNotFound = 25;
constexpr int32_t InvalidLocalHeader = 26;
constexpr int32_t NoArchive = 27;
constexpr int32_t NotZipFile = 28;
constexpr int32_t ReadError = 29;
constexpr int32_t InvalidItemIndex = 30;
constexpr int32_t InvalidThreshold = 31;
constexpr int32_t SpecifyImageNumber = 32;
constexpr int32_t SpecifyLastImage = 33;
constexpr int32_t ImageFileName = 34;
constexpr int32_t UnhandledType = 35;
constexpr int32_t SpanningNotSupported = 36;
constexpr int32_t InsertSpanNumber = 37;
constexpr int32_t LogCreateError = 38;
constexpr int32_t UnsafeName = 39;
constexpr int32_t BBSReadTooManyBytes = 40;
constexpr int32_t BBSSeekOutsideBuffer = 41;
constexpr int32_t BBSInvalidOrigin = 42;
constexpr int32_t BBSWriteTooManyBytes = 43;
constexpr int32_t NoCabinetDll = 50;
constexpr int32_t FCIFileOpenError = 51;
constexpr int32_t FCIFileReadError = 52;
constexpr int32_t FCIFileWriteError = 53;
constexpr int32_t FCIFileCloseError = 54;
constexpr int32_t FCIFileSeekError = 55;
constexpr int32_t FCIFileDeleteError = 56;
constexpr int32_t FCIAddFileError = 57;
constexpr int32_t FCICreateError = 58;
constexpr int32_t FCIFlushCabinetError = 59;
constexpr int32_t FCIFlushFolderError = 60;
constexpr int32_t FDICopyError = 61;
constexpr int32_t FDICreateError = 62;
constexpr int32_t InvalidCabTemplate = 63;
constexpr int32_t InvalidCabFile = 64;
constexpr int32_t VersionFormat = 100;
constexpr int32_t MethodNameBase = 101;  // 101 + ZIP method 0..10; 112 the best-method choice
constexpr int32_t VMSReadTooManyBytes = 200;
constexpr int32_t VMSInvalidOrigin = 201;
constexpr int32_t VMSErrorOpenSwap = 202;
constexpr int32_t VMSSeekFail = 203;
constexpr int32_t VMSReadFail = 204;
constexpr int32_t VMSWriteFail = 205;
constexpr int32_t VMSWriteTooManyBytes = 206;
constexpr int32_t CabMethodNone = 290;
constexpr int32_t CabMethodMSZip = 291;
constexpr int32_t LogAdded = 310;
constexpr int32_t LogDeleted = 311;
constexpr int32_t LogExtracted = 312;
constexpr int32_t LogFreshened = 313;
constexpr int32_t LogMoved = 314;
constexpr int32_t LogReplaced = 315;
constexpr int32_t LogLogging = 316;
constexpr int32_t GzipInvalid = 400;
constexpr int32_t GzipBadCRC = 401;
constexpr int32_t GzipBadFileSize = 402;
constexpr int32_t UnhandledEntity = 513;
}  // namespace AbCode

}  // namespace kq
