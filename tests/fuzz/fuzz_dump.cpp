// Writes the report of an image and checks its shape: 30 lines plus one per
// record, each ending with CR LF, the per-file rows 27 characters and the
// record lines 77, the flag "E" exactly on the invalid records.
#include <string>

#include "archive/block_archive.h"
#include "repair/dump_report.h"
#include "tests/fuzz/fuzz_support.h"

using namespace fuzz_support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = scratch() / "archive.mul";
    writeFile(path, data, size);
    const Image img = readImage(Bytes(data, data + size));

    archive::BlockArchive a;
    (void)a.load(path);  // a failed load is an empty archive
    std::string report;
    FUZZ_CHECK(repair::writeReport("archive.mul", a, [&](std::string_view chunk) {
        report.append(chunk);
        return true;
    }));

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);
        lines.push_back(report.substr(start, end - start));
        FUZZ_CHECK(lines.back().find_first_of("\r\n") == std::string::npos);
        start = end + 2;
    }
    const std::size_t n = img.loads ? img.records.size() : 0;
    FUZZ_CHECK(lines.size() == 30 + n);
    FUZZ_CHECK(lines[0] == "File:     archive.mul");
    FUZZ_CHECK(lines[1] == "Records:  " + std::to_string(n));
    for (std::size_t row = 5; row < 24; ++row) FUZZ_CHECK(lines[row].size() == 27);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& line = lines[28 + i];
        FUZZ_CHECK(line.size() == 77);
        const bool valid = validRecord(img.records[i], img.length);
        FUZZ_CHECK(line[76] == (valid ? ' ' : 'E'));
        FUZZ_CHECK((line.compare(0, 12, std::string(12, ' ')) == 0) == !knownFile(img.records[i].file));
        FUZZ_CHECK(std::stoll(line.substr(12, 15)) == img.records[i].block);
        FUZZ_CHECK(std::stoll(line.substr(57, 15)) == img.records[i].extra);
    }
    FUZZ_CHECK(lines.back() == "Note: E - Invalid block");
    return 0;
}
