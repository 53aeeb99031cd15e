// The CLIST file: any file reads, the list customisation takes what it read, and what is written
// back reads the same.
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "engine/list/ColumnChoice.h"
#include "engine/list/ListColumns.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    const auto file = fuzz::scratchFolder() / kColumnListFileName;
    fuzz::writeFile(file, std::span(data, size));
    const auto captions = readColumnList(file);
    FUZZ_CHECK(captions.has_value());

    ColumnChoice choice;
    const auto& defaults = defaultColumnCaptions();
    choice.init(captions, {defaults.begin(), defaults.end()});
    std::map<std::string, std::size_t> known;
    for (std::size_t i = 0; i < defaults.size(); ++i) known[defaults[i]] = i;
    choice.fillAvailable(known);
    for (const std::string& caption : choice.shown()) (void)cellText(caption, caption);

    FUZZ_CHECK(writeColumnList(file, *captions));
    FUZZ_CHECK(readColumnList(file) == captions);
    return 0;
}
