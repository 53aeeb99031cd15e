// The CLIST file: any file reads, within the list's bounds; the list customisation takes what it
// read, and what is written back reads the same.
#include <cstdint>
#include <map>
#include <set>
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
    // No more than the list shows, each once, each one a column can carry.
    FUZZ_CHECK(captions->size() <= kMostListColumns);
    FUZZ_CHECK(std::set<std::string>(captions->begin(), captions->end()).size() == captions->size());
    for (const std::string& caption : *captions) FUZZ_CHECK(isColumnCaption(caption));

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
