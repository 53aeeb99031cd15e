// The job runner's jobs started through the session handle: every kind reports each device's
// row as its status moves, one summary at its end with each device's final status, and the
// audit lines once, written by the engine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "engine/EventLog.h"
#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "engine/session/Session.h"
#include "engine/session/SessionHandle.h"
#include "engine/web/WebJobs.h"
#include "engine/web/WebServices.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/CollectedEvents.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"
#include "support/ScriptedTransport.h"
#include "support/TempDir.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNonce = "0123456789abcdef";

// Cuts the query off. Without a '?' find gives npos and substr keeps the whole path, so the
// handlers below can compare plain paths.
std::string pathOf(const SeenRequest& seen) {
    return seen.request.path.substr(0, seen.request.path.find('?'));
}

// The part of an audit record that these tests compare. The defaulted equality lets whole lists be
// checked with one EXPECT_EQ.
struct AuditLine {
    std::string mac, action, outcome;
    bool operator==(const AuditLine&) const = default;
};

// Reads the trail back from the log's folder on each call, so the result holds what the whole test
// has caused so far. Tests with several jobs remember the earlier count and look at the lines
// after it, which relies on new lines coming last.
std::vector<AuditLine> auditLines(const EventLog& log) {
    std::vector<AuditLine> lines;
    for (const AuditRecord& record : readAuditTrail(log.folder(), {}))
        lines.push_back({record.entry.mac, record.entry.action, record.entry.outcome});
    return lines;
}

/// Each device's final status in a summary, in order.
std::vector<JobStatus> finalStatuses(const JobSummary& summary) {
    std::vector<JobStatus> out;
    // Other kinds of summary give an empty list, and checkedEnd then fails on the number of
    // devices. That is why the certificate and diagnostics tests check their ends themselves.
    if (const auto* s = std::get_if<DeviceJobSummary>(&summary)) {
        for (const DeviceOutcome& d : s->devices) out.push_back(d.status);
    } else if (const auto* a = std::get_if<IpAssignSummary>(&summary)) {
        for (const IpAssignOutcome& d : a->devices) out.push_back(d.status);
    }
    return out;
}

/// The rows and the end one job reported, checked for what every job promises: each device's
/// first row is "Wait", nothing moves after a final status, the last rows are the summary's
/// statuses, and the end is the job's last event.
JobSummary checkedEnd(const CollectedEvents& seen, JobId job, const Devices& devices) {
    // Grouped by hardware address, with the order of the events kept within each device, since the
    // checks below depend on which row came first and last.
    std::map<std::string, std::vector<event::JobRowChanged>> rows;
    // Index 0 stands for no end seen yet. A job that reports rows has its end at a later index, so
    // the two do not mix.
    std::size_t finishedAt = 0;
    std::size_t last = 0;
    JobSummary summary;
    for (std::size_t i = 0; i < seen.events.size(); ++i) {
        // Events of other jobs are passed over and do not move the last index, so one collection
        // may span several jobs.
        if (const auto* row = std::get_if<event::JobRowChanged>(&seen.events[i]); row && row->job == job) {
            rows[row->mac].push_back(*row);
            last = i;
        } else if (const auto* end = std::get_if<event::JobFinished>(&seen.events[i]);
                   end && end->job == job) {
            EXPECT_EQ(finishedAt, 0u) << "a second end";
            finishedAt = i;
            last = i;
            summary = end->summary;
        }
    }
    // Equal indexes mean that no row of this job came after its end. A row at index 5 after an end
    // at 4 gives 5 against 4 and fails.
    EXPECT_EQ(last, finishedAt) << "the end is the job's last event";
    const std::vector<JobStatus> final = finalStatuses(summary);
    EXPECT_EQ(final.size(), devices.size());
    // The size check above does not leave the function when it fails, so the loop has to stay
    // within both lists.
    for (std::size_t i = 0; i < devices.size() && i < final.size(); ++i) {
        const std::string mac = devices[i]->macText();
        // The lookup adds an empty list for a device without rows, so front and back must wait
        // until the empty case has been dealt with.
        const auto& mine = rows[mac];
        if (mine.empty()) {
            ADD_FAILURE() << mac << " has no row";
            continue;
        }
        EXPECT_EQ(mine.front().jobStatus, JobStatus::Wait) << mac;
        // Rows are numbered from 1 in the order of the request: the device at index 0 has number
        // 1.
        EXPECT_EQ(mine.front().detail.number, static_cast<int>(i) + 1) << mac;
        // Covers each row but the last, so Wait followed by Success passes, while Wait, Success,
        // Success fails on the middle one.
        for (std::size_t r = 0; r + 1 < mine.size(); ++r)
            EXPECT_FALSE(isFinalJobStatus(mine[r].jobStatus)) << mac << " moved after its final status";
        EXPECT_EQ(mine.back().jobStatus, final[i]) << mac;
        EXPECT_FALSE(mine.back().detail.pending) << mac;
    }
    return summary;
}

// Adds to checkedEnd that the summary is of the device kind and lists the devices in the order of
// the request. The ASSERT macros need a function returning void, so a wrong kind is recorded with
// EXPECT and an empty summary comes back.
DeviceJobSummary checkedDeviceEnd(const CollectedEvents& seen, JobId job, const Devices& devices) {
    const JobSummary summary = checkedEnd(seen, job, devices);
    const auto* mine = std::get_if<DeviceJobSummary>(&summary);
    EXPECT_NE(mine, nullptr);
    if (mine == nullptr) return {};
    for (std::size_t i = 0; i < devices.size() && i < mine->devices.size(); ++i)
        EXPECT_EQ(mine->devices[i].mac, devices[i]->macText());
    return *mine;
}

// Makes 32 pairs of the same character with colons between them, 95 characters in all. One letter
// is thus enough to tell two made-up certificates apart.
std::string fingerprint(char digit) {
    std::string text;
    for (int i = 0; i < 32; ++i) text += std::string(i == 0 ? "" : ":") + digit + digit;
    return text;
}

// Gives each test its own search manager, session and log folder. Devices enter by a made-up
// discovery answer, jobs start through the session's handle, and results are read from the events
// and from the audit trail on disk.
class DeviceJobTest : public ::testing::Test {
  protected:
    DeviceJobTest() : manager(Settings{}, makeNetwork()) {
        manager.refreshAddressTable();
        // The audit is written below this folder, so a test's trail starts empty and the counts in
        // the tests can start from 0.
        EXPECT_FALSE(manager.eventLog().loadLogFileFolder(data.path()));
    }

    // Static, because the constructor calls it while the members are still being built. The one
    // address row puts the devices of the web tests in the same subnet as this machine.
    static std::unique_ptr<FakeNetworkSystem> makeNetwork() {
        auto fake = std::make_unique<FakeNetworkSystem>();
        fake->addresses = std::vector<AddressRow>{{ip("198.18.0.1"), 1, ip("255.255.255.0")}};
        return fake;
    }

    // Takes the way a real answer would: the bytes are built, accepted and handed to the manager,
    // which makes the record that is then looked up. The answer is used without a check, so the
    // fields must form one that is accepted. A test that needs its own command port has to set it
    // on the manager before this call.
    DevicePtr addDevice(const std::string& mac, const std::string& address) {
        AnswerFields f;
        f.mac = mac;
        f.ip = address;
        const auto bytes = handMadeAnswer(f);
        const auto answer = acceptAnswer(bytes);
        manager.onDiscoveryAnswer(answer->payload, answer->header);
        return manager.findDevice(mac);
    }

    /// The session's web services over `handler`, with the certificate record in memory.
    /// The server shows `certificate` from the first request on (none when empty).
    void serveWeb(ScriptedTransport::Handler handler, const std::string& certificate = {}) {
        // The maker is stored and runs later, on the session's loop, so the handler and the
        // certificate are captured by value: the parameters are gone by then. Whatever a handler
        // itself refers to must still exist while jobs run.
        session.setWebServicesMaker([this, handler, certificate] {
            auto owned = std::make_unique<ScriptedTransport>(handler);
            if (!certificate.empty()) owned->showCertificate(certificate);
            // The raw pointer has to be taken before the transport is moved into the services,
            // which own it from then on. It lets a test change the certificate between two jobs.
            transport = owned.get();
            auto web = std::make_unique<WebServices>(Settings{}, std::move(owned));
            // A fixed tick and no pause make the requests repeatable and keep the tests from
            // waiting.
            web->tick = [] { return 1234u; };
            web->preparingPause = 0ms;
            web->pins = std::make_unique<CertificatePins>();
            pins = web->pins.get();
            return web;
        });
    }

    // Members are destroyed in reverse order: the session goes before the manager it refers to,
    // and the manager before the folder that holds its log.
    TempDir data;
    SearchManager manager;
    Session session{manager};
    // Set on the loop when the first web job makes the services; the test may look before that.
    std::atomic<ScriptedTransport*> transport{nullptr};
    CertificatePins* pins = nullptr;  // read once a job's end has been drained
};

/// A device's web pages that take any login; the import's pages answer as `saveAnswer` says.
ScriptedAnswer webPages(const SeenRequest& seen, const ScriptedAnswer& saveAnswer) {
    // Compared without the query, so a page matches whatever parameters the client adds.
    const std::string path = pathOf(seen);
    if (path == "/webNonce") return {200, kNonce};
    if (path == "/ConfirmConfImp.asp") return {200, "config.ini (Updated)"};
    // Saving answers with a redirect, and the page it leads to gives the verdict. This is where a
    // caller's answer decides whether an import succeeds.
    if (path == "/forms/web_SetMainSaveConfig") return {302, "x", "/ConfirmSaveConf.asp"};
    if (path == "/ConfirmSaveConf.asp") return saveAnswer;
    // Any other path, the login included, gets this text with status 200, so an export has a
    // configuration to store.
    return {200, "[lan]\nip=198.18.0.30\n"};
}

TEST_F(DeviceJobTest, EveryWebKindReportsItsRowsItsSummaryAndItsAuditOnce) {
    // The page of a device that refuses to save. The conflicts expected below are the text
    // assigned to C in its script, wlan.ssid;lan.ip.
    const std::string refusedSave =
        "<script>document.write('<h2>Fix the conflicts and try again.</h2><ol>');"
        "var C='wlan.ssid;lan.ip';var A=C.split(';');</script>";
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // a job opens the file. The same holds for the script below.
    std::ofstream(data.path() / "c.ini") << "[a]\nb=1\n";
    std::ofstream(data.path() / "script.sh") << "echo\n";
    const std::filesystem::path folder = data.path() / "out";
    std::filesystem::create_directory(folder);
    struct Case {
        const char* name;
        JobKind kind;
        WebJobParameters parameters;
        JobStatus status;
        std::string audit;  // the action the audit names; empty: the kind only reads
        std::string conflicts;
        std::string file;  // what the export leaves in `folder` (named by the hardware address of
                           // the answers, which the hand-made ones share)
    };
    const Case cases[] = {
        {"time sync", JobKind::TimeSync, {}, JobStatus::Success, "sync time", "", ""},
        {"configuration export",
         JobKind::ConfigExport,
         {folder},
         JobStatus::Success,
         "",
         "",
         "00-1A-2B-3C-4D-5E-config.ini"},
        {"device information",
         JobKind::DeviceInfoExport,
         {folder},
         JobStatus::Success,
         "",
         "",
         "00-1A-2B-3C-4D-5E-information.gz"},
        {"diagnostics run",
         JobKind::DiagnosticsImport,
         {data.path() / "script.sh"},
         JobStatus::Success,
         "run diagnostics",
         "",
         ""},
        {"import refused",
         JobKind::ConfigImport,
         {data.path() / "c.ini"},
         JobStatus::SaveConfigFailed,
         "import configuration",
         "wlan.ssid;lan.ip",
         ""},
        {"import of no file",
         JobKind::ConfigImport,
         {data.path() / "absent.ini"},
         JobStatus::FileNotFound,
         "import configuration",
         "",
         ""},
    };
    serveWeb([&](const SeenRequest& seen) { return webPages(seen, ScriptedAnswer(200, refusedSave)); });
    const Devices devices{addDevice("00:1A:2B:00:00:30", "198.18.0.30"),
                          addDevice("00:1A:2B:00:00:31", "198.18.0.31")};
    std::size_t auditSoFar = 0;
    // The cases share the session, the two devices and the audit trail, so the order matters only
    // for the running audit count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Subscribed before the job starts, otherwise its first Wait rows could be missed. A new
        // collection for each case keeps the earlier events out.
        CollectedEvents seen(session.handle());
        const JobId job = session.handle().startJob(DeviceJobRequest{c.kind, devices, c.parameters, 2, {}});
        ASSERT_TRUE(seen.waitForEnd(job));
        const DeviceJobSummary summary = checkedDeviceEnd(seen, job, devices);
        EXPECT_EQ(summary.kind, c.kind);
        EXPECT_FALSE(summary.cancelled);
        // Both devices get the same answers, so either both succeed or none does.
        EXPECT_EQ(summary.succeeded, c.status == JobStatus::Success ? devices.size() : 0u);
        for (const DeviceOutcome& outcome : summary.devices) {
            EXPECT_EQ(outcome.status, c.status) << outcome.mac;
            EXPECT_EQ(outcome.conflicts, c.conflicts) << outcome.mac;
            // The reason is compared only where its text is fixed: empty on success, and the
            // message for a file that cannot be opened. For the refused save the conflicts above
            // are what counts.
            if (c.status == JobStatus::Success || c.status == JobStatus::FileNotFound) {
                EXPECT_EQ(outcome.reason, c.status == JobStatus::Success ? "" : "open file failed")
                    << outcome.mac;
            }
        }
        if (!c.file.empty()) {
            EXPECT_TRUE(std::filesystem::exists(folder / c.file));
        }
        // The audit gains one line per device for a kind that changes something, none otherwise.
        const std::vector<AuditLine> lines = auditLines(manager.eventLog());
        // The lines this case added. After a first case with two devices the count is 2, so the
        // next case starts at index 2.
        std::vector<AuditLine> added(lines.begin() + static_cast<std::ptrdiff_t>(auditSoFar), lines.end());
        auditSoFar = lines.size();
        std::vector<AuditLine> expected;
        // The lines are expected in the order of the request. An import whose file is absent is
        // still audited for each device, with that status as its outcome.
        if (!c.audit.empty()) {
            for (const DevicePtr& device : devices)
                expected.push_back({device->macText(), c.audit, std::string(jobStatusText(c.status))});
        }
        EXPECT_EQ(added, expected);
    }
}

TEST_F(DeviceJobTest, ACommandKindRunsOverTheCommandConnections) {
    FakeDevice good({.address = "127.0.0.1"});
    // With an empty list of logins this device turns down the one the job tries.
    FakeDevice refusing({.address = "127.0.0.2", .logins = {}});
    // The port is set before the device is added, and set again further down for the second
    // device.
    manager.deviceCommandPort = good.port();
    const DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1");
    struct Case {
        JobKind kind;
        std::vector<std::uint16_t> commands;  // what the device saw of this job
        std::string audit;
    };
    // The hello and the login come before each command, on an attempt of its own.
    const Case cases[] = {{JobKind::LocateOn, {10, 12}, "locate on"},
                          {JobKind::Reboot, {10, 12, 100}, "reboot"}};
    // The fake device keeps one list of commands over its whole life, so each case skips what the
    // earlier ones left there.
    std::size_t seenSoFar = 0;
    for (const Case& c : cases) {
        // The kind is traced as a number, because a trace needs something printable.
        SCOPED_TRACE(static_cast<int>(c.kind));
        CollectedEvents seen(session.handle());
        const JobId job = session.handle().startJob(DeviceJobRequest{c.kind, {a}, {}, 1, {}});
        ASSERT_TRUE(seen.waitForEnd(job));
        const DeviceJobSummary summary = checkedDeviceEnd(seen, job, {a});
        EXPECT_EQ(summary.devices.at(0).status, JobStatus::Success);
        const std::vector<std::uint16_t> commands = good.commandsSeen();
        const std::vector<std::uint16_t> mine(commands.begin() + static_cast<std::ptrdiff_t>(seenSoFar),
                                              commands.end());
        seenSoFar = commands.size();
        // Only the start of the list is compared, so further commands may follow: for the locate
        // kind just the hello and the login are checked. The min keeps the range valid when the
        // device saw fewer commands than expected; the comparison then fails.
        EXPECT_EQ(
            std::vector<std::uint16_t>(mine.begin(), mine.begin() + std::min(mine.size(), c.commands.size())),
            c.commands);
        EXPECT_EQ(auditLines(manager.eventLog()).back(),
                  (AuditLine{a->macText(), c.audit, std::string(jobStatusText(JobStatus::Success))}));
    }
    // A refused login is the device's final status, and the summary says so.
    manager.deviceCommandPort = refusing.port();
    const DevicePtr b = addDevice("00:00:00:00:00:02", "127.0.0.2");
    CollectedEvents seen(session.handle());
    const JobId job = session.handle().startJob(DeviceJobRequest{JobKind::Reboot, {b}, {}, 1, {}});
    ASSERT_TRUE(seen.waitForEnd(job));
    EXPECT_EQ(checkedDeviceEnd(seen, job, {b}).devices.at(0).status, JobStatus::LoginFailed);
    // One line each for locate, reboot and the refused reboot: a failed login is audited as well.
    EXPECT_EQ(auditLines(manager.eventLog()).size(), 3u);
}

TEST_F(DeviceJobTest, ACancelEndsEveryDeviceNotDoneAsCancelledAndTheAuditSaysSoOnce) {
    // The server holds every request until the test lets go: nothing finishes by itself.
    std::mutex mutex;
    // Used in both directions: the handler signals that a request has arrived, and the test
    // signals that it may be answered.
    std::condition_variable changed;
    bool release = false;
    int held = 0;
    serveWeb([&](const SeenRequest& seen) {
        std::unique_lock lock(mutex);
        ++held;
        changed.notify_all();
        // The time limit keeps a handler from waiting without end if the release does not come.
        changed.wait_for(lock, 20s, [&] { return release; });
        return webPages(seen, ScriptedAnswer(200, "ok"));
    });
    const Devices devices{addDevice("00:1A:2B:00:00:30", "198.18.0.30"),
                          addDevice("00:1A:2B:00:00:31", "198.18.0.31")};
    CollectedEvents seen(session.handle());
    const JobId job = session.handle().startJob(DeviceJobRequest{JobKind::TimeSync, devices, {}, 1, {}});
    {
        std::unique_lock lock(mutex);
        // The cancel must meet a request that is already under way. Without this wait it could
        // arrive before the job had sent anything, and the harder case would go untested.
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return held > 0; }));
    }
    session.handle().cancel(job);
    // The end is awaited while the server still holds its answer, so it has to come from the
    // cancel and not from a finished request.
    ASSERT_TRUE(seen.waitForEnd(job));
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so that a handler between testing the flag and going to sleep
        // cannot miss the notification that follows.
        release = true;
    }
    changed.notify_all();
    const DeviceJobSummary summary = checkedDeviceEnd(seen, job, devices);
    EXPECT_TRUE(summary.cancelled);
    for (const DeviceOutcome& outcome : summary.devices) EXPECT_EQ(outcome.status, JobStatus::Cancelled);
    // Both devices appear, including one that may not have been started when the cancel came. This
    // is the test's only job, so the whole trail can be compared.
    const std::vector<AuditLine> expected{
        {devices[0]->macText(), "sync time", std::string(jobStatusText(JobStatus::Cancelled))},
        {devices[1]->macText(), "sync time", std::string(jobStatusText(JobStatus::Cancelled))}};
    EXPECT_EQ(auditLines(manager.eventLog()), expected);
}

TEST_F(DeviceJobTest, AChangedCertificateIsReportedWithBothFingerprints) {
    serveWeb([](const SeenRequest& seen) { return webPages(seen, ScriptedAnswer(200, "ok")); },
             fingerprint('A'));
    const DevicePtr device = addDevice("00:1A:2B:00:00:30", "198.18.0.30");
    // One collection serves both jobs; they are told apart by their ids.
    CollectedEvents seen(session.handle());
    // The first job records the certificate at first use; the second meets another one.
    const JobId first = session.handle().startJob(DeviceJobRequest{JobKind::TimeSync, {device}, {}, 1, {}});
    ASSERT_TRUE(seen.waitForEnd(first));
    EXPECT_EQ(checkedDeviceEnd(seen, first, {device}).devices.at(0).status, JobStatus::Success);
    // Meeting a certificate for the first time is not a change, so the first job reports none.
    EXPECT_TRUE(seen.all<event::CertificateChanged>().empty());
    // The first job has ended, so the services were made and the pointer is set. The session keeps
    // using the same transport, and the second job therefore sees the new certificate against the
    // recorded one.
    transport.load()->showCertificate(fingerprint('B'));
    const JobId second = session.handle().startJob(DeviceJobRequest{JobKind::TimeSync, {device}, {}, 1, {}});
    ASSERT_TRUE(seen.waitForEnd(second));
    // The job stops at the certificate, and the device's status says so instead of a general
    // failure.
    EXPECT_EQ(checkedDeviceEnd(seen, second, {device}).devices.at(0).status, JobStatus::CertificateChanged);
    const auto changes = seen.all<event::CertificateChanged>();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].job, second);
    EXPECT_EQ(changes[0].mac, device->macText());
    EXPECT_EQ(changes[0].oldFingerprint, fingerprint('A'));
    EXPECT_EQ(changes[0].newFingerprint, fingerprint('B'));
    EXPECT_EQ(changes[0].outcome, event::CertificateOutcome::Refused);
}

// The administrator's trust and forget go through the session: the record changes, the change is
// an event with the fingerprints before and after, and the engine audits it once.
TEST_F(DeviceJobTest, TrustAndForgetChangeTheRecordReportTheFingerprintsAndAuditOnce) {
    serveWeb([](const SeenRequest& seen) { return webPages(seen, ScriptedAnswer(200, "ok")); });
    const std::string mac = "00:1A:2B:00:00:30";
    const std::string ip = "198.18.0.30";
    // A step gives the request, the event expected from it and the audit line. The steps build on
    // one record, so each one's before is the after of the step ahead of it and they cannot be
    // reordered.
    struct Step {
        CertificateAction action;
        char presented;  // 0: none
        bool ok;
        std::string before, after;  // the event's; no event when !ok
        event::CertificateOutcome outcome;
        AuditLine audit;
    };
    const Step steps[] = {
        {CertificateAction::Trust,
         'A',
         true,
         "",
         fingerprint('A'),
         event::CertificateOutcome::Trusted,
         {mac, "trust certificate", "Success"}},
        {CertificateAction::Trust,
         'B',
         true,
         fingerprint('A'),
         fingerprint('B'),
         event::CertificateOutcome::Trusted,
         {mac, "trust certificate", "Success"}},
        {CertificateAction::Forget,
         0,
         true,
         fingerprint('B'),
         "",
         event::CertificateOutcome::Forgotten,
         {mac, "forget certificate", "Success"}},
        // Nothing left to forget: it fails, and nothing changed, so nothing is reported or audited.
        {CertificateAction::Forget, 0, false, "", "", event::CertificateOutcome::Forgotten, {}},
    };
    std::size_t auditSoFar = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.before + " -> " + step.after);
        CollectedEvents seen(session.handle());
        // The character 0 stands for a request without a certificate, as used by the forget steps.
        const std::string presented = step.presented != 0 ? fingerprint(step.presented) : std::string();
        const JobId job = session.handle().startJob(CertificateRequest{step.action, mac, ip, presented});
        ASSERT_TRUE(seen.waitForEnd(job));
        // These jobs end with a summary of their own kind and without devices, so the end is
        // checked here and not by checkedEnd.
        const auto end = seen.all<event::JobFinished>();
        ASSERT_EQ(end.size(), 1u);
        const CertificateSummary summary = std::get<CertificateSummary>(end[0].summary);
        EXPECT_EQ(summary.ok, step.ok);
        // The error text must be present exactly when the step failed.
        EXPECT_EQ(summary.error.empty(), step.ok);
        const auto changes = seen.all<event::CertificateChanged>();
        const std::vector<AuditLine> lines = auditLines(manager.eventLog());
        const std::vector<AuditLine> added(lines.begin() + static_cast<std::ptrdiff_t>(auditSoFar),
                                           lines.end());
        // Moved on before the failing case leaves the loop body, so the count stays right for
        // whatever step comes next.
        auditSoFar = lines.size();
        // A failed step has no event, so the checks on the first change below must be skipped.
        if (!step.ok) {
            EXPECT_TRUE(changes.empty());
            EXPECT_TRUE(added.empty());
            continue;
        }
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].mac, mac);
        EXPECT_EQ(changes[0].oldFingerprint, step.before);
        EXPECT_EQ(changes[0].newFingerprint, step.after);
        EXPECT_EQ(changes[0].outcome, step.outcome);
        EXPECT_EQ(added, std::vector<AuditLine>{step.audit});
    }
    // The pointer is set when the services are made, so it also shows that the certificate
    // requests went through them. After the last successful forget the record has to be empty.
    ASSERT_NE(pins, nullptr);
    EXPECT_TRUE(pins->pins().empty());
}

// Here serveWeb is not called, so the session has no maker. The job must still end, with a status
// and a reason for the device, and not leave its caller waiting.
TEST_F(DeviceJobTest, AWebKindWithoutWebServicesFailsEveryDeviceAndSaysWhy) {
    const DevicePtr device = addDevice("00:1A:2B:00:00:30", "198.18.0.30");
    CollectedEvents seen(session.handle());
    const JobId job = session.handle().startJob(DeviceJobRequest{JobKind::TimeSync, {device}, {}, 1, {}});
    ASSERT_TRUE(seen.waitForEnd(job));
    const DeviceJobSummary summary = std::get<DeviceJobSummary>(seen.all<event::JobFinished>().at(0).summary);
    ASSERT_EQ(summary.devices.size(), 1u);
    EXPECT_EQ(summary.devices[0].status, JobStatus::Failed);
    EXPECT_FALSE(summary.devices[0].reason.empty());
}

// The diagnostics requests, device after device: each one's state or step, its row, and the
// audit line of a deletion or a cancel, with the device's reason when it failed.
TEST_F(DeviceJobTest, DiagnosticsRequestsReportEachDeviceAndAuditWhatTheyChange) {
    // The fields are split by bars: the first is the state and the second the number of results,
    // so RUNNING|3|1 is a running script with 3 results and IDLE|2|5 an idle one with 2.
    std::string state = "RUNNING|3|1";
    std::vector<std::string> deleted;
    // The handler runs on the session's side while the test changes the state and reads the
    // deletions, so both are touched under this mutex.
    std::mutex mutex;
    serveWeb([&](const SeenRequest& seen) {
        const std::string path = pathOf(seen);
        std::lock_guard lock(mutex);
        if (path == "/iw_protocol/diag/runscript_status_get") return ScriptedAnswer(200, state);
        // The deletion is noted and then answered like any other page. The full path is kept, and
        // the test counts the requests.
        if (path == "/iw_protocol/diag/runscript_result_delete") deleted.push_back(seen.request.path);
        return webPages(seen, ScriptedAnswer(200, "ok"));
    });
    const Devices devices{addDevice("00:1A:2B:00:00:30", "198.18.0.30")};
    struct Case {
        const char* name;
        DiagnosticsAction action;
        std::string state;  // what the device answers to a status query
        JobStatus status;
        bool ok;
        int results;
        std::vector<AuditLine> audit;
        std::size_t deletions;
    };
    const std::string mac = devices[0]->macText();
    // The reason names the state the device gave, and the same text is expected in the summary
    // and, after the status, in the audit line.
    const std::string noScript = std::string(kNoDiagnosticRunning) + " (the device reports IDLE)";
    // Deleting takes one request for each result: the device reports 2, so 2 deletions are
    // expected. The status queries change nothing and leave no audit line. A cancel that worked
    // has the status Cancelled and still counts as ok, and its audit line says Success.
    const Case cases[] = {
        {"status of a running script",
         DiagnosticsAction::Status,
         "RUNNING|3|1",
         JobStatus::Running,
         true,
         3,
         {},
         0},
        {"status of an idle one", DiagnosticsAction::Status, "IDLE|2|5", JobStatus::Idle, true, 2, {}, 0},
        {"results deleted",
         DiagnosticsAction::DeleteResults,
         "IDLE|2|5",
         JobStatus::Success,
         true,
         2,
         {{mac, "delete diagnostics results", "Success"}},
         2},
        {"a cancel with nothing running",
         DiagnosticsAction::Cancel,
         "IDLE|0",
         JobStatus::Failed,
         false,
         0,
         {{mac, "cancel diagnostics", "Failed: " + noScript}},
         0},
        {"a cancel of a running script",
         DiagnosticsAction::Cancel,
         "RUNNING|0",
         JobStatus::Cancelled,
         true,
         0,
         {{mac, "cancel diagnostics", "Success"}},
         0},
    };
    std::size_t auditSoFar = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The answer is switched before the job starts, and the deletions of the case before
            // are cleared so that the count is this case's own.
            std::lock_guard lock(mutex);
            state = c.state;
            deleted.clear();
        }
        CollectedEvents seen(session.handle());
        const JobId job = session.handle().startJob(DiagnosticsRequest{c.action, devices});
        ASSERT_TRUE(seen.waitForEnd(job));
        const auto ends = seen.all<event::JobFinished>();
        ASSERT_EQ(ends.size(), 1u);
        const DiagnosticsSummary summary = std::get<DiagnosticsSummary>(ends[0].summary);
        ASSERT_EQ(summary.devices.size(), 1u);
        const DiagnosticsOutcome& o = summary.devices[0];
        EXPECT_EQ(o.mac, mac);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(o.results, c.results);
        EXPECT_EQ(o.reason, c.ok ? "" : noScript);
        const auto rows = seen.all<event::JobRowChanged>();
        // One device gives exactly two rows, the first Wait and the result. A status query may end
        // on Running, so that status is the last row here and not a step on the way.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].jobStatus, JobStatus::Wait);
        EXPECT_EQ(rows[1].jobStatus, c.status);
        EXPECT_TRUE(std::holds_alternative<event::JobFinished>(seen.events.back()));
        const std::vector<AuditLine> lines = auditLines(manager.eventLog());
        EXPECT_EQ(
            std::vector<AuditLine>(lines.begin() + static_cast<std::ptrdiff_t>(auditSoFar), lines.end()),
            c.audit);
        auditSoFar = lines.size();
        // Held to the end of the loop body, and released before the next case takes the mutex
        // again.
        std::lock_guard lock(mutex);
        EXPECT_EQ(deleted.size(), c.deletions);
    }
}

// One rule set for every face: the assignment's outcome per device (the record moved only where
// the device confirmed a static change), its refusals as the device named them, its audit once.
TEST_F(DeviceJobTest, AnIpAssignmentReportsEachDevicesOutcomeAndItsRefusals) {
    FakeDevice good({});
    // This device turns down the one key for the subnet mask, which must be enough to make its
    // whole assignment fail.
    FakeDevice refusing({.refuseKey = "netDev1|ipv4Mask"});
    FakeDevice toDhcp({});
    // The three devices share one address and differ only in their port. A record takes the port
    // that is set when the device is added, so it must be set first each time.
    const auto add = [this](const std::string& mac, std::uint16_t port) {
        manager.deviceCommandPort = port;
        return addDevice(mac, "127.0.0.1");
    };
    const DevicePtr a = add("00:00:00:00:00:01", good.port());
    const DevicePtr b = add("00:00:00:00:00:02", refusing.port());
    const DevicePtr c = add("00:00:00:00:00:03", toDhcp.port());
    const AddressSettings s{"198.18.0.40", "255.255.255.0", "", "", "", false};
    CollectedEvents seen(session.handle());
    // The first two ask for a static address. The third switches DHCP on and names no address,
    // since the device will get one that the job cannot know.
    const JobId job = session.handle().startJob(IpAssignRequest{{{a, firstInterfaceTriples(s), "198.18.0.40"},
                                                                 {b, firstInterfaceTriples(s), "198.18.0.41"},
                                                                 {c, {{"netDev1", "dhcp", "ENABLE"}}, ""}}});
    ASSERT_TRUE(seen.waitForEnd(job));
    // Rows and end follow the common rules here too, because finalStatuses knows this kind of
    // summary.
    const JobSummary ended = checkedEnd(seen, job, {a, b, c});
    const IpAssignSummary summary = std::get<IpAssignSummary>(ended);
    ASSERT_EQ(summary.devices.size(), 3u);
    // What the summary says and what the record holds are listed apart, since they differ for
    // DHCP: the summary gives the word DHCP while the record keeps the old address.
    struct Expected {
        JobStatus status;
        bool ok;
        std::string newAddress;
        std::vector<std::pair<std::string, std::string>> refused;
        std::string recordAddress;
    };
    const Expected expected[] = {
        {JobStatus::Success, true, "198.18.0.40", {}, "198.18.0.40"},
        {JobStatus::Failed, false, "127.0.0.1", {{"netDev1|ipv4Mask", "refused"}}, "127.0.0.1"},
        {JobStatus::Success, true, "DHCP", {}, "127.0.0.1"},  // a DHCP address is the next search's
    };
    // In the order of the request, so one index serves the summary, the expectations and the audit
    // lines.
    const DevicePtr devices[] = {a, b, c};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const IpAssignOutcome& o = summary.devices[i];
        EXPECT_EQ(o.mac, devices[i]->macText());
        EXPECT_EQ(o.status, expected[i].status);
        EXPECT_EQ(o.ok, expected[i].ok);
        EXPECT_EQ(o.oldAddress, "127.0.0.1");
        EXPECT_EQ(o.newAddress, expected[i].newAddress);
        EXPECT_EQ(o.refused, expected[i].refused);
        // Read from the device's record after the job. The refused device must keep its old
        // address, or later commands would go to one it does not have.
        EXPECT_EQ(devices[i]->currentIp(), expected[i].recordAddress);
    }
    const std::vector<AuditLine> lines = auditLines(manager.eventLog());
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The outcome is the bare status text, so the refused key is found in the summary and not
        // in the audit line.
        EXPECT_EQ(lines[i], (AuditLine{devices[i]->macText(), "assign IP",
                                       std::string(jobStatusText(expected[i].status))}));
    }
}

}  // namespace
}  // namespace nimbrel::test
