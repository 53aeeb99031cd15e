// Any bytes as device text: what is shown holds no control and is UTF-8, and JSON made of it is
// UTF-8 that reads back as the well-formed form of the text.
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ShownText.h"
#include "fuzz/FuzzSupport.h"
#include "support/Utf8Check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string shown = shownText(text);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        const auto next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0u;
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7f);
        FUZZ_CHECK(!(byte == 0xc2 && next >= 0x80 && next <= 0x9f));  // no C1 control
    }
    FUZZ_CHECK(test::isWellFormedUtf8(shown));

    const std::string wellFormed = utf8Text(text);
    FUZZ_CHECK(test::isWellFormedUtf8(wellFormed));
    FUZZ_CHECK(utf8Text(wellFormed) == wellFormed);
    FUZZ_CHECK(test::isWellFormedUtf8(text) == (wellFormed == text));

    Json::Value value(Json::objectValue);
    value[text] = text;
    const std::string json = jsonText(value, Json::StreamWriterBuilder());
    FUZZ_CHECK(test::isWellFormedUtf8(json));
    Json::Value back;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    FUZZ_CHECK(reader->parse(json.data(), json.data() + json.size(), &back, &errors));
    FUZZ_CHECK(back[wellFormed].asString() == wellFormed);
    return 0;
}
