/*
 * Maps job kinds, job states and row statuses to their stored texts and back, and tells which
 * states and statuses are an end. The two isFinal overloads draw the line between work that is
 * over and work a restart still has to look at.
 */
#include "service/store/JobRepository.h"

#include "service/store/EnumText.h"

namespace nimbrel::store {

namespace {

// Unlike the states, jobs.kind has no CHECK in the schema, so the database would take a text
// missing here and jobKindOf would then give nullopt for it.
constexpr std::pair<JobKind, const char*> kKinds[] = {
    {JobKind::Export, "export"},      {JobKind::Import, "import"},   {JobKind::Backup, "backup"},
    {JobKind::Restore, "restore"},    {JobKind::Reboot, "reboot"},   {JobKind::Locate, "locate"},
    {JobKind::AssignIp, "assign-ip"}, {JobKind::Rollout, "rollout"}, {JobKind::Diagnostics, "diagnostics"},
    {JobKind::SyncTime, "sync-time"}, {JobKind::Trust, "trust"}};
// These texts must stay equal to the list in the CHECK on jobs.state.
constexpr std::pair<JobState, const char*> kJobStates[] = {
    {JobState::Queued, "queued"},          {JobState::Running, "running"}, {JobState::Paused, "paused"},
    {JobState::Succeeded, "succeeded"},    {JobState::Failed, "failed"},   {JobState::Cancelled, "cancelled"},
    {JobState::Interrupted, "interrupted"}};
constexpr std::pair<RowStatus, const char*> kRowStatuses[] = {
    {RowStatus::Pending, "pending"},        {RowStatus::Running, "running"},
    {RowStatus::Succeeded, "succeeded"},    {RowStatus::Failed, "failed"},
    {RowStatus::Skipped, "skipped"},        {RowStatus::Cancelled, "cancelled"},
    {RowStatus::Interrupted, "interrupted"}};

}  // namespace

const char* jobKindText(JobKind kind) {
    return enumText(kKinds, kind);
}
std::optional<JobKind> jobKindOf(std::string_view text) {
    return enumOf(kKinds, text);
}
const char* jobStateText(JobState state) {
    return enumText(kJobStates, state);
}
std::optional<JobState> jobStateOf(std::string_view text) {
    return enumOf(kJobStates, text);
}
// Interrupted is not final: recoverAfterStop hands such a job back to be resumed, as it does
// queued and paused ones.
bool isFinal(JobState state) {
    return state == JobState::Succeeded || state == JobState::Failed || state == JobState::Cancelled;
}
const char* rowStatusText(RowStatus status) {
    return enumText(kRowStatuses, status);
}
std::optional<RowStatus> rowStatusOf(std::string_view text) {
    return enumOf(kRowStatuses, text);
}
// Skipped counts as done here, a status jobs do not have. Interrupted does not, since
// settleInterruptedRow still has to move it on.
bool isFinal(RowStatus status) {
    return status == RowStatus::Succeeded || status == RowStatus::Failed || status == RowStatus::Skipped ||
           status == RowStatus::Cancelled;
}

}  // namespace nimbrel::store
