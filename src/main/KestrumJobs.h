// The Kestrum Compress and Kestrum Expand jobs: the rules that turn the
// page's What and Where texts and the confirmed archiver settings into the
// work folder, the command lines of the archiver, the compressor and the
// precompressor, and the name of the file each job writes.
//
// A Kestrum file is an ordinary archive written by the user's archiver; only
// its members differ: each already-compressed member (archives, JPEG, GIF,
// MP3...) is replaced by the compressor's output named member + ".kq", and
// each member of a few precompressible formats (PDF, ZIP, PNG...) by the
// precompressor's output named member + ".pcf".  Expanding reverses both and
// packs the folder again with the archiver's normal-compression command.
//
// The jobs themselves are TForm1::RunKestrumCompressJob and
// TForm1::RunKestrumExpandJob (KestrumJobs.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kq {

// Program entries of the archiver options dialog that the jobs treat apart.
extern const char* const kWinZipProgram;  // "WinZip (wzzip.exe)"
extern const char* const kWinRarProgram;  // "WinRAR (rar.exe)"
extern const char* const k7ZipProgram;    // "7-Zip (7z.exe, 7za.exe)"
extern const char* const kWinUhaProgram;  // "WinUHA (uharc.exe)"
extern const char* const kOtherProgram;   // "Other"

// Members replaced by the compressor (already compressed data) and by the
// precompressor.  The two lists share no entry.
extern const std::vector<std::string> CompressorExtensions;
extern const std::vector<std::string> PrecompressorExtensions;

// A member's extension as the lists hold it: lower case, with its point;
// empty when the file name has no point.
std::string MemberExtension(const std::string& path);

enum class TMemberConversion { None, Compressor, Precompressor };
// What Kestrum Compress does with a member.  WinZip and 7-Zip already store
// such members well, so the compressor is not used with them; the
// precompressor only when its program is present.
TMemberConversion CompressConversionFor(const std::string& memberPath, const std::string& programName,
                                        bool precompressorPresent);

// Fills the placeholders of an archiver template in one pass from left to
// right: at each position the longest placeholder that matches (without
// regard to case) is replaced by its value, and the value itself is never
// searched again, so a path that holds "%files" stays as it is.
using TPlaceholders = std::vector<std::pair<std::string, std::string>>;
std::string FillPlaceholders(const std::string& templateText, const TPlaceholders& values);

// The extract template filled for the source archive and the work folder.
std::string FillExtractTemplate(const std::string& templateText, const std::string& programName,
                                const std::string& archive, const std::string& workFolder);
// A packing template (maximum or normal compression) filled for the archive
// to write from the work folder.
std::string FillPackTemplate(const std::string& templateText, const std::string& programName,
                             const std::string& archive, const std::string& workFolder);

// The archiver's command line: its program in double quotes, a space, the
// filled template.
std::string ArchiverCommandLine(const std::string& programFile, const std::string& filledTemplate);
// The program that extracts: for WinZip the unpacker beside the chosen packer.
std::string ExtractProgramFile(const std::string& programName, const std::string& fullFileName);

// The compressor's command line: "program" c|e 4096 "input" "output" handle.
std::string CompressorCommandLine(const std::string& programFolder, bool compress, const std::string& input,
                                  const std::string& output, unsigned long long window);
// Where the compressor writes: input + ".kq" when compressing, the input
// without its ".kq" when expanding.
std::string CompressorOutputName(bool compress, const std::string& input);

// The precompressor's command line, run in the member's folder:
// "program" [-d] -o"output" ".\input".  The member is passed as ".\name" so
// that a name beginning with '-' is never taken for an option.
std::string PrecompressorCommandLine(const std::string& programFolder, bool restore, const std::string& inputName,
                                     const std::string& outputName);
// member name + ".pcf", or the member name without ".pcf" when restoring.
std::string PrecompressorOutputName(bool restore, const std::string& inputName);

// Kestrum Compress's target: the Where text without one trailing point, then
// without ".kq", then without the source's extension (each without regard to
// case), followed by the source's extension and ".kq".
std::string KestrumFileName(const std::string& where, const std::string& sourceExtension);
// The Kestrum file a Compress job writes for the texts of its What and
// Where boxes: both made absolute, an empty Where taken as What followed by
// ".kq", then KestrumFileName with the source's extension.  Empty without
// a What, for which the job writes nothing.
std::string KestrumCompressTarget(const std::string& whatText, const std::string& whereText);

// The name of the archive inside a Kestrum file: the file name of What
// without one trailing point and without ".kq"; its base name and extension.
struct TInnerName {
    std::string BaseName;
    std::string Extension;  // with its point, or empty
};
TInnerName InnerNameOf(const std::string& kestrumFile);
// Kestrum Expand's Where when none is given: What's folder, inner base name
// and inner extension.
std::string DefaultExpandWhere(const std::string& kestrumFile);
// Kestrum Expand's target: the Where text, with the inner extension appended
// (after dropping one trailing point) when its own extension is shorter than
// two characters.
std::string ExpandTargetName(const std::string& where, const std::string& innerExtension);

// The source's base name for the work folder: its file name without its
// extension.
std::string CompressBaseName(const std::string& source);

// The work folder of a job: a direct child of the temporary folder named
// after baseName.  Windows drops trailing points and blanks from a folder
// name, so they are dropped here too.  Raises kq::Exception with a message
// for the user when no such child can be named: an empty name, one of only
// points and blanks (".." would be the temporary folder's parent), or one
// that holds a separator, a drive colon, a wildcard or another character
// that a file name cannot hold.
std::string JobWorkFolder(const std::string& tempFolder, const std::string& baseName);

}  // namespace kq
