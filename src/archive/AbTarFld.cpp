/*
 * Helpers that read and write the fields of tar header blocks. Text fields are read up to their
 * first NUL or their width, and a ustar header's prefix is joined to its name. Sizes are checked
 * before use, and a header can be peeked without moving the stream. On the writing side, numbers
 * go into fields as octal, the checksum is set last, and a GNU long-name or pax block is built
 * with its data and zero padding out to a whole block.
 */
#include "archive/AbTarFld.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExcept.h"
#include "rtl/CodePages.h"

namespace kq {
namespace tarfield {

// Rounds up to a whole block: with tar's 512-byte blocks, 700 gives 1024, 512 stays 512 and 0
// stays 0.
int64_t RoundUpToBlock(int64_t size) { return (size + AbTarBlockSize - 1) / AbTarBlockSize * AbTarBlockSize; }

bool IsExtendedBlock(char type) {
    return type == GnuLongName || type == GnuLongLink || type == PaxHeader || type == PaxGlobalHeader;
}

bool IsEntryType(char type) {
    return type == 0 || type == '0' || type == ContiguousType || type == FolderType || type == HardLinkType ||
           type == GnuSparseType || type == GnuDumpDirType || type == SymbolicLinkType ||
           type == CharacterDeviceType || type == BlockDeviceType || type == FifoType;
}

// A field filled to its full width with no NUL is taken whole, never read past its width.
std::string TextField(const TAbTarHeaderRec& header, int offset, int width) {
    const char* text = reinterpret_cast<const char*>(&header[static_cast<size_t>(offset)]);
    return std::string(text, strnlen(text, static_cast<size_t>(width)));
}

std::string NameField(const TAbTarHeaderRec& header) { return TextField(header, NameOffset, NameWidth); }

bool IsPosixHeader(const TAbTarHeaderRec& header) {
    return std::memcmp(&header[MagicOffset], "ustar\0", 6) == 0;
}

// Only a ustar header has a prefix field; an empty prefix leaves the name alone, and any other
// prefix is joined to it with '/'.
std::string HeaderPath(const TAbTarHeaderRec& header) {
    const std::string name = NameField(header);
    if (!IsPosixHeader(header)) return name;
    const std::string prefix = TextField(header, PrefixOffset, PrefixWidth);
    return prefix.empty() ? name : prefix + '/' + name;
}

std::string TarNameText(const std::string& bytes) { return ProgramTextOf(bytes, TCodePage::Utf8); }

int64_t CheckedSize(int64_t size) {
    if (size < 0 || size > LargestSize) throw EAbException(InvalidItemText);
    return size;
}

int64_t CheckedSize(const TAbTarHeaderRec& header) {
    return CheckedSize(TarOctalValue(&header[SizeOffset], SizeWidth));
}

int64_t WalkedSize(const TAbTarHeaderRec& header) {
    // Far below what any step through the file could overflow.
    constexpr int64_t LargestWalked = int64_t(1) << 62;
    const int64_t size = TarSizeValue(&header[SizeOffset], SizeWidth);
    if (size < 0 || size > LargestWalked) throw EAbException(InvalidItemText);
    return size;
}

// Eighteen digits at most keeps std::stoll below 2^63, and allowing only digits rejects signs,
// spaces and empty text before the conversion.
int64_t PaxSize(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        throw EAbException(InvalidItemText);
    return std::stoll(text);
}

int64_t BytesLeft(TStream& stream) { return stream.Size() - stream.Position(); }

// The stream ends where it started, because the seek back undoes the read. When fewer than a
// block's bytes are left, the rest of header stays zero, and a tail shorter than AbTarHeaderUsed
// gives false.
bool PeekHeader(TStream& stream, TAbTarHeaderRec& header) {
    const int64_t left = BytesLeft(stream);
    if (left < AbTarHeaderUsed) return false;
    const int32_t length = static_cast<int32_t>(std::min<int64_t>(left, AbTarBlockSize));
    header.fill(0);
    stream.ReadBuffer(header.data(), length);
    stream.Seek(-length, soCurrent);
    return true;
}

// Writes octal digits and a trailing space, right-aligned, with spaces before them. For example,
// 0644 in width 8 gives "644 " after four spaces. A negative or too-large value, or text wider
// than the field, leaves the field all spaces.
void SetOctalField(TAbTarHeaderRec& header, int offset, int width, int64_t value) {
    std::string text;
    if (value >= 0 && value <= LargestSize) {
        do {
            text.insert(text.begin(), static_cast<char>('0' + (value & 7)));
            value >>= 3;
        } while (value != 0);
        text += ' ';
    }
    if (static_cast<int>(text.size()) > width) text.clear();
    std::memset(&header[offset], ' ', static_cast<size_t>(width));
    std::memcpy(&header[offset + width - static_cast<int>(text.size())], text.data(), text.size());
}

// The checksum field is filled with spaces before the sum is taken, as tar counts it while it
// holds spaces.
void SetChecksum(TAbTarHeaderRec& header) {
    std::memset(&header[ChecksumOffset], ' ', ChecksumWidth);
    SetOctalField(header, ChecksumOffset, ChecksumWidth, TAbTarItem::ChecksumOf(header));
}

void SetTextField(TAbTarHeaderRec& header, int offset, int width, const std::string& text) {
    std::memset(&header[offset], 0, static_cast<size_t>(width));
    std::memcpy(&header[offset], text.data(), std::min<size_t>(text.size(), static_cast<size_t>(width)));
}

std::string Padding(int64_t size) { return std::string(static_cast<size_t>(RoundUpToBlock(size) - size), '\0'); }

std::string BlockText(const TAbTarHeaderRec& block) {
    return std::string(reinterpret_cast<const char*>(block.data()), AbTarBlockSize);
}

std::string DescribingBlock(char type, const std::string& data) {
    TAbTarHeaderRec block{};
    const bool pax = type == PaxHeader;
    SetTextField(block, NameOffset, NameWidth, pax ? "././@PaxHeader" : "././@LongLink");
    SetOctalField(block, ModeOffset, ModeWidth, 0644);
    SetOctalField(block, UidOffset, IdWidth, 0);
    SetOctalField(block, GidOffset, IdWidth, 0);
    SetOctalField(block, SizeOffset, SizeWidth, static_cast<int64_t>(data.size()));
    SetOctalField(block, MTimeOffset, MTimeWidth, 0);
    block[TypeFlagOffset] = static_cast<uint8_t>(type);
    // Uses the POSIX magic and version for a pax block, and the GNU form for a long-name block.
    std::memcpy(&block[MagicOffset], pax ? "ustar\0" "00" : "ustar  ", 8);
    SetChecksum(block);
    return BlockText(block) + data + Padding(static_cast<int64_t>(data.size()));
}

}  // namespace tarfield
}  // namespace kq
