/*
 * Maps schedule kinds and states to their stored texts and back, one table for both directions; a
 * text not in the table gives nullopt.
 */
#include "service/store/ScheduleRepository.h"

#include "service/store/EnumText.h"

namespace nimbrel::store {

namespace {

// The same two texts stand in the CHECK on schedules.kind, so a further kind needs a migration as
// well as an entry.
constexpr std::pair<ScheduleKind, const char*> kKinds[] = {{ScheduleKind::Backup, "backup"},
                                                           {ScheduleKind::Rollout, "rollout"}};
// Must agree with the CHECK on schedules.state.
constexpr std::pair<ScheduleState, const char*> kStates[] = {{ScheduleState::Active, "active"},
                                                             {ScheduleState::Paused, "paused"},
                                                             {ScheduleState::Disabled, "disabled"}};

}  // namespace

const char* scheduleKindText(ScheduleKind kind) {
    return enumText(kKinds, kind);
}
std::optional<ScheduleKind> scheduleKindOf(std::string_view text) {
    return enumOf(kKinds, text);
}
const char* scheduleStateText(ScheduleState state) {
    return enumText(kStates, state);
}
std::optional<ScheduleState> scheduleStateOf(std::string_view text) {
    return enumOf(kStates, text);
}

}  // namespace nimbrel::store
