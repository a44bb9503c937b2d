// The check of an archive file another program wrote (see AbCheck.h).
#include "archive/AbCheck.h"

#include <exception>

#include "archive/AbExcept.h"
#include "archive/AbGzTyp.h"
#include "archive/AbTarTyp.h"
#include "archive/AbZipKit.h"
#include "archive/AbZipTyp.h"
#include "rtl/FileSys.h"

namespace kq {

namespace {

// The kind a name promises, "" for a name of a kind the engine does not read.
std::string KindNamed(const std::string& path) {
    const std::string ext = UpperCase(ExtractFileExt(ExtractFileName(path)));
    if (ext == ".ZIP") return "a ZIP archive";
    if (ext == ".TAR") return "a tar archive";
    if (ext == ".GZ" || ext == ".TGZ") return "a gzip file";
    return std::string();
}

// Failures that say the engine cannot read something, not that it is bad.
bool BeyondTheEngine(const std::exception& e) {
    if (dynamic_cast<const EAbZip64Archive*>(&e)) return true;
    const auto* coded = dynamic_cast<const EAbException*>(&e);
    if (!coded) return false;
    switch (coded->ErrorCode) {
    case AbCode::NewerVersionRequired:
    case AbCode::UnsupportedMethod:
    case AbCode::NoExtractionSupport:
    case AbCode::InvalidPassword:
        return true;
    default:
        return false;
    }
}

std::string Words(const std::exception& e) {
    const std::string said = e.what();
    return said.empty() ? "no reason given" : said;
}

TAbFileCheck Damaged(const std::string& fault) { return {TAbFileVerdict::Damaged, fault}; }

}  // namespace

TAbFileCheck AbCheckArchiveFile(const std::string& path) {
    const int64_t size = FileSizeOf(path);
    if (size < 0) return Damaged("cannot be read");
    if (size == 0) return Damaged("is empty");
    const std::string kind = KindNamed(path);
    if (kind.empty()) return {TAbFileVerdict::Unchecked, "its format is not one this program reads"};

    TAbZipKit kit;
    try {
        kit.SetFileName(path);
    } catch (const std::exception& e) {
        if (BeyondTheEngine(e)) return {TAbFileVerdict::Unchecked, Words(e)};
        return Damaged("does not open as " + kind + " (" + Words(e) + ")");
    }
    TAbArchive* archive = kit.CurrentArchive();
    if (!archive) return Damaged("does not open as " + kind);
    if (auto* tar = dynamic_cast<TAbTarArchive*>(archive)) {
        if (!tar->CutShortText().empty()) return Damaged("is cut short (" + tar->CutShortText() + ")");
        // A gzip file's own check covers its tar; a plain tar that ends
        // without its end blocks may have lost entries at a block boundary.
        if (!dynamic_cast<TAbGzipArchive*>(archive) && !tar->HoldsEndBlocks())
            return Damaged("ends without the blocks that end a tar, so entries may be missing");
    }
    // Without a failure handler a check value that does not match raises,
    // as every other fault of an entry does.
    archive->OnProcessItemFailure = nullptr;
    for (int i = 0; i < archive->Count(); ++i) {
        TAbArchiveItem* item = archive->ItemTable->ItemAt(i);
        if (item->Encrypted()) continue;
        archive->ActiveItem = item;
        try {
            archive->TestItem(i);
        } catch (const std::exception& e) {
            archive->ActiveItem = nullptr;
            if (BeyondTheEngine(e)) continue;
            return Damaged("fails the test of its entry " + item->StoredName() + " (" + Words(e) + ")");
        }
        archive->ActiveItem = nullptr;
    }
    return {TAbFileVerdict::Sound, std::string()};
}

}  // namespace kq
