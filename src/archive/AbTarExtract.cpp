// The tar archive's extraction to files: the target made where nothing
// stands (the question about an existing file comes only when the create
// finds one), hard links made as links to the file the same run wrote, and
// copies where the file system takes no link, refused when they would not
// fit the disk.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "archive/AbExcept.h"
#include "archive/AbExtPath.h"
#include "archive/AbExtTgt.h"
#include "archive/AbTarTyp.h"
#include "archive/AbUtils.h"
#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

void TAbTarArchive::ForgetExtractionRun() {
    // The entries the held folders' failures would be told with may be gone.
    for (auto folder = heldFolderTimes_.rbegin(); folder != heldFolderTimes_.rend(); ++folder)
        FileSetTime(folder->path, NearestFileTime(folder->when));
    heldFolderTimes_.clear();
    written_.clear();
    lastExtracted_ = -1;
    hardLinks_ = -1;
}

namespace {

// Only the attribute bits that mean the same on every file system.
uint32_t ExtractedAttributes(const TAbArchiveItem& item) {
    return UnixModeToDosAttr(item.ExternalFileAttributes()) & (faReadOnly | faHidden | faSysFile | faArchive);
}

std::function<bool(TStream&)> Unchecked(const std::function<void(TStream&)>& writeData) {
    return [&writeData](TStream& file) {
        writeData(file);
        return true;
    };
}

std::string WithSlashes(const std::string& name) {
    std::string slashed = name;
    BackslashesToSlashes(slashed);
    return slashed;
}

}  // namespace

TFileWritten TAbTarArchive::ExtractToFileWith(TAbArchiveItem& item, const std::string& useName,
                                              std::optional<uint32_t> attributes,
                                              const std::function<void(TStream&)>& writeData) {
    // Which file it is matters only to the hard links that may follow.
    return ExtractEntryToFile(useName, item.ModifiedFileTime(), attributes, Unchecked(writeData), hardLinks_ != 0);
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
        const std::function<void(TStream&)> copy = [this, fileIndex, &file](TStream& stream) {
            WriteEntryContent(fileIndex, file, stream, 0);
        };
        TFileWritten written =
            WriteExtractTarget(*out, item.ModifiedFileTime(), ExtractedAttributes(item), Unchecked(copy), true);
        // The links after this one link to the copy.
        if (!linkable) written_[fileIndex] = std::move(written);
    } catch (const EAbUserAbort&) {
        State = stUnusable;
        throw;
    }
}

void TAbTarArchive::ExtractItemToFile(int index, const std::string& newName) {
    TAbArchiveItem& item = *ItemTable->ItemAt(index);
    const TAbTarItem* found = FoundItem(index);
    if (found) RefuseDamagedPax(*found);
    // Nothing is made for them, and nothing that stands there is touched.
    if (found && IsNotMadeKind(found->Kind())) RefuseNotMade(*found);
    // Folders, and old-style ones marked only by the '/' that ends their
    // name.
    const std::string& name = IsFolderEntryName(newName) || !IsFolderEntryName(item.StoredName()) ? newName
                                                                                                 : item.StoredName();
    SetFolderTimesLeftBehind(name);
    if (IsFolderEntryName(name)) {
        const std::string folder = ExtractFolderEntry(BaseDirectory(), name, ExtractOptions);
        if (!folder.empty()) heldFolderTimes_.push_back({WithSlashes(name), folder, item.ModifiedFileTime(), &item});
        return;
    }
    NoteExtractionOf(index);
    if (found && found->Kind() == TAbTarKind::HardLink) return ExtractHardLink(index, *found, newName);
    TFileWritten written = ExtractToFileWith(item, newName, ExtractedAttributes(item),
                                             [this, index](TStream& file) { ExtractItemToStream(index, file); });
    // Kept only for the hard links that may name it: a run of many files
    // keeps no list of them.
    if (found && hardLinks_ != 0 && !written.path.empty()) written_[index] = std::move(written);
}

void TAbTarArchive::SetFolderTimesLeftBehind(const std::string& name) {
    if (heldFolderTimes_.empty()) return;
    // Each held folder lies in the one before it: the run has left the last
    // ones when the next name is not in them.
    const std::string next = WithSlashes(name);
    auto leftBehind = [&next](const THeldFolderTime& folder) {
        return next.compare(0, folder.name.size(), folder.name) != 0;
    };
    while (!heldFolderTimes_.empty() && leftBehind(heldFolderTimes_.back())) {
        const THeldFolderTime folder = std::move(heldFolderTimes_.back());
        heldFolderTimes_.pop_back();
        const TFileTime held = NearestFileTime(folder.when);
        if (FileSetTime(folder.path, held)) {
            if (held.value != folder.when.value) ReportTimeNotHeld(folder.item, folder.path, folder.when, held);
            continue;
        }
        const int code = GetLastOSError();
        NoteExtractTargetFailure("Cannot set the time of \"" + OsPath(folder.path) + "\". " + SysErrorMessage(code));
        try {
            throw EInOutError(LastExtractTargetFailure(), code);
        } catch (const EInOutError&) {
            ReportCurrentFailure(folder.item, ptExtract);
        }
    }
}

void TAbTarArchive::FinishExtractions() { SetFolderTimesLeftBehind(""); }

}  // namespace kq
