/*
 * Turns the inventory's enums into the fixed texts used for them in the store, and back. One table
 * per enum serves both directions through enumText and enumOf, so a value and its text cannot
 * drift apart. A new enumerator needs an entry here, or it reads as an empty text.
 */
#include "service/store/DeviceRepository.h"

#include "service/store/EnumText.h"

namespace nimbrel::store {

namespace {

// The CHECK on devices.state accepts exactly these three texts, so a changed or added one also
// needs a migration.
constexpr std::pair<DeviceState, const char*> kStates[] = {{DeviceState::Present, "present"},
                                                           {DeviceState::Vanished, "vanished"},
                                                           {DeviceState::Expired, "expired"}};
// Bound in the same way by the CHECK on device_changes.kind.
constexpr std::pair<ChangeKind, const char*> kKinds[] = {{ChangeKind::Appeared, "appeared"},
                                                         {ChangeKind::Vanished, "vanished"},
                                                         {ChangeKind::Changed, "changed"},
                                                         {ChangeKind::Duplicate, "duplicate"},
                                                         {ChangeKind::Expired, "expired"}};
// No table holds these, so no CHECK limits them.
constexpr std::pair<DeviceSort, const char*> kSorts[] = {{DeviceSort::Mac, "mac"},
                                                         {DeviceSort::Address, "address"},
                                                         {DeviceSort::Mask, "mask"},
                                                         {DeviceSort::Model, "model"},
                                                         {DeviceSort::Firmware, "firmware"},
                                                         {DeviceSort::Name, "name"},
                                                         {DeviceSort::FirstSeen, "first_seen"},
                                                         {DeviceSort::LastSeen, "last_seen"},
                                                         {DeviceSort::State, "state"},
                                                         {DeviceSort::Site, "site"}};

}  // namespace

// The pointer refers to a string literal, so it stays valid and the caller must not free it.
const char* deviceStateText(DeviceState state) {
    return enumText(kStates, state);
}
// The match is exact, letter case included: "present" gives DeviceState::Present, while "Present"
// or an empty text gives nullopt.
std::optional<DeviceState> deviceStateOf(std::string_view text) {
    return enumOf(kStates, text);
}
const char* changeKindText(ChangeKind kind) {
    return enumText(kKinds, kind);
}
std::optional<ChangeKind> changeKindOf(std::string_view text) {
    return enumOf(kKinds, text);
}
const char* deviceSortText(DeviceSort sort) {
    return enumText(kSorts, sort);
}
std::optional<DeviceSort> deviceSortOf(std::string_view text) {
    return enumOf(kSorts, text);
}

}  // namespace nimbrel::store
