#include "engine/module/SerialModuleTransfer.h"

#include <chrono>

#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/module/KestrelProcessThread.h"
#include "engine/web/WebJobs.h"

namespace nimbrel {

SerialModuleTransfer::SerialModuleTransfer(std::string portPath, KestrelOptions options)
    : link_(std::move(portPath), options), folder_("nimbrel-module") {}

SerialModuleTransfer::~SerialModuleTransfer() {
    stop();
}

void SerialModuleTransfer::setProgressCallback(std::function<void(const KestrelProgress&)> callback) {
    link_.setProgressCallback(std::move(callback));
}

// The result stays Running until the body returns, so that one write marks the end for done() and
// waitDone().
void SerialModuleTransfer::start(std::function<Result(std::stop_token)> body) {
    thread_ = std::jthread([this, body = std::move(body)](std::stop_token token) {
        const Result result = body(token);
        {
            MutexLock lock(mutex_);
            result_ = result;
            changed_.notify_all();
        }
        // Called after the lock is released, so the callback may query the result or the message
        // without a deadlock. A waiter can wake before the callback has run.
        if (onDone_) onDone_();
    });
}

// The thread keeps its own device pointer, but only references to the manager and the web
// services, so both must outlive the transfer. The direction is set before the thread starts and
// does not change while it runs.
void SerialModuleTransfer::startExport(SearchManager& manager, DevicePtr device, WebServices& web) {
    toModule_ = true;
    start([this, &manager, device = std::move(device), &web](std::stop_token token) {
        return runExport(token, manager, *device, web);
    });
}

void SerialModuleTransfer::startImport() {
    toModule_ = false;
    start([this](std::stop_token token) { return runImport(token); });
}

void SerialModuleTransfer::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

SerialModuleTransfer::Result SerialModuleTransfer::runExport(const std::stop_token& stop,
                                                             SearchManager& manager, ZrnDevice& device,
                                                             WebServices& web) {
    // The path is pinned for the web conversation only; the module's turn needs no network.
    manager.pinDevicePath(device);
    const auto unpin = [&] { manager.setDevicePath(device, PathAction::Remove); };
    std::optional<std::filesystem::path> file = folder_.makeFile("config");
    if (!file) {
        unpin();
        return Result::ExportFailed;
    }
    file_ = *file;
    // The transfer's own result says how it went; the web steps' statuses are not shown.
    JobStatusCell status;
    if (!httpLogin(device, status, web, stop).wait()) {
        httpLogout(device, status, web, stop).wait();
        unpin();
        return Result::LoginFailed;
    }
    // A configuration the module could not give back whole is not read past that size.
    HttpClient client(&device, web, stop);
    const bool downloaded = client.downloadToFile("/config.ini", file_, kConfigurationLimit).wait();
    if (!downloaded) device.setLastError(client.errorText, client.errorCode);
    httpLogout(device, status, web, stop).wait();
    unpin();
    if (client.answerTooLarge) return moduleFailure(std::string(kConfigurationSizeError.text));
    if (!downloaded) return Result::ExportFailed;
    if (!moveThroughLink(stop, true)) return moduleFailure(link_.linkErrorText());
    return Result::Success;
}

SerialModuleTransfer::Result SerialModuleTransfer::runImport(const std::stop_token& stop) {
    std::optional<std::filesystem::path> file = folder_.makeFile("config");
    if (!file) return moduleFailure("Create read temp file fail!");
    file_ = *file;
    if (!moveThroughLink(stop, false)) return moduleFailure(link_.linkErrorText());
    return Result::Success;
}

bool SerialModuleTransfer::moveThroughLink(const std::stop_token& stop, bool toModule) {
    // On this transfer's own thread, the port worker: the link blocks on the port, and a stop
    // ends its waits.
    return KestrelProcessThread(link_, file_, toModule).run(stop) == 0;
}

// Stores only the text. The returned value becomes the result once the body ends, so message()
// finds the text in place when it sees ModuleFailed.
SerialModuleTransfer::Result SerialModuleTransfer::moduleFailure(std::string text) {
    MutexLock lock(mutex_);
    failure_ = std::move(text);
    return Result::ModuleFailed;
}

bool SerialModuleTransfer::done() const {
    MutexLock lock(mutex_);
    return result_ != Result::Running;
}

bool SerialModuleTransfer::waitDone(int timeoutMs) const {
    MutexLock lock(mutex_);
    const auto isDone = [this]() NIMBREL_REQUIRES(mutex_) { return result_ != Result::Running; };
    if (timeoutMs < 0) {
        while (!isDone()) changed_.wait(lock);
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!isDone()) {
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) return isDone();
    }
    return true;
}

SerialModuleTransfer::Result SerialModuleTransfer::result() const {
    MutexLock lock(mutex_);
    return result_;
}

std::string SerialModuleTransfer::message() const {
    MutexLock lock(mutex_);
    switch (result_) {
        case Result::Success:
            return std::string(toModule_ ? module_text::kExportSuccess : module_text::kImportSuccess);
        case Result::LoginFailed:
            return std::string(module_text::kLoginFailed);
        case Result::ExportFailed:
            return std::string(module_text::kExportFailed);
        case Result::ModuleFailed:
            return std::string(module_text::kFailed) + failure_;
        case Result::Running:
            break;
    }
    return {};
}

std::optional<std::filesystem::path> SerialModuleTransfer::configurationFile() const {
    MutexLock lock(mutex_);
    // The path is given out only after a successful import. During a run the worker sets it
    // without the lock, and seeing Success under the lock guarantees that this write is complete.
    if (toModule_ || result_ != Result::Success) return std::nullopt;
    return file_;
}

}  // namespace nimbrel
