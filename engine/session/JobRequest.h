#pragma once
// What a face asks the session to run, one typed request per kind of long operation. They form
// one variant so that every face (the command line, the desktop, a service mapping a request body
// onto a kind) reaches every job through the one call, SessionHandle::startJob, and a new kind
// adds an alternative here rather than a call to every handle.

#include <string>
#include <variant>
#include <vector>

#include "engine/device/DevicePtr.h"
#include "engine/ipassign/IpAssignment.h"
#include "engine/jobs/JobStatus.h"
#include "engine/session/SessionEvent.h"
#include "engine/upgrade/FirmwareFile.h"
#include "engine/upgrade/UpgradeRollout.h"
#include "engine/web/THttpClientThread.h"

namespace nimbrel {

/// A job of the job runner over `devices`: the web jobs (configuration export and import, device
/// information, diagnostics run and export, time sync, network description) and the commands over
/// the devices' command connections (reboot, unlock, locate on and off).
struct DeviceJobRequest {
    JobKind kind = JobKind::None;
    Devices devices;
    /// The web jobs' file to import or folder to export into, and a diagnostic script's TFTP server.
    WebJobParameters web;
    /// Devices of the local networks worked on at once by a web job (1 to 64).
    int parallel = 1;
    /// What was asked of each device beyond the job's action, for its audit line; never a secret.
    std::vector<std::string> auditDetails;
};

/// New IP settings for one device or several (a plan the face has checked and made with
/// planAssignment): the set-values commands, the devices' records moved where they confirmed it.
struct IpAssignRequest {
    std::vector<Assignment> assignments;
};

/// The diagnostic script's state, the deletion of its results or its cancel, on each device in
/// turn (each with its path pinned meanwhile); the deletions and cancels go into the audit trail.
struct DiagnosticsRequest {
    DiagnosticsAction action = DiagnosticsAction::Status;
    Devices devices;
};

/// A firmware rollout of `file` over `devices`: canaries, failure budget, retries, reboot,
/// countdown, verify and history as `options` say. Its verifying search is the face's: after
/// UpgradeStep::SearchWanted the face searches and calls SessionHandle::upgradeSearched.
struct UpgradeRequest {
    FirmwareFile file;
    Devices devices;
    UpgradeRollout::Options options;
};

enum class CertificateAction : std::uint8_t { Trust, Forget };

/// Records `fingerprint` (which the face has shown the administrator) as the certificate of `mac`,
/// reached at `ip`, or forgets the record of `mac`; audited either way.
struct CertificateRequest {
    CertificateAction action = CertificateAction::Trust;
    std::string mac;
    std::string ip;
    std::string fingerprint;
};

using JobRequest =
    std::variant<DeviceJobRequest, IpAssignRequest, DiagnosticsRequest, UpgradeRequest, CertificateRequest>;

}  // namespace nimbrel
