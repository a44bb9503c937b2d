// In-memory ini file: the whole file is read when the object is made and
// written back whole by UpdateFile.  Sections and keys compare without case;
// their order and spelling are kept.
#pragma once

#include <string>
#include <vector>

namespace kq {

class TMemIniFile {
public:
    explicit TMemIniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::vector<std::string> ReadSection(const std::string& section) const;  // key names
    std::vector<std::string> ReadSections() const;
    void EraseSection(const std::string& section);
    void DeleteKey(const std::string& section, const std::string& key);

    // Writes every section back to the file; raises EFCreateError on failure.
    void UpdateFile() const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    const Section* Find(const std::string& section) const;
    Section& FindOrAdd(const std::string& section);
    void Load();

    std::string fileName_;
    std::vector<Section> sections_;
};

}  // namespace kq
