/*
 * Keeps an ini file in memory as an ordered list of sections, each an ordered list of key/value
 * entries. The constructor fills the list once through Load, and only UpdateFile writes it back,
 * so Write, Erase and Delete calls change memory alone until UpdateFile follows. Sections are
 * found through Find or FindOrAdd and entries by key, both with SameText. When a name occurs
 * twice, the first match wins.
 */
#include "rtl/IniFiles.h"

#include "rtl/FileSys.h"
#include "rtl/SysUtils.h"

namespace kq {

TMemIniFile::TMemIniFile(std::string fileName) : fileName_(std::move(fileName)) { Load(); }

void TMemIniFile::Load() {
    // A missing file leaves the object empty, so reads give their fallbacks and a later UpdateFile
    // creates the file.
    if (!FileExists(fileName_)) return;
    TFileStream file(fileName_, fmOpenRead | fmShareDenyWrite);
    TMemoryStream memory;
    memory.LoadFromStream(file);
    // The whole file becomes one string split on '\n'. Trim then drops a trailing '\r', so CRLF
    // and LF files both parse.
    const std::string text(reinterpret_cast<const char*>(memory.Memory()), static_cast<size_t>(memory.Size()));
    Section* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        // Blank lines and ';' comments are dropped here and are not written back by UpdateFile.
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without ']' takes the rest of the line as its name, so "[Main" gives
            // "Main". A repeated header reopens the earlier section rather than adding a second
            // one.
            current = &FindOrAdd(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        // Entries before the first header belong to no section and are skipped.
        if (!current) continue;
        const size_t eq = line.find('=');
        // Only the key is trimmed again, so the value keeps spaces after '=': "a = b" stores key
        // "a" and value " b". A line without '=' becomes a key with an empty value.
        if (eq == std::string::npos) current->entries.push_back({line, std::string()});
        else current->entries.push_back({Trim(line.substr(0, eq)), line.substr(eq + 1)});
    }
}

const TMemIniFile::Section* TMemIniFile::Find(const std::string& section) const {
    for (const auto& s : sections_)
        if (SameText(s.name, section)) return &s;
    return nullptr;
}

TMemIniFile::Section& TMemIniFile::FindOrAdd(const std::string& section) {
    for (auto& s : sections_)
        if (SameText(s.name, section)) return s;
    // New sections go at the end, so ReadSections and UpdateFile list them in first-seen order.
    sections_.push_back({section, {}});
    return sections_.back();
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& fallback) const {
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            if (SameText(e.key, key)) return e.value;
    return fallback;
}

int TMemIniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const {
    const std::string text = ReadString(section, key, std::string());
    // Text starting with 0x is read as base 16, so "0x1F" gives 31. Anything else goes through
    // StrToIntDef, so a missing key (empty text) or a non-number gives the fallback.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<int>(std::stoul(text.substr(2), nullptr, 16));
    return StrToIntDef(text, fallback);
}

bool TMemIniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
    // Any nonzero number is true. Text such as "true" is not a number and yields the fallback.
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    Section& s = FindOrAdd(section);
    for (auto& e : s.entries)
        if (SameText(e.key, key)) {
            e.value = value;
            return;
        }
    // An unknown key is appended with the spelling given here, while a matched key keeps its old
    // spelling.
    s.entries.push_back({key, value});
}

void TMemIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, IntToStr(value));
}

void TMemIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool TMemIniFile::SectionExists(const std::string& section) const { return Find(section) != nullptr; }

bool TMemIniFile::ValueExists(const std::string& section, const std::string& key) const {
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            if (SameText(e.key, key)) return true;
    return false;
}

std::vector<std::string> TMemIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> keys;
    if (const Section* s = Find(section))
        for (const auto& e : s->entries) keys.push_back(e.key);
    return keys;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& s : sections_) names.push_back(s.name);
    return names;
}

void TMemIniFile::EraseSection(const std::string& section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (SameText(it->name, section)) {
            // Only the first matching section is removed. The loop returns at once because the
            // iterator is invalid after erase.
            sections_.erase(it);
            return;
        }
}

void TMemIniFile::DeleteKey(const std::string& section, const std::string& key) {
    for (auto& s : sections_)
        if (SameText(s.name, section))
            for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
                if (SameText(it->key, key)) {
                    s.entries.erase(it);
                    return;
                }
}

void TMemIniFile::UpdateFile() const {
    std::string text;
    for (const auto& s : sections_) {
        // Lines end in CRLF and each section is followed by a blank line. A key-only line from the
        // file comes back as "key=", and values are written exactly as stored.
        text += "[" + s.name + "]\r\n";
        for (const auto& e : s.entries) text += e.key + "=" + e.value + "\r\n";
        text += "\r\n";
    }
    // fmCreate replaces the whole file. The text is built first, so the file is opened only once
    // the text is complete.
    TFileStream file(fileName_, fmCreate);
    file.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace kq
