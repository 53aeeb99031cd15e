#pragma once
// Text that came from a device (or a file) as the faces show it: a terminal, a log line and a JSON
// document take it as text, never as control sequences or bytes that are not UTF-8. What travels
// between a device and a file unchanged (configuration exports) never passes through here.

#include <json/json.h>

#include <string>
#include <string_view>

namespace nimbrel {

/// Printable UTF-8 as it is. A C0 control (tab and line feed included), DEL and each byte that is
/// not part of a well-formed UTF-8 sequence (overlong forms, surrogates and code points past
/// U+10FFFF included) become "\xNN" (two lower-case hex digits); a C1 control (U+0080..U+009F)
/// becomes "\u00NN". A backslash stays a backslash.
std::string shownText(std::string_view text);

/// Well-formed UTF-8 for a JSON string: well-formed sequences and every control as they are (the
/// JSON writer escapes controls); each other byte becomes the four characters "\xNN", the form
/// shownText() shows it in.
std::string utf8Text(std::string_view text);

/// The JSON text of `value` as `builder` writes it, every string (member names included) made
/// well-formed UTF-8 first, and DEL and the C1 controls written as \u escapes, which JSON
/// writers leave raw: the document is valid UTF-8 and holds no byte a terminal acts on.
std::string jsonText(const Json::Value& value, const Json::StreamWriterBuilder& builder);

/// Writes DEL and the C1 controls of an already written JSON text as \u escapes. Outside its
/// strings a JSON text is ASCII without controls, so only string contents change.
std::string escapeJsonControls(std::string_view json);

}  // namespace nimbrel
