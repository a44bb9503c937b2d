// The walk through a tar's blocks (TAbTarStreamHelper): which block is an
// entry's header, what the long-name and pax blocks before it say of it,
// where its data lies, and where the entries end.  The content checks of the
// type probe (IsTarStream, IsEmptyTarStream) read a header the same way.
#include "archive/AbTarTyp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbTarFld.h"
#include "archive/AbTarPax.h"
#include "rtl/BufferedReader.h"

namespace kq {

// The header fields and blocks of every tar header.
using namespace tarfield;

namespace {

// A header block as tar writers make it: its sum matches, counted over
// unsigned bytes or, as older writers summed them, over signed ones.  Only
// such a header gives an entry, whatever its magic.
bool IsSoundHeader(const TAbTarHeaderRec& header) { return TAbTarItem::ChecksumMatches(header); }

// The magic of GNU's own format: enough for the type probe to take the file
// for a tar (whose load then finds out whether its headers are sound).
bool HasGnuMagic(const TAbTarHeaderRec& header) {
    const char* magic = reinterpret_cast<const char*>(&header[MagicOffset]);
    const std::string text(magic, strnlen(magic, MagicWidth));
    return text == "ustar  " || text == "GNUtar ";
}

}  // namespace

// ---------------------------------------------------------------------------
// TAbTarStreamHelper

TAbTarStreamHelper::TAbTarStreamHelper(TStream* stream) : TAbArchiveStreamHelper(stream) {}

int64_t TAbTarStreamHelper::CurrentDataSize() const { return place_.size; }

bool TAbTarStreamHelper::ReadHeaderHere() {
    // Reading only what the file holds: a tar that ends without its end
    // block simply has no more entries, but one that ends inside a block is
    // cut short there.  Only a whole block of zeros is an end block; one
    // that merely begins with zeros is looked at as a header.
    const int64_t left = BytesLeft(*Stream);
    if (left > 0 && left < AbTarBlockSize) {
        NoteCut(std::to_string(left) + " bytes into the tar header at byte " + std::to_string(Stream->Position()));
        return false;
    }
    if (!PeekHeader(*Stream, buffer_)) return false;
    return buffer_[NameOffset] != 0 ||
           !std::all_of(buffer_.begin(), buffer_.end(), [](uint8_t byte) { return byte == 0; });
}

void TAbTarStreamHelper::NoteCut(const std::string& where) {
    cut_ = "the archive ends " + where + (lastName_.empty() ? std::string() : ", after " + lastName_);
}

void TAbTarStreamHelper::RaiseDamaged(int64_t at, const std::string& why) const {
    const std::string where = lastName_.empty() ? (at == 0 ? ", the archive's first," : "")
                                                : ", after " + lastName_ + ",";
    throw EAbException(std::string(InvalidItemText) + ": the tar header at byte " + std::to_string(at) + where +
                       " is damaged (" + why + ")");
}

void TAbTarStreamHelper::TakeExtendedBlock(char type, int64_t size) {
    const int64_t at = Stream->Position();
    if (size > std::numeric_limits<int32_t>::max() - AbTarBlockSize) throw EAbException(InvalidItemText);
    std::string data(static_cast<size_t>(size), '\0');
    Stream->Seek(AbTarBlockSize, soCurrent);
    if (size > 0) Stream->ReadBuffer(&data[0], static_cast<int32_t>(size));
    Stream->SetPosition(at);
    if (type == GnuLongName) longName_ = data.substr(0, strnlen(data.c_str(), data.size()));
    if (type == GnuLongLink) longLink_ = data.substr(0, strnlen(data.c_str(), data.size()));
    if (type == PaxHeader && !ParsePaxRecords(data, place_.pax)) place_.paxDamaged = true;
    if (type == PaxGlobalHeader) ParsePaxRecords(data, globalPax_);
}

int32_t TAbTarStreamHelper::CountGnuSparseExtensions() {
    if (buffer_[GnuIsExtendedOffset] == 0) return 0;
    const int64_t at = Stream->Position();
    int32_t count = 0;
    uint8_t more = 1;
    for (int64_t block = at + AbTarBlockSize; more != 0; block += AbTarBlockSize, ++count) {
        if (block + AbTarBlockSize > Stream->Size() || count >= 0xFFFE) {
            if (count < 0xFFFE)
                NoteCut(std::to_string(Stream->Size() - block) + " bytes into the sparse map block at byte " +
                        std::to_string(block) + " of the header at byte " + std::to_string(at));
            Stream->SetPosition(at);
            return -1;
        }
        Stream->SetPosition(block + GnuExtensionIsExtendedOffset);
        Stream->ReadBuffer(&more, 1);
    }
    Stream->SetPosition(at);
    return count;
}

void TAbTarStreamHelper::DescribeEntry() {
    const char type = static_cast<char>(buffer_[TypeFlagOffset]);
    TAbTarEntryPlace& place = place_;
    const std::string paxPath = PaxValue(place.pax, "path");
    const std::string globalPath = globalPax_.empty() ? std::string() : PaxValue(globalPax_, "path");
    place.name = TarNameText(!paxPath.empty()      ? paxPath
                             : !longName_.empty()  ? longName_
                             : !globalPath.empty() ? globalPath
                                                   : HeaderPath(buffer_));
    place.globalName = !globalPath.empty();
    if (!PaxSeconds(PaxValue(place.pax, "mtime"), place.mtime))
        place.mtime = TarTimeValue(&buffer_[MTimeOffset], MTimeWidth);
    if (type == FolderType || type == GnuDumpDirType) {
        place.kind = TAbTarKind::Folder;
        if (!IsFolderEntryName(place.name)) place.name += '/';
    } else if (type == HardLinkType || type == SymbolicLinkType) {
        place.kind = type == HardLinkType ? TAbTarKind::HardLink : TAbTarKind::SymbolicLink;
        const std::string paxLink = PaxValue(place.pax, "linkpath");
        place.linkName = TarNameText(!paxLink.empty()    ? paxLink
                                     : !longLink_.empty() ? longLink_
                                                          : TextField(buffer_, LinkNameOffset, LinkNameWidth));
    } else if (type == CharacterDeviceType) {
        place.kind = TAbTarKind::CharacterDevice;
    } else if (type == BlockDeviceType) {
        place.kind = TAbTarKind::BlockDevice;
    } else if (type == FifoType) {
        place.kind = TAbTarKind::Fifo;
    } else if (type == GnuSparseType) {
        place.kind = TAbTarKind::GnuSparse;
        // Base 256 from 8 GiB on, as the size field.
        place.realSize = TarSizeValue(&buffer_[GnuRealSizeOffset], 12);
    } else if (IsPaxSparse(place.pax)) {
        place.kind = TAbTarKind::PaxSparse;
        place.realSize = PaxSparseRealSize(place.pax);
        const std::string realName = PaxSparseName(place.pax);
        if (!realName.empty()) place.name = TarNameText(realName);
    }
}

bool TAbTarStreamHelper::FindItemHere() {
    place_ = TAbTarEntryPlace();
    longName_.clear();
    longLink_.clear();
    for (;;) {
        const int64_t at = Stream->Position();
        end_ = at;
        TStep step = TStep::End;
        try {
            step = StepHere(at);
        } catch (const EAbException& e) {
            // A field of a sound block that cannot be read (a size, a pax
            // record) is a damaged header as much as a wrong sum.
            if (e.Message().compare(0, std::strlen(InvalidItemText), InvalidItemText) != 0 ||
                e.Message().find(" is damaged (") != std::string::npos)
                throw;
            RaiseDamaged(at, "a size or a record in it cannot be read");
        }
        if (step == TStep::Entry) {
            lastName_ = place_.name;
            return true;
        }
        if (step == TStep::End) return false;
    }
}

TAbTarStreamHelper::TStep TAbTarStreamHelper::StepHere(int64_t at) {
    if (!ReadHeaderHere()) return TStep::End;
    // A damaged block is not walked past: a save keeps the blocks it
    // makes no entry of as they are, and would write an archive that no
    // reader takes.
    if (!IsSoundHeader(buffer_)) RaiseDamaged(at, "its checksum does not match");
    const char type = static_cast<char>(buffer_[TypeFlagOffset]);
    const std::string paxSize = place_.pax.empty() || IsExtendedBlock(type) ? std::string() : PaxValue(place_.pax, "size");
    // A hard link holds no data, whatever its size field says (GNU tar and
    // Python read it so); only a pax size gives it any.
    place_.size = !paxSize.empty()        ? PaxSize(paxSize)
                  : type == HardLinkType ? 0
                                         : WalkedSize(buffer_);
    if (IsEntryType(type)) {
        if (place_.start < 0) place_.start = at;
        place_.header = at;
        if (type == GnuSparseType) {
            const int32_t extensions = CountGnuSparseExtensions();
            if (extensions < 0) return TStep::End;
            place_.dataOffset = AbTarBlockSize * (1 + extensions);
        }
        DescribeEntry();
        // An entry of no name would stand for the target folder itself.
        if (place_.name.empty()) RaiseDamaged(at, "it names no entry");
        return TStep::Entry;
    }
    const int64_t next = at + AbTarBlockSize + RoundUpToBlock(place_.size);
    if (next > Stream->Size()) {
        NoteCut(std::to_string(Stream->Size() - at) + " bytes into the " + std::to_string(next - at) +
                " bytes of the header blocks at byte " + std::to_string(at));
        return TStep::End;
    }
    if (IsExtendedBlock(type)) {
        if (type == PaxGlobalHeader) {
            // Archive-wide: no entry's own, kept in its place.
            place_.start = -1;
        } else if (place_.start < 0) {
            place_.start = at;
        }
        TakeExtendedBlock(type, place_.size);
    } else {
        // Labels and the rest are no entries, and what described them goes
        // with them; a save keeps them all.
        place_.start = -1;
        place_.pax.clear();
        place_.paxDamaged = false;
        longName_.clear();
        longLink_.clear();
    }
    Stream->SetPosition(next);
    return TStep::Next;
}

bool TAbTarStreamHelper::FindFirstItem() {
    Stream->SetPosition(0);
    globalPax_.clear();
    lastName_.clear();
    cut_.clear();
    return FindItemHere();
}

bool TAbTarStreamHelper::FindNextItem() {
    const int64_t next = place_.End();
    if (place_.header < 0 || next > Stream->Size()) {
        end_ = Stream->Position();
        // The entry itself is what is cut: named as the last one read.
        if (place_.header >= 0) {
            lastName_.clear();
            NoteCut(std::to_string(std::max<int64_t>(0, Stream->Size() - place_.Data())) + " bytes into the " +
                    std::to_string(next - place_.Data()) + " bytes of data blocks of " + place_.name);
        }
        return false;
    }
    Stream->SetPosition(next);
    return FindItemHere();
}

bool TAbTarStreamHelper::FindItemAt(int64_t start) {
    if (start < 0 || start > Stream->Size()) return false;
    Stream->SetPosition(start);
    return FindItemHere();
}

bool TAbTarStreamHelper::FindItem(int index) {
    if (index < 0 || !FindFirstItem()) return false;
    for (int i = 0; i < index; ++i)
        if (!FindNextItem()) return false;
    return true;
}

bool TAbTarStreamHelper::SeekToItem(int index) {
    if (!FindItem(index)) return false;
    Stream->Seek(DataReadyOffset, soCurrent);
    return true;
}

void TAbTarStreamHelper::ExtractItemData(TStream& stream) {
    const int64_t size = place_.size;
    const int64_t header = Stream->Position() - DataReadyOffset;
    Stream->SetPosition(header == place_.header ? place_.Data() : header + AbTarBlockSize);
    if (BytesLeft(*Stream) < size) throw EReadError("Stream read error");
    if (size > 0) stream.CopyFrom(*Stream, size);
    Stream->SetPosition(header + DataReadyOffset);
}

void TAbTarStreamHelper::WriteArchiveItem(TStream& stream) {
    const int64_t copied = BytesLeft(stream) > 0 ? Stream->CopyFrom(stream, BytesLeft(stream)) : 0;
    const int64_t padding = RoundUpToBlock(copied) - copied;
    const std::array<uint8_t, AbTarBlockSize> zeros{};
    if (padding > 0) Stream->WriteBuffer(zeros.data(), static_cast<int32_t>(padding));
}

void TAbTarStreamHelper::WriteArchiveTail() {
    const std::array<uint8_t, 2 * AbTarBlockSize> zeros{};
    Stream->WriteBuffer(zeros.data(), 2 * AbTarBlockSize);
}

int TAbTarStreamHelper::GetItemCount() {
    int count = 0;
    for (bool found = FindFirstItem(); found; found = FindNextItem()) ++count;
    return count;
}

int IsTarStream(TStream& stream) {
    const int64_t start = stream.Position();
    TAbTarHeaderRec header{};
    const bool complete = PeekHeader(stream, header);
    stream.SetPosition(start);
    return complete && (IsSoundHeader(header) || HasGnuMagic(header)) ? 4 : 0;
}

bool IsEmptyTarStream(TStream& stream) {
    const int64_t start = stream.Position();
    const int64_t length = BytesLeft(stream);
    if (length <= 0 || length % AbTarBlockSize != 0) return false;
    TBufferedReader reader(stream);
    std::array<uint8_t, AbTarBlockSize> block{};
    bool zeros = true;
    for (int64_t done = 0; zeros && done < length; done += AbTarBlockSize) {
        reader.ReadBuffer(block.data(), AbTarBlockSize);
        zeros = std::all_of(block.begin(), block.end(), [](uint8_t byte) { return byte == 0; });
    }
    stream.SetPosition(start);
    return zeros;
}

}  // namespace kq
