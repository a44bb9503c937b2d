// The tar archive's extraction to files: the target made where nothing
// stands (the question about an existing file comes only when the create
// finds one), hard links made as links to the file the same run wrote, and
// copies where the file system takes no link, refused when they would not
// fit the disk.
#include <string>

#include "archive/AbExcept.h"
#include "archive/AbExtTgt.h"
#include "archive/AbTarTyp.h"
#include "archive/AbUtils.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

void TAbTarArchive::ForgetExtractionRun() {
    written_.clear();
    lastExtracted_ = -1;
    hardLinks_ = -1;
}

TFileWritten TAbTarArchive::ExtractToFileWith(TAbArchiveItem& item, const std::string& useName, uint32_t dosDateTime,
                                              uint32_t attributes, const std::function<void(TStream&)>& writeData,
                                              int64_t sizeBehind) {
    static_cast<void>(item);
    // Which file it is matters only to the hard links that may follow.
    return ExtractEntryToFile(useName, static_cast<int32_t>(dosDateTime), attributes,
                              [&writeData](TStream& file) {
                                  writeData(file);
                                  return true;
                              },
                              hardLinks_ != 0, sizeBehind);
}

void TAbTarArchive::NoteExtractionOf(int index) {
    if (index <= lastExtracted_) written_.clear();
    lastExtracted_ = index;
    if (hardLinks_ >= 0) return;
    hardLinks_ = 0;
    for (int i = 0; i < Count(); ++i)
        if (const TAbTarItem* item = FoundItem(i)) hardLinks_ += item->Kind() == TAbTarKind::HardLink;
}

void TAbTarArchive::CheckRoomForLinkCopies(int index, int64_t oneCopy, bool linksRefused, const std::string& target) {
    int64_t needed = oneCopy;
    if (linksRefused) {
        // The file system that refused this link refuses the ones after it:
        // each of them would be a copy too.
        needed = 0;
        for (int i = index; i < Count(); ++i) {
            const TAbTarItem* item = FoundItem(i);
            if (!item || item->Kind() != TAbTarKind::HardLink) continue;
            try {
                needed += FoundItem(LinkedFileIndex(i, *item))->DataSize();
            } catch (const EAbException&) {
                // a link without its file is refused on its own
            }
        }
    }
    const int64_t free = DiskFree(ExtractFilePath(target));
    if (free < 0 || needed <= free) return;
    const char* why = linksRefused ? "the file system there takes no hard links, and the copies of the links from "
                                     "here to the end of the archive need "
                                   : "its file was not extracted with it, and a copy needs ";
    NoteExtractTargetFailure("Not enough free space to extract the hard link \"" + OsPath(target) + "\" as a copy: " + why +
                             IntToStr(needed) + " bytes where " + IntToStr(free) + " are free.");
    throw EFCreateError(LastExtractTargetFailure());
}

void TAbTarArchive::RefuseNotMade(const TAbTarItem& item, const TAbTarItem* hardLink) {
    std::string what;
    switch (item.Kind()) {
    case TAbTarKind::SymbolicLink: what = "a symbolic link to " + DescribeFound(item).linkName; break;
    case TAbTarKind::CharacterDevice: what = "a character device"; break;
    case TAbTarKind::BlockDevice: what = "a block device"; break;
    default: what = "a FIFO (a named pipe)"; break;
    }
    const std::string words = hardLink ? hardLink->StoredName() + " is a hard link to " + item.StoredName() + ", " + what
                                       : item.StoredName() + " is " + what;
    throw EAbException(words + ", which this program does not make", AbCode::NoExtractionSupport);
}

void TAbTarArchive::ExtractHardLink(int index, const TAbTarItem& item, const std::string& useName) {
    // A link is made to a whole file, or to none where it failed.
    WaitForFilesBehind();
    const int fileIndex = LinkedFileIndex(index, item);
    const TAbTarItem& file = *FoundItem(fileIndex);
    if (IsNotMadeKind(file.Kind())) RefuseNotMade(file, &item);
    const auto written = written_.find(fileIndex);
    const bool linkable = written != written_.end();
    // Where nothing stands, the link is all there is to make, in one call;
    // anything else goes the way of every entry.
    if (linkable && MakeCheckedHardLink(written->second.path, written->second.identity,
                                        ExtractTargetPath(BaseDirectory(), useName, ExtractOptions, &LastExtractFolder)))
        return;
    try {
        std::unique_ptr<TAbExtractTarget> out = OpenExtractTarget(useName);
        if (!out) return;
        if (linkable && out->LinkTo(written->second.path, written->second.identity)) return out->Commit();
        // A sparse file's copy keeps its holes: its stored bytes are what it
        // takes.
        CheckRoomForLinkCopies(index, file.DataSize(), linkable, out->Target());
        out->Write([this, fileIndex, &file](TStream& stream) { WriteEntryContent(fileIndex, file, stream, 0); });
        out->SetDate(static_cast<int32_t>(static_cast<uint32_t>(item.LastModFileDate()) << 16 | item.LastModFileTime()));
        out->SetAttributes(UnixModeToDosAttr(item.ExternalFileAttributes()) & (faReadOnly | faHidden | faSysFile | faArchive));
        const TFileIdentity identity = out->File().Identity();
        out->Commit();
        // The links after this one link to the copy.
        if (!linkable) written_[fileIndex] = {out->Target(), identity};
    } catch (const EAbUserAbort&) {
        State = stUnusable;
        throw;
    }
}

void TAbTarArchive::ExtractItemToFile(int index, const std::string& newName) {
    TAbArchiveItem& item = *ItemTable->ItemAt(index);
    const TAbTarItem* found = FoundItem(index);
    // Nothing is made for them, and nothing that stands there is touched.
    if (found && IsNotMadeKind(found->Kind())) RefuseNotMade(*found);
    // Folders, and old-style ones marked only by the '/' that ends their
    // name.
    if (IsFolderEntryName(newName) || IsFolderEntryName(item.StoredName())) {
        ExtractFolderEntry(BaseDirectory(), IsFolderEntryName(newName) ? newName : item.StoredName(), ExtractOptions);
        return;
    }
    NoteExtractionOf(index);
    if (found && found->Kind() == TAbTarKind::HardLink) return ExtractHardLink(index, *found, newName);
    const uint32_t when = static_cast<uint32_t>(item.LastModFileDate()) << 16 | item.LastModFileTime();
    // Only the attribute bits that mean the same on every file system.
    const uint32_t attributes = UnixModeToDosAttr(item.ExternalFileAttributes()) & (faReadOnly | faHidden | faSysFile | faArchive);
    // A plain file's stored bytes are the file, written in one run: it may
    // be finished behind.
    const int64_t sizeBehind = found && found->Kind() == TAbTarKind::File ? found->DataSize() : -1;
    TFileWritten written = ExtractToFileWith(item, newName, when, attributes,
                                             [this, index](TStream& file) { ExtractItemToStream(index, file); },
                                             sizeBehind);
    if (found && !written.path.empty()) written_[index] = std::move(written);
}

}  // namespace kq
