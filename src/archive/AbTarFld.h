// The fields of a tar header block and the blocks the engine writes: where
// each field lies, how sizes, octal numbers and texts are read and written,
// and the checks every walk through the headers makes.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "archive/AbTarTyp.h"
#include "rtl/Classes.h"

namespace kq {
namespace tarfield {


// Header fields: offset and width.
constexpr int NameOffset = 0, NameWidth = 100;
constexpr int ModeOffset = 100, ModeWidth = 8;
constexpr int UidOffset = 108, GidOffset = 116, IdWidth = 8;
constexpr int SizeOffset = 124, SizeWidth = 12;
constexpr int MTimeOffset = 136, MTimeWidth = 12;
constexpr int ChecksumOffset = 148, ChecksumWidth = 8;
constexpr int TypeFlagOffset = 156;
constexpr int LinkNameOffset = 157, LinkNameWidth = 100;
constexpr int MagicOffset = 257, MagicWidth = 8;
constexpr int DevMajorOffset = 329, DevMinorOffset = 337;
// Only in POSIX headers (magic "ustar", version "00"); GNU headers keep
// other fields there.
constexpr int PrefixOffset = 345, PrefixWidth = 155;
// Old GNU sparse headers: the flag that extension blocks follow (after the
// map's slots) and the file's real size; each extension block holds its own
// flag after its slots.
constexpr int GnuIsExtendedOffset = 482, GnuRealSizeOffset = 483;
constexpr int GnuExtensionIsExtendedOffset = 504;
// Where ExtractItemData expects the stream: that far past the header.
constexpr int DataReadyOffset = AbTarBlockSize - AbTarHeaderUsed;
constexpr int SecondsPerDay = 86400;
// The seconds since midnight of Unix seconds, before 1970 too.
inline int64_t SecondOfDay(int64_t seconds) { return (seconds % SecondsPerDay + SecondsPerDay) % SecondsPerDay; }
constexpr int64_t LargestSize = std::numeric_limits<int32_t>::max();

inline constexpr char InvalidItemText[] = "Invalid Item";

// Typeflags of the blocks that describe the header after them, and of the
// entries.
constexpr char GnuLongName = 'L', GnuLongLink = 'K', PaxHeader = 'x', PaxGlobalHeader = 'g';
constexpr char FolderType = '5', HardLinkType = '1', GnuSparseType = 'S', ContiguousType = '7';
// A folder of an incremental dump: its data lists what the folder held.
constexpr char GnuDumpDirType = 'D';
// Entries that are listed but not made.
constexpr char SymbolicLinkType = '2', CharacterDeviceType = '3', BlockDeviceType = '4', FifoType = '6';

// The size with the padding that fills its last block.
int64_t RoundUpToBlock(int64_t size);
// A block that describes the header after it, or the archive ('g').
bool IsExtendedBlock(char type);
// A typeflag the engine makes an entry of.
bool IsEntryType(char type);

// A text field up to its first zero byte; a field without one ends with it.
std::string TextField(const TAbTarHeaderRec& header, int offset, int width);
std::string NameField(const TAbTarHeaderRec& header);
// Magic "ustar" and a zero byte: a prefix field, no GNU fields.
bool IsPosixHeader(const TAbTarHeaderRec& header);

// The path a header names by itself: a POSIX header's prefix, '/' and name.
std::string HeaderPath(const TAbTarHeaderRec& header);
// A name or link target as program text.  Pax records are UTF-8 by the
// standard, and today's systems write UTF-8 into the other fields too; bytes
// that are no UTF-8 come from an older system and are read in the ANSI code
// page.
std::string TarNameText(const std::string& bytes);

// Sizes that this engine cannot hold (the base-256 form, 2^31 and above)
// raise "Invalid Item".
int64_t CheckedSize(int64_t size);
int64_t CheckedSize(const TAbTarHeaderRec& header);

// The size the walk steps over: any the field can hold, an entry beyond
// 2 GiB included (it lists, and what follows it is reached).
int64_t WalkedSize(const TAbTarHeaderRec& header);

// A pax size: decimal digits only.
int64_t PaxSize(const std::string& text);

// Bytes the stream still holds after its position.
int64_t BytesLeft(TStream& stream);

// Reads a header block at the stream's position: true when at least the
// 345 bytes up to devminor are there (the rest of a shorter block reads as
// zeros); the position is unchanged.
bool PeekHeader(TStream& stream, TAbTarHeaderRec& header);

// The value in octal and one space, right-aligned with spaces; a value that
// does not fit the signed 32 bits of the field's readers is spaces.
void SetOctalField(TAbTarHeaderRec& header, int offset, int width, int64_t value);

// The unsigned sum, as writers record it.
void SetChecksum(TAbTarHeaderRec& header);
// The text, cut to the field, the rest zeros.
void SetTextField(TAbTarHeaderRec& header, int offset, int width, const std::string& text);
// The zeros after size bytes of data up to the block's end.
std::string Padding(int64_t size);
std::string BlockText(const TAbTarHeaderRec& block);

// A block of a long name or pax records before a header, with its data, as
// GNU tar writes them.
std::string DescribingBlock(char type, const std::string& data);

}  // namespace tarfield
}  // namespace kq
