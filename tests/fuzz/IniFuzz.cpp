// The INI reader: any text loads, and what it loaded saves to a text that loads to the same.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    IniFile ini;
    ini.parse(fuzz::text(std::span(data, size)));
    const std::string saved = ini.serialize();
    for (const std::string& section : ini.sections()) {
        FUZZ_CHECK(ini.hasSection(section));
        (void)ini.getInt(section, "cnt");
    }

    IniFile again;
    again.parse(saved);
    FUZZ_CHECK(again.sections() == ini.sections());
    FUZZ_CHECK(again.serialize() == saved);
    return 0;
}
