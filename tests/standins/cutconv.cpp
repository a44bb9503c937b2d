// Test helper: a compressor that fails half way, for the Kestrum jobs'
// tests.  Put in the place of jrkq.exe, it is called as the jobs call it,
//
//     cutconv c|e - INPUT OUTPUT WINDOW
//
// and writes the first half of INPUT into OUTPUT, then ends with code 1, as
// a compressor does whose disk filled up while it wrote.
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    std::FILE* in = std::fopen(argv[3], "rb");
    if (!in) return 2;
    std::vector<char> data;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) data.insert(data.end(), buffer, buffer + got);
    std::fclose(in);
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!out) return 2;
    std::fwrite(data.data(), 1, data.size() / 2, out);
    std::fclose(out);
    std::fprintf(stderr, "cutconv: the disk is full\n");
    return 1;
}
