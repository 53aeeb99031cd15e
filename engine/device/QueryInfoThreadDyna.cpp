#include "engine/device/QueryInfoThreadDyna.h"

#include "engine/device/ConnectionLoop.h"
#include "engine/device/DeviceHost.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

QueryInfoThreadDyna::QueryInfoThreadDyna(DevicePtr device, std::function<void(bool)> done)
    : state_(std::make_shared<State>()) {
    state_->device = std::move(device);
    state_->done = std::move(done);
}

QueryInfoThreadDyna::~QueryInfoThreadDyna() {
    requestTermination();
    join();
}

void QueryInfoThreadDyna::start() {
    if (started_) return;
    started_ = true;
    if (!state_->device) {
        MutexLock lock(state_->mutex);
        state_->finished = true;
        return;
    }
    state_->device->connectionLoop().post([state = state_] { begin(state); });
}

void QueryInfoThreadDyna::requestTermination() {
    if (!started_ || !state_->device) return;
    state_->device->connectionLoop().loop().runInLoop([state = state_] { terminate(*state); });
}

bool QueryInfoThreadDyna::finished() const {
    MutexLock lock(state_->mutex);
    return state_->finished;
}

void QueryInfoThreadDyna::join() {
    if (!started_) return;
    MutexLock lock(state_->mutex);
    state_->ended.wait(lock, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return state_->finished; });
}

void QueryInfoThreadDyna::begin(const std::shared_ptr<State>& state) {
    if (state->over) return;  // terminated before it began
    ZrnDevice& device = *state->device;
    const int seconds = device.manager() ? device.manager()->connectTimeout() : 10;
    CommandWatch watch{[state](const CommandCompletion& completion) {
                           // A result of any kind is what the windows read; none is the time-out.
                           const bool result = completion.outcome == CommandOutcome::Answered ||
                                               completion.outcome == CommandOutcome::LoginRefused ||
                                               completion.outcome == CommandOutcome::SendFailed;
                           finish(*state, !result);
                       },
                       std::chrono::seconds(seconds)};
    state->sequence = device.queryInterfaceInfo(std::move(watch));
    device.startDeviceThread(false);
    // Nothing could be queued: no answer can come, and the wait would only run out.
    if (state->sequence == 0) finish(*state, true);
}

void QueryInfoThreadDyna::terminate(State& state) {
    if (state.over) return;
    state.terminated = true;
    // The completion this brings ends the wait as the termination's.
    if (state.sequence != 0) state.device->tcpClient().cancelCommand(state.sequence);
    finish(state, false);
}

void QueryInfoThreadDyna::finish(State& state, bool timedOut) {
    if (state.over) return;
    state.over = true;
    state.device->stopDeviceThread();
    if (state.done) std::exchange(state.done, nullptr)(timedOut && !state.terminated);
    MutexLock lock(state.mutex);
    state.finished = true;
    state.ended.notify_all();
}

}  // namespace nimbrel
