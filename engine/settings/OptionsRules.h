#pragma once
// The search and connection options as the options dialog edits them: the check of the typed
// values and their storing.

#include <array>
#include <optional>
#include <string>

#include "engine/settings/Settings.h"

namespace nimbrel {

/// The six numbers in the order they are checked.
enum class OptionField {
    RetryCount,
    RetryInterval,
    ConnectTimeout,
    UpgradeTimeout,
    ProtocolTimeout,
    MulticastRetryCount
};
inline constexpr int kOptionFieldCount = 6;

using OptionTexts = std::array<std::string, kOptionFieldCount>;

/// The values a field takes. Zero or negative counts and time-outs make every search or
/// connection end at once, so they are refused in the dialog and in the settings file alike.
struct OptionRange {
    const char* key;  // in the settings file
    int min;
    int max;
    const char* unit;  // "" for counts
};
OptionRange optionRange(OptionField field);
/// "Allowed: 1 to 100." or "Allowed: 100 to 60000 ms."
std::string allowedRangeText(OptionField field);

struct OptionsCheck {
    bool ok = false;
    OptionField failed = OptionField::RetryCount;  // meaningful when !ok
    std::string message;                           // "'<text>' is not valid."
    Settings settings;                             // the base with the new values, when ok
};

/// The texts of `settings` in field order.
OptionTexts optionTexts(const Settings& settings);

/// Every text must be a whole number within its field's range; the check stops at the first that
/// is not ("'<text>' is not valid. Allowed: ..."). On success the result holds `base` with the six
/// numbers and the flag.
OptionsCheck checkOptions(const OptionTexts& texts, bool searchOnStart, const Settings& base);

}  // namespace nimbrel
