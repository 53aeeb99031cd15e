/*
 * Parses a text with JsonCpp only to accept or refuse it; the parsed value is dropped and the
 * caller's text stays as it was.
 */
#include "service/store/JsonObjectCheck.h"

#include <json/json.h>

#include <memory>

#include "service/store/StoreError.h"

namespace nimbrel::store {

void requireJsonObject(const std::string& text, const char* what) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // By default a repeated key is accepted.
    builder["rejectDupKeys"] = true;
    // Without this, text after the object, as in "{} x", would pass.
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // Arrays such as "[1]" can parse too, hence the second test.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors) || !value.isObject())
        throw StoreError(StoreErrorKind::Invalid, std::string(what) + " must be a JSON object");
}

}  // namespace nimbrel::store
