// The Kestrum Compress and Kestrum Expand jobs (see KestrumJobs.h).
#include "main/KestrumJobs.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "archive/AbOutsideOut.h"
#include "archive/AbTmpSweep.h"
#include "archive/AbCheck.h"
#include "archive/AbTmpFile.h"
#include "archive/AbUtils.h"
#include "main/JRCOF.h"
#include "main/Jrmf.h"
#include "main/YWUtils.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

// ---------------------------------------------------------------------------
// The rules of the jobs, free of windows.

const char* const kWinZipProgram = "WinZip (wzzip.exe)";
const char* const kWinRarProgram = "WinRAR (rar.exe)";
const char* const k7ZipProgram = "7-Zip (7z.exe, 7za.exe)";
const char* const kWinUhaProgram = "WinUHA (uharc.exe)";
const char* const kOtherProgram = "Other";

const std::vector<std::string> CompressorExtensions = {".ace", ".arj", ".bz2", ".cab", ".gz",  ".jpeg",
                                                       ".jpg", ".lha", ".lzh", ".mp3", ".rar", ".gif",
                                                       ".taz", ".tgz", ".z",   ".kq"};
const std::vector<std::string> PrecompressorExtensions = {".pdf", ".swf", ".zip", ".jar", ".png", ".pcf"};

namespace {

const char* const kCompressorFile = "jrkq.exe";
const char* const kPrecompressorFile = "precomp.exe";
// The compressor's block parameter; the same on every call.
const char* const kCompressorBlock = "4096";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string DropTrailingPoint(std::string s) {
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string DropEnding(std::string s, const std::string& ending) {
    if (!ending.empty() && EndsText(ending, s)) s.erase(s.size() - ending.size());
    return s;
}

}  // namespace

std::string MemberExtension(const std::string& path) { return LowerCase(ExtractFileExt(ExtractFileName(path))); }

TMemberConversion CompressConversionFor(const std::string& memberPath, const std::string& programName,
                                        bool precompressorPresent) {
    const std::string ext = MemberExtension(memberPath);
    if (Contains(CompressorExtensions, ext))
        return programName == kWinZipProgram || programName == k7ZipProgram ? TMemberConversion::None
                                                                            : TMemberConversion::Compressor;
    if (Contains(PrecompressorExtensions, ext) && precompressorPresent) return TMemberConversion::Precompressor;
    return TMemberConversion::None;
}

std::string FillPlaceholders(const std::string& templateText, const TPlaceholders& values) {
    TPlaceholders longestFirst = values;
    std::stable_sort(longestFirst.begin(), longestFirst.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string out;
    size_t i = 0;
    while (i < templateText.size()) {
        bool replaced = false;
        for (const auto& [name, value] : longestFirst) {
            if (!name.empty() && SameText(templateText.substr(i, name.size()), name)) {
                out += value;
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += templateText[i++];
    }
    return out;
}

std::string FillExtractTemplate(const std::string& templateText, const std::string& programName,
                                const std::string& archive, const std::string& workFolder) {
    // WinUHA takes the folder as it is; the others get it with a closing
    // backslash inside the quotes.
    const std::string target = programName == kWinUhaProgram ? Quoted(workFolder) : Quoted(workFolder + "\\");
    return FillPlaceholders(templateText, {{"%archive", Quoted(archive)},
                                           {"%files", programName == k7ZipProgram ? "*" : "*.*"},
                                           {"%path_to_extract", target}});
}

std::string FillPackTemplate(const std::string& templateText, const std::string& programName,
                             const std::string& archive, const std::string& workFolder) {
    // 7-Zip runs in the work folder and takes the members relative to it;
    // the others get the work folder in front of the mask.
    if (programName == k7ZipProgram)
        return FillPlaceholders(templateText, {{"%archive", Quoted(archive)}, {"%temp_path\\", ""}, {"%files", "*"}});
    return FillPlaceholders(templateText,
                            {{"%archive", Quoted(archive)}, {"%temp_path", workFolder}, {"%files", "*.*"}});
}

std::string ArchiverCommandLine(const std::string& programFile, const std::string& filledTemplate) {
    return Quoted(programFile) + " " + filledTemplate;
}

std::string ExtractProgramFile(const std::string& programName, const std::string& fullFileName) {
    if (programName == kWinZipProgram) return ExtractFilePath(fullFileName) + "wzunzip.exe";
    return fullFileName;
}

std::string CompressorCommandLine(const std::string& programFolder, bool compress, const std::string& input,
                                  const std::string& output, unsigned long long window) {
    return Quoted(programFolder + kCompressorFile) + (compress ? " c " : " e ") + kCompressorBlock + " " +
           Quoted(input) + " " + Quoted(output) + " " + std::to_string(window);
}

std::string CompressorOutputName(bool compress, const std::string& input) {
    if (compress) return input + ".kq";
    return input.substr(0, input.size() >= 3 ? input.size() - 3 : 0);
}

std::string PrecompressorCommandLine(const std::string& programFolder, bool restore, const std::string& inputName,
                                     const std::string& outputName) {
    return Quoted(programFolder + kPrecompressorFile) + (restore ? " -d" : "") + " -o" + Quoted(outputName) + " " +
           Quoted(".\\" + inputName);
}

std::string PrecompressorOutputName(bool restore, const std::string& inputName) {
    if (!restore) return inputName + ".pcf";
    return inputName.substr(0, inputName.size() >= 4 ? inputName.size() - 4 : 0);
}

std::string KestrumFileName(const std::string& where, const std::string& sourceExtension) {
    const std::string stem = DropEnding(DropEnding(DropTrailingPoint(where), ".kq"), sourceExtension);
    return stem + sourceExtension + ".kq";
}

std::string KestrumCompressTarget(const std::string& whatText, const std::string& whereText) {
    if (whatText.empty()) return std::string();
    const std::string what = ExpandFileName(whatText);
    const std::string where = whereText.empty() ? what + ".kq" : ExpandFileName(whereText);
    return KestrumFileName(where, ExtractFileExt(ExtractFileName(what)));
}

TInnerName InnerNameOf(const std::string& kestrumFile) {
    const std::string inner = DropEnding(DropTrailingPoint(ExtractFileName(kestrumFile)), ".kq");
    const std::string ext = ExtractFileExt(inner);
    return {inner.substr(0, inner.size() - ext.size()), ext};
}

std::string DefaultExpandWhere(const std::string& kestrumFile) {
    const TInnerName inner = InnerNameOf(kestrumFile);
    return ExtractFilePath(kestrumFile) + inner.BaseName + inner.Extension;
}

std::string ExpandTargetName(const std::string& where, const std::string& innerExtension) {
    if (ExtractFileExt(where).size() >= 2) return where;
    return DropTrailingPoint(where) + innerExtension;
}

std::string CompressBaseName(const std::string& source) {
    const std::string name = ExtractFileName(source);
    return name.substr(0, name.size() - ExtractFileExt(name).size());
}

std::string JobWorkFolder(const std::string& tempFolder, const std::string& baseName) {
    std::string name = baseName;
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    const bool unusable =
        name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"/\\|?*", c) != nullptr;
        });
    if (unusable)
        throw Exception("Cannot name a work folder after \"" + baseName +
                        "\": the archive needs a name of its own before its extension.");
    return ExcludeTrailingPathDelimiter(tempFolder) + "\\" + name;
}

// ---------------------------------------------------------------------------
// The jobs.

namespace {

// Attribute filter of the member walk: every file, hidden and system ones too.
constexpr uint32_t kMemberFilter = faReadOnly | faHidden | faSysFile | faVolumeID | faArchive;

// The number rows and gauges of one Kestrum page.
struct TJobRows {
    TLabel* Size;
    TJRGauge* SizeGauge;
    TLabel* Read;
    TJRGauge* ReadGauge;
    TLabel* Written;
    TJRGauge* WrittenGauge;
    TLabel* Difference;
    TJRGauge* DifferenceGauge;
    bool Compress;
};

TJobRows RowsOf(TForm1& f, int page) {
    if (page == pgKestrumCompress)
        return {f.CSizNumLabel, f.CSizJRGauge, f.CRNumLabel, f.CRJRGauge, f.CWNumLabel,
                f.CWJRGauge,    f.CNumLabel,   f.CJRGauge,   true};
    return {f.ESizNumLabel, f.ESizJRGauge, f.ERNumLabel, f.ERJRGauge, f.EWNumLabel,
            f.EWJRGauge,    f.ENumLabel,   f.EJRGauge,   false};
}

// The gauges take 32-bit part counts; larger sizes wrap, as the labels show
// the full 64-bit values.
int32_t PartCount(int64_t bytes) { return static_cast<int32_t>(bytes); }

// Scales the Read, Written and difference gauges to n bytes.  Compressed
// output can run past a third over the input on the compress page; an
// expanded file can be as big again as the Kestrum file.
void SetUpGauges(const TJobRows& rows, int32_t n) {
    rows.ReadGauge->SetTotalParts(n);
    rows.WrittenGauge->SetTotalParts(n);
    rows.WrittenGauge->SetOverTotalParts(rows.Compress ? n / 3 : n);
    rows.DifferenceGauge->SetTotalParts(n);
    rows.DifferenceGauge->SetBelowZeroParts(n / 3);
}

void ZeroRows(TForm1& f, const TJobRows& rows) {
    if (rows.Compress) {
        f.JobProgress.CompressRead = 0;
        f.JobProgress.CompressWritten = 0;
    } else {
        f.JobProgress.ExpandRead = 0;
        f.JobProgress.ExpandWritten = 0;
    }
    for (TLabel* label : {rows.Read, rows.Written, rows.Difference}) label->SetCaption("0");
    for (TJRGauge* gauge : {rows.ReadGauge, rows.WrittenGauge, rows.DifferenceGauge}) gauge->SetPartsComplete(0);
}

// Shows a member (or the source) in the Source Size row and starts its rows
// from zero.
void StartRows(TForm1& f, const TJobRows& rows, int64_t size) {
    rows.Size->SetCaption(FormatByteCount(size));
    SetUpGauges(rows, PartCount(size));
    ZeroRows(f, rows);
}

// The rows after a job: the source's size as read, the written file's size
// (0 when there is none) and their difference, written minus read when
// expanding.
void ShowFinalSizes(const TJobRows& rows, const std::string& source, const std::string& written) {
    const int32_t m = PartCount(std::max<int64_t>(FileSizeOf(source), 0));
    rows.Size->SetCaption(FormatByteCount(m));
    SetUpGauges(rows, m);
    rows.Read->SetCaption(rows.Size->Caption());
    rows.ReadGauge->SetPartsComplete(m);
    const int32_t w = written.empty() ? 0 : PartCount(std::max<int64_t>(FileSizeOf(written), 0));
    rows.Written->SetCaption(FormatByteCount(w));
    rows.WrittenGauge->SetPartsComplete(w);
    const int64_t read = rows.ReadGauge->PartsComplete();
    const int64_t difference = rows.Compress ? read - w : w - read;
    rows.Difference->SetCaption(FormatByteCount(difference));
    rows.DifferenceGauge->SetPartsComplete(static_cast<int32_t>(difference));
}

// The final part of a job: runs when the scope ends, normally or by an
// exception, and never throws itself (it may run during unwinding).
class TJobFinally {
public:
    explicit TJobFinally(std::function<void()> action) : action_(std::move(action)) {}
    ~TJobFinally() {
        try {
            action_();
        } catch (...) {
            // The job's own outcome (or exception) is what the user must see.
        }
    }
    TJobFinally(const TJobFinally&) = delete;
    TJobFinally& operator=(const TJobFinally&) = delete;

private:
    std::function<void()> action_;
};

bool PathTaken(const std::string& path) { return FileExists(path) || DirectoryExists(path); }

// Sends an old work folder to the Recycle Bin, so that no member of an
// earlier job is packed into this one, and makes the folder anew.  The folder
// is a direct child of the temporary folder (JobWorkFolder).
void PrepareWorkFolder(HWND owner, const std::string& folder) {
    if (DirectoryExists(folder)) {
        std::string from = folder;
        from.append(2, '\0');  // a list of names, ended by an empty one
        SHFILEOPSTRUCTA op = {};
        op.hwnd = owner;
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR;
        SHFileOperationA(&op);
        if (DirectoryExists(folder))
            throw Exception("The old work folder \"" + folder +
                            "\" could not be removed. Close the programs that use it and start again.");
    }
    ForceDirectoryPath(folder);
}

std::vector<std::string> CollectMembers(const std::string& workFolder, const std::string& mask) {
    std::vector<std::string> list;
    CollectMatchingFiles(workFolder + "\\" + mask, kMemberFilter, list, true);
    return list;
}

// A code of 0x80000000 or more is a Windows status, which the system sets
// when a program crashed or was ended (0xC0000005, an access violation),
// never one a program chose to show the user.
bool IsWindowsStatus(uint32_t code) { return code >= 0x80000000u; }

// An exit code as the user may look it up: in decimal, and in hex as well
// when it reads as a Windows status.
std::string ExitCodeText(uint32_t code) {
    if (!IsWindowsStatus(code)) return std::to_string(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return std::to_string(code) + " (" + hex + ")";
}

// The system's reason why a program did not start, with the program named
// where the text leaves a place for it ("Bad EXE format for %1.").
std::string StartFailureText(uint32_t error, const std::string& programFile) {
    std::string text = SysErrorMessage(static_cast<int>(error));
    for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + programFile.size()))
        text.replace(at, 2, programFile);
    return text;
}

// Why waiting for a started program failed: it may still run.
std::string WaitFailureText(const TExternalRun& run) {
    return "Waiting for it to end failed (" + SysErrorMessage(static_cast<int>(run.WaitError)) +
           "); it may still be running.";
}

// Replaces member by what a converter writes to output.  A member whose
// output name is taken already is left alone (its output would overwrite
// another member); the member is deleted only when its output exists and
// the converter ended with code 0, so a converter that refused the member
// leaves it in place.  What a converter that ended with another code left
// (a file cut short by a full disk) goes: converting, the member stays as
// it is; restoring, the job stops, as the member is lost otherwise.  A
// converter that could not be started at all stops the job before anything
// of the user's is replaced: packed without it, the archive would hold
// members it was meant to convert (on Expand, members that only it can
// restore).
template <class Run>
void ConvertMember(const std::string& converter, const std::string& programFile, const std::string& member,
                   const std::string& output, bool restoring, Run run) {
    if (PathTaken(output)) return;
    const TExternalRun ran = run();
    const std::string step = (restoring ? "restore " : "convert ") + ExtractFileName(member);
    if (!ran.Started)
        throw Exception("The " + converter + " could not be started to " + step + "; nothing was replaced. " +
                        StartFailureText(ran.StartError, programFile));
    // Its output may still be growing: nothing of it can be taken.
    if (ran.WaitFailed)
        throw Exception("The " + converter + " was started to " + step + "; nothing was replaced. " +
                        WaitFailureText(ran));
    if (!FileExists(output)) return;
    if (ran.ExitCode != 0) {
        RemoveFile(output);
        if (restoring)
            throw Exception("The " + converter + " ended with code " + ExitCodeText(ran.ExitCode) + " while it was to " +
                            step + "; nothing was replaced.");
        return;
    }
    RemoveFile(member);
}

std::string PrecompressorPath() { return ProgramFolder() + "precomp.exe"; }

// Refuses an empty What before anything is shown; makes What and Where
// absolute, since the outside programs run in other folders.
std::string AbsolutePathOf(TComboBox* box) {
    std::string text = box->Text();
    if (!text.empty()) {
        text = ExpandFileName(text);
        box->SetText(text);
    }
    return text;
}

// Stops the job unless an archiver run ended with code 0.  Archivers use
// code 1 for warnings too, and their output may then lack members: any other
// code than 0 is a failure.  Nothing of the user's is replaced before every
// archiver run has passed here.
void CheckArchiverRun(const TExternalRun& run, const std::string& programFile, bool unpacking,
                      const std::string& archive) {
    const std::string program = ExtractFileName(programFile);
    const std::string name = ExtractFileName(archive);
    if (!run.Started)
        throw Exception("The archiver " + program + " could not be started to " + (unpacking ? "unpack " : "pack ") +
                        name + "; nothing was replaced. " + StartFailureText(run.StartError, programFile));
    if (run.WaitFailed)
        throw Exception("The archiver " + program + " was started to " + (unpacking ? "unpack " : "pack ") + name +
                        "; nothing was replaced. " + WaitFailureText(run));
    if (run.ExitCode != 0)
        throw Exception("The archiver " + program + " ended with code " + ExitCodeText(run.ExitCode) + " while " +
                        (unpacking ? "unpacking " : "packing ") + name + "; nothing was replaced. " +
                        (IsWindowsStatus(run.ExitCode)
                             ? "That code is the system's: the archiver crashed or was ended, and said nothing "
                               "itself."
                             : "The archiver's own window showed why."));
}

// Fills the extract template for archive, empties the work folder and lets
// the archiver unpack archive into it.
void ExtractIntoWorkFolder(TForm1& form, const std::string& archive, const std::string& workFolder) {
    TArchiverSettings& archiver = ArchiverSettings;
    archiver.ExtractFiles = FillExtractTemplate(archiver.ExtractFiles, archiver.ProgramName, archive, workFolder);
    PrepareWorkFolder(form.Handle(), workFolder);
    const std::string program = ExtractProgramFile(archiver.ProgramName, archiver.FullFileName);
    CheckArchiverRun(
        form.RunExternalAndWait(ArchiverCommandLine(program, archiver.ExtractFiles), workFolder, SW_SHOWNORMAL),
        program, true, archive);
}

// Runs the compressor on one member, with its progress on the page's rows.
void CompressorConvert(TForm1& form, const TJobRows& rows, bool compress, const std::string& member) {
    const std::string output = CompressorOutputName(compress, member);
    ConvertMember(std::string("compressor ") + kCompressorFile, ProgramFolder() + kCompressorFile, member, output,
                  !compress, [&] {
        StartRows(form, rows, PartCount(FileSizeOf(member)));
        const TExternalRun ran =
            form.RunExternalAndWait(CompressorCommandLine(ProgramFolder(), compress, member, output,
                                                          reinterpret_cast<uintptr_t>(form.Handle())),
                                    "", SW_HIDE);
        form.RefreshJobProgress(compress ? pgKestrumCompress : pgKestrumExpand, true);
        return ran;
    });
}

// Runs the precompressor on one member, in the member's folder.
void PrecompressorConvert(TForm1& form, bool restore, const std::string& member) {
    const std::string folder = ExtractFileDir(member), name = ExtractFileName(member);
    const std::string output = PrecompressorOutputName(restore, name);
    ConvertMember(std::string("precompressor ") + kPrecompressorFile, PrecompressorPath(), member,
                  folder + "\\" + output, restore, [&] {
        return form.RunExternalAndWait(PrecompressorCommandLine(ProgramFolder(), restore, name, output), folder,
                                       SW_SHOWNORMAL);
    });
}

// True for a file that begins with the signature of a 7z archive.
bool BeginsAs7zArchive(const std::string& path) {
    static const char kSignature[] = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C'};
    char head[sizeof kSignature] = {};
    try {
        TFileStream file(path, fmOpenRead | fmShareDenyNone);
        if (file.Read(head, sizeof head) != static_cast<int32_t>(sizeof head)) return false;
    } catch (const EStreamError&) {
        return false;
    }
    return std::memcmp(head, kSignature, sizeof head) == 0;
}

// Stops the job when what the archiver wrote must not take target's place:
// an empty file, or one of a kind the engine reads (ZIP, tar, gzip) that
// does not open or whose entries fail their test.  An archiver may end with
// code 0 after short writes on a full disk.  With nameTellsFormat (an
// archive the user gets under its format's name), a 7z archive under the
// name of another format fails too: 7-Zip, given no type, writes 7z for
// every name whose format it cannot write (a ".rar", say) and ends with 0.
// A Kestrum file's name tells no format.
void CheckPackedFile(const std::string& written, const std::string& programFile, const std::string& target,
                     bool nameTellsFormat) {
    const TAbFileCheck check = AbCheckArchiveFile(written);
    std::string fault = check.Verdict == TAbFileVerdict::Damaged ? check.Fault : std::string();
    const std::string extension = ExtractFileExt(ExtractFileName(written));
    if (fault.empty() && nameTellsFormat && !SameText(extension, ".7z") && BeginsAs7zArchive(written))
        fault = "is a 7z archive, not of the format its name says (" + extension +
                "): the archiver does not write that format";
    if (fault.empty()) return;
    throw Exception("The archiver " + ExtractFileName(programFile) + " ended with code 0, but the file it wrote " +
                    "for \"" + target + "\" " + fault + "; nothing was replaced.");
}

// Lets the archiver pack the work folder into a new file of ours beside
// target, and puts that in target's place once the archiver has ended with
// code 0 and what it wrote passed CheckPackedFile; any failure leaves target
// as it was and the new file removed.  The new file's name ends in the
// target's extension, by which an archiver that takes no type from its
// template (7-Zip) chooses the format; for a Kestrum file, whose name tells
// no format, in the source's extension (empty: the target's).  The packing
// template is filled for that file; 7-Zip runs in the work folder, the
// others where we are.
void PackWorkFolder(TForm1& form, std::string& packTemplate, const std::string& target, bool kestrumFile,
                    const std::string& sourceExtension, const std::string& workFolder,
                    const std::string& notWritten) {
    const TArchiverSettings& archiver = ArchiverSettings;
    TAbOutsideOutput packed(target, kestrumFile ? sourceExtension : std::string());
    packTemplate = FillPackTemplate(packTemplate, archiver.ProgramName, packed.Path(), workFolder);
    CheckArchiverRun(form.RunExternalAndWait(ArchiverCommandLine(archiver.FullFileName, packTemplate),
                                             archiver.ProgramName == k7ZipProgram ? workFolder : "", SW_SHOWNORMAL),
                     archiver.FullFileName, false, target);
    if (!packed.Written()) throw Exception(notWritten);
    CheckPackedFile(packed.Path(), archiver.FullFileName, target, !kestrumFile);
    packed.PutInPlace();
}

// A Where text that names a folder (an existing one, or any text ending in
// a separator) would put the job's file beside or inside it under a name
// the user never gave: the job does nothing and says so.
bool RefuseFolderWhere(const std::string& where, const std::string& what) {
    if (where.empty()) return false;
    const bool folder = where.back() == '\\' || where.back() == '/' || DirectoryExists(where);
    if (!folder) return false;
    MessageDlg("The Where box names the folder " + ExcludeTrailingPathDelimiter(where) + ", not a file.\r\nName the " +
                   what + " to write in it, or leave Where empty.\r\n\r\nNothing was done.",
               TMsgDlgType::mtWarning, mbOK);
    return true;
}

// What a killed job left beside the file it writes goes before this one
// writes there (only files whose names and records show them ours, and none
// that a job still running holds).
void RemoveWhatKilledJobsLeft(const std::string& target) { RemoveStaleTemporaries(ExtractFilePath(target)); }

bool ConfirmArchiver() {
    auto dialog = std::make_unique<TCOptForm>(nullptr);
    return dialog->ShowModal() == mrOk;
}

}  // namespace

void TForm1::RunKestrumCompressJob() {
    // The ZIP Compress page's archive may be the source: it is closed (its
    // pending changes saved) while the job runs and opened again from its
    // path box on every way out, after the window is unlocked.
    CloseZipCompressArchive();
    bool reopened = false;
    auto reopenZipCompress = [this, &reopened] {
        if (reopened) return;
        reopened = true;
        OpenZipCompressArchive();
    };
    TJobFinally reopen(reopenZipCompress);
    const std::string what = AbsolutePathOf(CWhatComboBox);
    if (what.empty()) {
        MessageDlg("No file to compress.", TMsgDlgType::mtWarning, mbOK);
        return;
    }
    if (RefuseFolderWhere(AbsolutePathOf(CWhereComboBox), "Kestrum file")) return;
    // A source that names no work folder is refused before anything starts.
    const std::string workFolder = JobWorkFolder(GetTempDir(), CompressBaseName(what));
    if (!ConfirmArchiver()) return;

    const int64_t sourceSize = FileSizeOf(what);
    if (sourceSize < 0) {
        TFileStream probe(what, fmOpenRead | fmShareDenyNone);  // the file error of a missing source
        ShowSystemErrorMessage(GetLastError());
        return;
    }
    const TJobRows rows = RowsOf(*this, pgKestrumCompress);
    StartRows(*this, rows, sourceSize);

    EnableJobControls(pgKestrumCompress, false);
    CETimer->SetEnabled(true);
    std::string target;
    {
        TJobFinally finish([&] {
            CETimer->SetEnabled(false);
            EnableJobControls(pgKestrumCompress, true);
            reopenZipCompress();
            ShowFinalSizes(rows, what, target);
        });
        if (CWhereComboBox->Text().empty()) CWhereComboBox->SetText(what + ".kq");
        const std::string kestrumFile = KestrumCompressTarget(what, CWhereComboBox->Text());
        RemoveWhatKilledJobsLeft(kestrumFile);
        ExtractIntoWorkFolder(*this, what, workFolder);
        StatusBar1->SetSimpleText(ArchiverSettings.ExtractFiles);

        for (const std::string& member : CollectMembers(workFolder, "*.*")) {
            switch (CompressConversionFor(member, ArchiverSettings.ProgramName, FileExists(PrecompressorPath()))) {
            case TMemberConversion::Compressor:
                CompressorConvert(*this, rows, true, member);
                break;
            case TMemberConversion::Precompressor:
                PrecompressorConvert(*this, false, member);
                break;
            case TMemberConversion::None:
                break;
            }
        }

        target = kestrumFile;
        // An archiver adds to an archive that exists: it packs under a new
        // name of ours, and an old target stays until the pack is complete.
        const std::string sourceExtension = ExtractFileExt(ExtractFileName(what));
        PackWorkFolder(*this, ArchiverSettings.MaxCompression, target, true, sourceExtension, workFolder,
                       "The archiver did not write the Kestrum file \"" + target + "\"; nothing was replaced.");
    }
    // Without a Kestrum file the archiver failed: its file error, no history.
    { TFileStream probe(target, fmOpenRead | fmShareDenyNone); }
    AppendJobPathHistories(pgKestrumCompress);
    MessageDlg("Compression complete.", TMsgDlgType::mtInformation, mbOK);
}

void TForm1::RunKestrumExpandJob() {
    const std::string what = AbsolutePathOf(EWhatComboBox);
    if (RefuseFolderWhere(AbsolutePathOf(EWhereComboBox), "archive")) return;
    const TInnerName inner = InnerNameOf(what);
    if (!ConfirmArchiver()) return;

    { TFileStream probe(what, fmOpenRead | fmShareDenyWrite); }  // the file error of a missing What
    // Named only now: a What that cannot be opened says so first.
    const std::string workFolder = JobWorkFolder(GetTempDir(), inner.BaseName);
    const TJobRows rows = RowsOf(*this, pgKestrumExpand);
    StartRows(*this, rows, PartCount(FileSizeOf(what)));

    EnableJobControls(pgKestrumExpand, false);
    CETimer->SetEnabled(true);
    std::string written;
    {
        TJobFinally finish([&] {
            CETimer->SetEnabled(false);
            EnableJobControls(pgKestrumExpand, true);
            ShowFinalSizes(rows, what, written);
        });
        if (EWhereComboBox->Text().empty()) EWhereComboBox->SetText(DefaultExpandWhere(what));
        // The default target is usually the very archive the Kestrum file was
        // made from: it is replaced only when the user says so, and before
        // anything (the work folder included) has changed.
        const std::string target = ExpandTargetName(EWhereComboBox->Text(), inner.Extension);
        if (FileExists(target) &&
            MessageDlg("The file \"" + target + "\" already exists.\n\nDo you want to replace it?",
                       TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
            throw EAbort("");
        RemoveWhatKilledJobsLeft(target);
        ExtractIntoWorkFolder(*this, what, workFolder);

        for (const std::string& member : CollectMembers(workFolder, "*.kq")) CompressorConvert(*this, rows, false, member);
        const std::vector<std::string> precompressed = CollectMembers(workFolder, "*.pcf");
        if (!precompressed.empty() && FileExists(PrecompressorPath()))
            for (const std::string& member : precompressed) PrecompressorConvert(*this, true, member);

        // Packed under a new name first: an archiver merges into an archive
        // that exists, and a failed pack must leave an old target untouched.
        PackWorkFolder(*this, ArchiverSettings.NormalCompression, target, false, "", workFolder,
                       "The archiver did not write the archive \"" + target + "\"; nothing was replaced.");
        written = target;
    }
    AppendJobPathHistories(pgKestrumExpand);
    MessageDlg("Expansion complete.", TMsgDlgType::mtInformation, mbOK);
}

}  // namespace kq
