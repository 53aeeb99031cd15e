/*
 * Holds the range of each option and applies it to typed text. Both the texts and the check walk
 * the fields by index, with the enum value as the position in the array, so the enum, its count
 * and the two switches have to agree. The settings file reader uses the same ranges through
 * optionRange.
 */
#include "engine/settings/OptionsRules.h"

#include <charconv>

#include "engine/Messages.h"

namespace nimbrel {

namespace {

// Accepts the text only when the whole of it is one decimal int: "12ab", " 5", an empty text and a
// number too large for int all give nothing.
std::optional<int> wholeNumber(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over and "+5" reads
    // as 5.
    if (first != last && *first == '+') ++first;
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

int* fieldOf(Settings& s, OptionField field) {
    switch (field) {
        case OptionField::RetryCount:
            return &s.retryCount;
        case OptionField::RetryInterval:
            return &s.retryInterval;
        case OptionField::ConnectTimeout:
            return &s.connectTimeout;
        case OptionField::UpgradeTimeout:
            return &s.upgradeTimeout;
        case OptionField::ProtocolTimeout:
            return &s.protocolTimeout;
        case OptionField::MulticastRetryCount:
            return &s.multicastRetryCount;
    }
    return &s.retryCount;
}

}  // namespace

OptionRange optionRange(OptionField field) {
    switch (field) {
        case OptionField::RetryCount:
            return {"cnt", 1, 100, ""};
        case OptionField::RetryInterval:
            return {"rty", 100, 60000, " ms"};
        case OptionField::ConnectTimeout:
            return {"con_t", 1, 3600, " s"};
        case OptionField::UpgradeTimeout:
            return {"upg_t", 1, 86400, " s"};
        case OptionField::ProtocolTimeout:
            return {"protocol_t", 10, 60000, " ms"};
        case OptionField::MulticastRetryCount:
            return {"mcast_rty", 1, 100, ""};
    }
    return {"", 1, 1, ""};
}

std::string allowedRangeText(OptionField field) {
    const OptionRange range = optionRange(field);
    return "Allowed: " + std::to_string(range.min) + " to " + std::to_string(range.max) + range.unit + ".";
}

OptionTexts optionTexts(const Settings& settings) {
    // fieldOf hands out a pointer for writing, so it needs a settings object that is not const.
    Settings copy = settings;
    OptionTexts texts;
    for (int i = 0; i < kOptionFieldCount; ++i) texts[i] = std::to_string(*fieldOf(copy, OptionField(i)));
    return texts;
}

OptionsCheck checkOptions(const OptionTexts& texts, bool searchOnStart, const Settings& base) {
    OptionsCheck check;
    // Starting from the base carries over everything the dialog does not edit, such as logins and
    // keys. After a failure the fields before the failed one already hold new values, so the
    // settings count only when ok is set.
    check.settings = base;
    for (int i = 0; i < kOptionFieldCount; ++i) {
        const auto value = wholeNumber(texts[i]);
        const OptionRange range = optionRange(OptionField(i));
        // The emptiness test has to come first, as the value is read right after it. For
        // RetryInterval "99" is refused and "100" passes, since both limits are allowed values.
        if (!value || *value < range.min || *value > range.max) {
            check.failed = OptionField(i);
            check.message = "'" + texts[i] + "'" + std::string(messageText(msg::kIsNotValid)) + " " +
                            allowedRangeText(OptionField(i));
            return check;
        }
        *fieldOf(check.settings, OptionField(i)) = *value;
    }
    check.settings.searchOnStart = searchOnStart;
    check.ok = true;
    return check;
}

}  // namespace nimbrel
