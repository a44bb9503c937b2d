// Interoperability with real peers: Deflate64 entries written by 7z, entries
// encrypted by Info-ZIP's zip -P and by 7z's ZipCrypto, and our own encrypted
// deflate data read back by Info-ZIP's unzip -P.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "DeflateTestSupport.h"
#include "TestSupport.h"
#include "deflate/AbDfCryS.h"

using namespace kq;
using namespace dftest;

namespace {

// The POSIX shell's command -v exits with zero only when the name resolves to a command.
bool HaveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ZIP stores its fields little-endian.
uint32_t Get16(const Bytes& b, size_t at) { return b[at] | (uint32_t(b[at + 1]) << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }

// The first entry of a ZIP file, found through its central directory (the
// local header may hold zero sizes when a data descriptor follows).
struct ZipEntry {
    uint32_t flags, method, modTime, crc, compressedSize, uncompressedSize;
    Bytes data;  // the raw entry data, encryption header included
};

ZipEntry FirstEntry(const Bytes& zip) {
    // The end record is at least 22 bytes long. Scanning backward for its signature also finds it
    // behind an archive comment.
    size_t eocd = zip.size() - 22;
    while (Get32(zip, eocd) != 0x06054b50) --eocd;
    // Offset 16 of the end record holds the offset of the central directory.
    const size_t cd = Get32(zip, eocd + 16);
    EXPECT_EQ(Get32(zip, cd), 0x02014b50u);
    ZipEntry e;
    e.flags = Get16(zip, cd + 8);
    e.method = Get16(zip, cd + 10);
    e.modTime = Get16(zip, cd + 12);
    e.crc = Get32(zip, cd + 16);
    e.compressedSize = Get32(zip, cd + 20);
    e.uncompressedSize = Get32(zip, cd + 24);
    const size_t local = Get32(zip, cd + 42);
    EXPECT_EQ(Get32(zip, local), 0x04034b50u);
    // The data follows the 30-byte local header, the name (length at offset 26) and the extra
    // field (length at offset 28). Its size comes from the central record, since the local header
    // may hold zeros.
    const size_t data = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
    e.data.assign(zip.begin() + static_cast<long>(data), zip.begin() + static_cast<long>(data + e.compressedSize));
    return e;
}

// The value whose high byte ends the encryption header: the time with a data
// descriptor, the CRC-32 without.
uint32_t HeaderCheckOf(const ZipEntry& e) { return (e.flags & 8) ? e.modTime << 16 : e.crc; }

// One wrong password in 256 passes the check byte of a random encryption
// header: the first of "wrong0", "wrong1", ... that this entry's check refuses.
std::string WrongPasswordFailingTheCheck(const ZipEntry& e) {
    // About one candidate in 256 passes the check byte, so the loop ends after a few tries. The
    // password it returns makes the password-error path fire instead of decrypting garbage.
    for (int i = 0;; ++i) {
        const std::string candidate = "wrong" + std::to_string(i);
        TMemoryStream source;
        Fill(source, e.data);
        TAbDfDecryptStream decrypt(source, candidate, HeaderCheckOf(e));
        if (!decrypt.CheckHeader()) return candidate;
    }
}

Bytes Deflate64Input() {
    // Repeats 40,000 bytes apart (beyond a 32 KB window) and long runs that
    // Deflate64 codes as single matches of up to 65,538 bytes.
    Bytes block = Noise(40000, 91);
    Bytes data = block;
    data.insert(data.end(), block.begin(), block.end());
    data.insert(data.end(), 200000, 'z');
    const Bytes text = Text(300000, 92);
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), block.begin(), block.end());
    // The 70,000 zeros are longer than the 65,538-byte maximum match, so one match cannot cover
    // the run.
    data.insert(data.end(), 70000, 0);
    return data;
}

}  // namespace

TEST(Peers, SevenZipDeflate64EntriesInflate) {
    if (!HaveTool("7z")) KQ_MISSING_PEER("7z is not installed");
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {{"long_matches", Deflate64Input()}, {"text", Text(500000, 93)}, {"binary", Binary(300000, 94)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = kqtest::TempPath(std::string("d64_") + c.name + ".bin");
        const std::string zip = kqtest::TempPath(std::string("d64_") + c.name + ".zip");
        WriteFile(input, c.data);
        std::remove(zip.c_str());
        ASSERT_EQ(std::system(("7z a -tzip -mm=Deflate64 -mx=9 '" + zip + "' '" + input + "' >/dev/null").c_str()), 0);
        const ZipEntry e = FirstEntry(ReadFile(zip));
        // Method 9 is Deflate64. Without it the rest of the test would not exercise the Deflate64
        // path.
        ASSERT_EQ(e.method, 9u) << "not a Deflate64 entry";
        TAbDeflateHelper helper;
        helper.SetOptions(helper.Options() | dfc_UseDeflate64);
        const Result r = OurInflate(e.data, &helper);
        ASSERT_EQ(r.data.size(), c.data.size());
        EXPECT_TRUE(r.data == c.data);
        EXPECT_EQ(r.checksum, e.crc);
        // A compressed size equal to the entry's data size shows that inflation consumed exactly
        // the entry data and stopped at its end.
        EXPECT_EQ(helper.CompressedSize, static_cast<int32_t>(e.data.size()));
    }
}

TEST(Peers, InfoZipEncryptedEntriesDecrypt) {
    if (!HaveTool("zip")) KQ_MISSING_PEER("zip is not installed");
    const Bytes plain = Text(120000, 95);
    const std::string input = kqtest::TempPath("secret.txt");
    WriteFile(input, plain);
    // Level -6 should give a deflated entry and -0 a stored one. The branch below handles
    // whichever method zip actually chose.
    for (const char* level : {"-6", "-0"}) {
        SCOPED_TRACE(level);
        const std::string zip = kqtest::TempPath(std::string("secret") + level + ".zip");
        std::remove(zip.c_str());
        ASSERT_EQ(std::system(("zip -q -j " + std::string(level) + " -P 'pa55 word' '" + zip + "' '" + input + "'").c_str()), 0);
        const ZipEntry e = FirstEntry(ReadFile(zip));
        // Bit 0 of the flags marks the entry as encrypted.
        ASSERT_EQ(e.flags & 1, 1u);
        if (e.method == 8) {
            TAbDeflateHelper helper;
            helper.SetPassphrase(WrongPasswordFailingTheCheck(e));
            helper.SetHeaderCheck(HeaderCheckOf(e));
            // The header check must be set before inflation, or the decrypt stream cannot test the
            // password.
            EXPECT_THROW(OurInflate(e.data, &helper), EAbInflatePasswordError);
            helper.SetPassphrase("pa55 word");
            const Result r = OurInflate(e.data, &helper);
            EXPECT_TRUE(r.data == plain);
            EXPECT_EQ(r.checksum, e.crc);
            EXPECT_EQ(helper.CompressedSize, static_cast<int32_t>(e.data.size()));
        } else {
            ASSERT_EQ(e.method, 0u);
            TMemoryStream source;
            Fill(source, e.data);
            // A stored entry is only encrypted, so the decrypt stream is read directly.
            // CheckHeader consumes the encryption header, and ReadBuffer then yields the plain
            // bytes.
            TAbDfDecryptStream decrypt(source, "pa55 word", HeaderCheckOf(e));
            ASSERT_TRUE(decrypt.CheckHeader());
            Bytes out(plain.size());
            decrypt.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
            EXPECT_TRUE(out == plain);
        }
    }
}

TEST(Peers, SevenZipZipCryptoEntriesDecrypt) {
    if (!HaveTool("7z")) KQ_MISSING_PEER("7z is not installed");
    const Bytes plain = Binary(90000, 96);
    const std::string input = kqtest::TempPath("crypto.bin");
    const std::string zip = kqtest::TempPath("crypto.zip");
    WriteFile(input, plain);
    std::remove(zip.c_str());
    ASSERT_EQ(std::system(("7z a -tzip -mem=ZipCrypto -p'k3y!' '" + zip + "' '" + input + "' >/dev/null").c_str()), 0);
    const ZipEntry e = FirstEntry(ReadFile(zip));
    // 7z's default method for a zip archive is deflate (8). Only the correct password is tried
    // here.
    ASSERT_EQ(e.method, 8u);
    TAbDeflateHelper helper;
    helper.SetPassphrase("k3y!");
    helper.SetHeaderCheck(HeaderCheckOf(e));
    const Result r = OurInflate(e.data, &helper);
    EXPECT_TRUE(r.data == plain);
    EXPECT_EQ(r.checksum, e.crc);
}

namespace {

// Values are written little-endian to match the Get16/Get32 readers above.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A one-entry ZIP around raw entry data, as small as the format allows.
Bytes SingleEntryZip(const std::string& name, uint32_t method, uint32_t flags, uint32_t modTime, uint32_t crc,
                     const Bytes& data, uint32_t uncompressedSize) {
    // DOS date packing: year minus 1980 in bits 9 and up, month in bits 5–8, day in bits 0–4.
    const uint32_t modDate = (45u << 9) | (6u << 5) | 15u;  // 2025-06-15
    Bytes zip;
    // These fields come in the same order in the local and central headers: version needed (20),
    // flags, method, time, date, CRC, the two sizes, name length and an empty extra field.
    auto common = [&](Bytes& b) {
        Put16(b, 20);
        Put16(b, flags);
        Put16(b, method);
        Put16(b, modTime);
        Put16(b, modDate);
        Put32(b, crc);
        Put32(b, static_cast<uint32_t>(data.size()));
        Put32(b, uncompressedSize);
        Put16(b, static_cast<uint32_t>(name.size()));
        Put16(b, 0);
    };
    Put32(zip, 0x04034b50);
    common(zip);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), data.begin(), data.end());
    // Flag bit 3 announces a data descriptor after the data.
    if (flags & 8) {
        // The data descriptor as the engine writes it: 12 bytes, no signature.
        Put32(zip, crc);
        Put32(zip, static_cast<uint32_t>(data.size()));
        Put32(zip, uncompressedSize);
    }
    const auto cdOffset = static_cast<uint32_t>(zip.size());
    Put32(zip, 0x02014b50);
    // The central record adds a version-made-by field before the fields it shares with the local
    // header.
    Put16(zip, 20);
    common(zip);
    Put16(zip, 0);  // comment
    Put16(zip, 0);  // disk
    Put16(zip, 0);  // internal attributes
    Put32(zip, 0);  // external attributes
    // The single local header starts the file, so its offset is 0.
    Put32(zip, 0);  // local header offset
    zip.insert(zip.end(), name.begin(), name.end());
    const auto cdSize = static_cast<uint32_t>(zip.size()) - cdOffset;
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    // This disk and the whole archive each hold one entry, and the archive comment is empty.
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, cdSize);
    Put32(zip, cdOffset);
    Put16(zip, 0);
    return zip;
}

}  // namespace

TEST(Peers, UnzipReadsOurEncryptedDeflateData) {
    if (!HaveTool("unzip")) KQ_MISSING_PEER("unzip is not installed");
    const Bytes plain = Text(150000, 97);
    const uint32_t crc = Crc32Of(plain);
    // Each option letter is tried in turn. Before each one the helper gets '0' and then that
    // letter, so all five compressions are encrypted with the same password and header check.
    for (char letter : {'s', 'f', 'n', 'x', '0'}) {
        SCOPED_TRACE(letter);
        // DOS time packing: hours in bits 11 and up, minutes in bits 5–10, seconds halved in bits
        // 0–4.
        const uint32_t modTime = (13u << 11) | (37u << 5) | 21u;
        TAbDeflateHelper helper;
        helper.SetOptionLetter('0');
        helper.SetOptionLetter(letter);
        helper.SetPassphrase("Tr0ub4dor&3");
        // As the entry writer does: with a data descriptor the header ends
        // with the entry's time.
        helper.SetHeaderCheck(modTime << 16);
        const Result packed = OurDeflate(plain, &helper);
        EXPECT_EQ(packed.checksum, crc);
        const std::string zip = kqtest::TempPath(std::string("ours_") + letter + ".zip");
        const std::string out = kqtest::TempPath(std::string("ours_") + letter + ".out");
        // The flags 1 | 8 declare an encrypted entry with a data descriptor. This matches the
        // time-based header check set above.
        WriteFile(zip, SingleEntryZip("plain.txt", 8, 1 | 8, modTime, crc, packed.data, static_cast<uint32_t>(plain.size())));
        // unzip -p writes the entry to standard output, which goes to a file for the comparison.
        // The command must also exit with status zero.
        ASSERT_EQ(std::system(("unzip -p -P 'Tr0ub4dor&3' '" + zip + "' > '" + out + "'").c_str()), 0);
        EXPECT_TRUE(ReadFile(out) == plain);
    }
}
