// The Windows name rules, in one place for extraction, additions and the
// names users give entries on the pages: which names stay inside a target
// folder (no drive, no "..", no device), which Windows holds as typed (no
// part ending in a dot or a blank, no ':', characters of the code page),
// and the 8.3 aliases by which Windows also finds a file.
#pragma once

#include <string>

namespace kq {

// The 8.3 form of an existing file's path.  Raises EAbException "Path not
// found" (code 0) for a missing folder and EAbFileNotFound for a missing file.
std::string ShortPathOf(const std::string& path);

// True when name, taken below a target folder, stays inside it: no drive or
// stream ':', no leading separator, no ".." part (nor one Windows would turn
// into "..", such as ".. "), and no device name such as CON, NUL, COM1 or
// LPT1, with or without an extension.  Both '\' and '/' separate parts.
// A zero byte is refused too: the system would take the name only up to it,
// so the file made would not be the one checked.
bool IsSafeRelativePath(const std::string& name);

// Why a typed name holds text that reads like a character marker but is
// none the program writes ("<U+0061>", "<U+0065E5>", "<U+0000>"): such text
// would be stored as it stands, under a name that reads back otherwise.
// "" when it holds none.
std::string MisspelledMarkerProblem(const std::string& name);

// Why `part` cannot be one name (of a file or a folder) that Windows holds
// as typed, or "" when it can: an empty part, one made only of dots and
// blanks, one that ends in a dot or a blank (Windows drops those, so the
// file made would not have the name stored), one longer than 255
// characters, a device name (CON, conout$, COM0 to COM9, LPT0 to LPT9, with
// any extension), a control character, one of < > : " / \ | ? *, or a
// misspelled marker (MisspelledMarkerProblem).
// Names that users give to entries (new folders, moves, renames, the folder
// new entries are stored in) are asked here, so that no entry is made that
// an extraction on Windows could not write back.
std::string NamePartProblem(const std::string& part);
// The same for a whole entry name ('/' or '\' between parts; one trailing
// separator marks a folder): the problem of its first part that has one,
// prefixed with that part in quotes when the name has several.
std::string EntryNameProblem(const std::string& name);
// Why an entry's relative path (stored names, '/' or '\\') cannot be
// extracted as it stands although it stays in the target folder: a ':' (a
// stream on Windows), a part that ends in a dot or a blank (Windows drops
// them, and the file would bear another name) or that holds characters the
// code page cannot (program text, rtl/CodePages.h).  Empty when it can, and
// for the paths IsSafeRelativePath refuses.  Extraction refuses both kinds
// before it creates or asks anything.
std::string UnwritablePathProblem(const std::string& path);

// The long name of the file or folder that path reaches only through its
// 8.3 alias (Windows finds "Long File Name.txt" as LONG~5R1.TXT too), or ""
// when path names it under its own name, or nothing stands there.  An
// entry of the alias's name is not that file.
std::string LongNameBehindAlias(const std::string& path);

// ---------------------------------------------------------------------------
// The operating-system side (AbWinNames_win32.cpp and AbWinNames_posix.cpp);
// callers use the rules above, not these.
namespace abplatform {
// The 8.3 name of the existing entry path, or longName when it has none.
std::string ShortEntryName(const std::string& path, const std::string& longName);
// The name under which the last part of the existing path is held; "" when
// nothing stands there.  The portable build has no aliases: the name given.
std::string HeldEntryName(const std::string& path);
}  // namespace abplatform

}  // namespace kq
