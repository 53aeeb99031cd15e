#pragma once
// The JSON texts the store keeps (parameters, options, a device's other values) are checked to be
// one JSON object before they are written, so that every reader can parse what it finds.

#include <string>

namespace nimbrel::store {

/// Throws StoreError Invalid naming `what` when `text` is not one JSON object.
void requireJsonObject(const std::string& text, const char* what);

}  // namespace nimbrel::store
