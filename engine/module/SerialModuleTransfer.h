#pragma once
// A configuration's way between devices and the serial backup module, the same for every face.
// Export: one device's configuration is fetched over the web into a private work file and stored
// on the module. Import: the module's configuration is read into a private work file, which the
// face then hands to the ordinary import job. The transfer runs on a thread of its own, the serial
// module's port worker, the one thread kind that blocking port work keeps; the face waits for `done` (the
// processing window from its timer, the command line on the event).

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "engine/discovery/SearchManager.h"
#include "engine/module/Kestrel.h"
#include "platform/PrivateTempFolder.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

struct WebServices;

namespace module_text {
inline constexpr std::string_view kTooManyDevices =
    "You cannot select more than one device when the target is Tessel-Module RS232.";
inline constexpr std::string_view kFailed = "Tessel-Module RS232 Fail: ";
inline constexpr std::string_view kExportSuccess = "Export success.";
inline constexpr std::string_view kImportSuccess = "Import success";
inline constexpr std::string_view kLoginFailed = "Login failed.";
inline constexpr std::string_view kExportFailed = "Export failed.";
/// The processing window's ticks for each direction.
inline constexpr int kImportTicks = 30;
inline constexpr int kExportTicks = 40;
}  // namespace module_text

class SerialModuleTransfer {
  public:
    enum class Result { Running, Success, LoginFailed, ExportFailed, ModuleFailed };

    explicit SerialModuleTransfer(std::string portPath, KestrelOptions options = {});
    /// Stops a transfer still under way and waits for it; the work files go with the object.
    ~SerialModuleTransfer();
    SerialModuleTransfer(const SerialModuleTransfer&) = delete;
    SerialModuleTransfer& operator=(const SerialModuleTransfer&) = delete;

    /// Called on the transfer's thread after each XMODEM block; set before starting.
    void setProgressCallback(std::function<void(const KestrelProgress&)> callback);

    /// Called on the transfer's thread once `done` holds, e.g. to wake a poll; set before starting.
    void setDoneCallback(std::function<void()> callback) { onDone_ = std::move(callback); }

    /// Starts the export of `device`'s configuration to the module. One start per object.
    void startExport(SearchManager& manager, DevicePtr device, WebServices& web);
    /// Starts reading the module's configuration into `configurationFile()`.
    void startImport();
    /// Ends the transfer at its next wait and waits for the thread.
    void stop();

    bool done() const;
    /// True when done within `timeoutMs` (negative: no limit).
    bool waitDone(int timeoutMs) const;
    Result result() const;
    /// What the user is told: the success text, or why it failed.
    std::string message() const;

    /// After a successful import: the configuration read from the module, checked; it lives as
    /// long as this object.
    std::optional<std::filesystem::path> configurationFile() const;

  private:
    void start(std::function<Result(std::stop_token)> body);
    Result runExport(const std::stop_token& stop, SearchManager& manager, ZrnDevice& device,
                     WebServices& web);
    Result runImport(const std::stop_token& stop);
    /// One link transfer of `file_` through a KestrelProcessThread; a stop ends it.
    bool moveThroughLink(const std::stop_token& stop, bool toModule);
    Result moduleFailure(std::string text);

    Kestrel link_;
    PrivateTempFolder folder_;
    std::filesystem::path file_;  // written by the transfer's thread only, read once done
    bool toModule_ = false;
    std::function<void()> onDone_;
    mutable Mutex mutex_;
    mutable std::condition_variable_any changed_;
    Result result_ NIMBREL_GUARDED_BY(mutex_) = Result::Running;
    std::string failure_ NIMBREL_GUARDED_BY(mutex_);
    std::jthread thread_;  // last: stopped and joined before the fields it uses go
};

}  // namespace nimbrel
