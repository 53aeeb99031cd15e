// The session's jobs in simulated time: the engine's timers wait for the test's clock, so the
// sweep's time limit and the search's cycles pass at once and exactly.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "engine/device/ConnectionLoop.h"
#include "engine/discovery/DiscoveryController.h"
#include "engine/session/Session.h"
#include "engine/session/SessionHandle.h"
#include "platform/UniqueFd.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/CollectedEvents.h"
#include "support/FakeNetworkSystem.h"
#include "support/SimulatedClock.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using Reason = DefaultLoginSweep::CloseReason;

using Collected = test::CollectedEvents;

template <class T>
bool has(const std::vector<SessionEvent>& events) {
    for (const SessionEvent& event : events) {
        if (std::holds_alternative<T>(event)) return true;
    }
    return false;
}

/// Starts nothing: the devices stay where the test leaves them.
class IdleWorkers final : public SweepWorkers {
  public:
    void startDevice(ZrnDevice&) override {}
    void startSameAddress(Devices) override {}
    void stopSameAddress() override {}
};

void addDevice(SearchManager& manager, const std::string& mac, const std::string& ip,
               const std::string& firmware = test::AnswerFields{}.firmware) {
    test::AnswerFields f;
    f.mac = mac;
    f.ip = ip;
    f.firmware = firmware;
    const auto bytes = test::handMadeAnswer(f);
    const auto answer = acceptAnswer(bytes);
    ASSERT_TRUE(answer);
    manager.onDiscoveryAnswer(answer->payload, answer->header);
}

// No device answers: the sweep closes by its time limit, on the tick after the connection
// time-out's last one, with the progress stepping once a second until then.
TEST(SweepJobTest, TheTimeLimitClosesTheSweepOnTheTickAfterTheConnectionTimeOut) {
    struct Case {
        int connectTimeout;
        std::vector<int> percents;  // after each tick that leaves the sweep running
    };
    const Case cases[] = {{0, {}}, {1, {100}}, {3, {33, 66, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectTimeout);
        test::SimulatedClock clock;
        Settings settings;
        settings.connectTimeout = c.connectTimeout;
        Session session(settings, std::make_unique<test::FakeNetworkSystem>(), clock);
        SearchManager& manager = session.manager();
        addDevice(manager, "00:1A:2B:00:00:01", "198.18.0.11");
        addDevice(manager, "00:1A:2B:00:00:02", "198.18.0.12");
        Collected seen(session.handle());
        const JobId job = session.handle().startSweep(SearchMode::Broadcast, std::make_unique<IdleWorkers>());
        ASSERT_TRUE(seen.waitFor([](const auto& events) { return has<event::JobProgress>(events); }));
        const auto rows = seen.all<event::JobRowChanged>();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].job, job);
        EXPECT_EQ(rows[0].mac, "00:1A:2B:00:00:01");
        EXPECT_EQ(rows[1].detail.number, 2);
        EXPECT_EQ(rows[1].status, RowStatus::LoginInit);

        for (std::size_t tick = 0; tick < c.percents.size(); ++tick) {
            clock.advance(999ms);
            seen.take();
            EXPECT_EQ(seen.all<event::JobProgress>().back().ticks, static_cast<int>(tick));
            clock.advance(1ms);
            seen.take();
            const event::JobProgress progress = seen.all<event::JobProgress>().back();
            EXPECT_EQ(progress.ticks, static_cast<int>(tick) + 1);
            EXPECT_EQ(progress.percent, c.percents[tick]);
            EXPECT_TRUE(progress.stopEnabled);
            EXPECT_TRUE(seen.all<event::JobFinished>().empty());
        }
        clock.advance(1s);
        seen.take();
        const auto finished = seen.all<event::JobFinished>();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].job, job);
        const SweepSummary summary = std::get<SweepSummary>(finished[0].summary);
        EXPECT_EQ(summary.reason, Reason::TimeUp);
        EXPECT_EQ(summary.pending, 2u);
        EXPECT_EQ(summary.loggedIn + summary.failed, 0u);
        EXPECT_TRUE(std::holds_alternative<event::JobFinished>(seen.events.back()));  // the job's last event
    }
}

// The devices' reports move the sweep between ticks: with the clock standing still it closes
// once the last device has logged in, having counted no tick.
TEST(SweepJobTest, FollowsTheDevicesReportsWithoutItsTick) {
    test::SimulatedClock clock;
    Session session(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock);
    SearchManager& manager = session.manager();
    addDevice(manager, "00:1A:2B:00:00:01", "198.18.0.11");
    addDevice(manager, "00:1A:2B:00:00:02", "198.18.0.12");
    Collected seen(session.handle());
    const JobId job = session.handle().startSweep(SearchMode::Broadcast, std::make_unique<IdleWorkers>());
    ASSERT_TRUE(seen.waitFor([](const auto& events) { return has<event::JobProgress>(events); }));
    for (const DevicePtr& device : manager.devices()) {
        device->loginState = LoginState::LoggedIn;
        device->changes().notify(device.get());
    }
    ASSERT_TRUE(seen.waitFor([](const auto& events) { return has<event::JobFinished>(events); }));
    const auto finished = seen.all<event::JobFinished>();
    EXPECT_EQ(finished[0].job, job);
    EXPECT_EQ(std::get<SweepSummary>(finished[0].summary).reason, Reason::AllDone);
    EXPECT_EQ(std::get<SweepSummary>(finished[0].summary).loggedIn, 2u);
    EXPECT_EQ(seen.all<event::JobProgress>().back().ticks, 0);
    const auto rows = seen.all<event::JobRowChanged>();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows.back().status, RowStatus::LoginSuccess);

    // A query answers with copies, in registry order.
    const std::vector<DeviceIdentity> snapshots = session.handle().devices(SearchMode::Broadcast).get();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].macText, "00:1A:2B:00:00:01");
    EXPECT_EQ(snapshots[1].ipAddress, "198.18.0.12");
}

std::uint16_t freeUdpPort() {
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        return 0;
    }
    return ntohs(at.sin_port);
}

class QuietPrompter final : public Prompter {
  public:
    void warning(std::string_view, std::string_view) override {}
    void information(std::string_view, std::string_view) override {}
    bool question(std::string_view, std::string_view) override { return false; }
};

// A search to a loopback address that nobody answers: a request a simulated second apart, the
// progress stepping with each, and the end on the tick after the last request.
TEST(SearchJobTest, RequestsAndProgressStepASecondApartUntilTheTickAfterTheLastRequest) {
    test::SimulatedClock clock;
    Settings settings;
    settings.retryCount = 3;
    settings.retryInterval = 1000;
    auto network = std::make_unique<test::FakeNetworkSystem>();
    network->adapterList =
        std::vector<AdapterInfo>{{"lo", 1, {}, {{test::ip("127.0.0.1"), test::ip("255.0.0.0")}}}};
    network->addresses = std::vector<AddressRow>{{test::ip("127.0.0.1"), 1, test::ip("255.0.0.0")}};
    Session session(settings, std::move(network), clock);
    SearchManager& manager = session.manager();
    QuietPrompter prompter;
    DiscoveryController discovery(manager, prompter, settings);
    const std::uint16_t port = freeUdpPort();
    ASSERT_NE(port, 0);
    discovery.setLocalPort(port);
    ASSERT_TRUE(discovery.startSearch(SearchMode::SingleAddress, "127.0.0.1"));
    Collected seen(session.handle());
    const JobId job = session.handle().startSearch(SearchMode::SingleAddress);
    ASSERT_TRUE(seen.waitFor([](const auto& events) { return has<event::SearchProgress>(events); }));
    clock.settle();  // the first request goes out as the endpoints start
    const auto first = seen.all<event::SearchProgress>();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].job, job);
    EXPECT_TRUE(first[0].first);
    EXPECT_EQ(first[0].requests, 4);
    EXPECT_EQ(first[0].retryCount, 3);
    EXPECT_EQ(first[0].retryIntervalMs, 1000);
    EXPECT_EQ(first[0].position, 10);

    struct Step {
        int request;
        int position;
    };
    const Step steps[] = {{2, 40}, {3, 70}, {4, 100}};
    for (const Step& step : steps) {
        clock.advance(999ms);
        seen.take();
        EXPECT_EQ(seen.all<event::SearchProgress>().size(), static_cast<std::size_t>(step.request - 1));
        clock.advance(1ms);
        seen.take();
        const event::SearchProgress progress = seen.all<event::SearchProgress>().back();
        EXPECT_EQ(progress.request, step.request);
        EXPECT_EQ(progress.position, step.position);
        EXPECT_FALSE(has<event::SearchEnded>(seen.events));
    }
    clock.advance(1s);
    seen.take();
    const auto ended = seen.all<event::SearchEnded>();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].job, job);
    EXPECT_EQ(ended[0].status, SearchEndStatus::Finished);
    EXPECT_EQ(ended[0].found, 0u);
    EXPECT_EQ(manager.cyclesSent(), 4);
    EXPECT_TRUE(discovery.haltUdpServers());
}

// Each device the registry gains is reported once, at the step after its answer, and answers
// refused by a full registry once more of them came.
TEST(SearchJobTest, ReportsEachNewDeviceOnceAndTheAnswersAFullListRefused) {
    test::SimulatedClock clock;
    Settings settings;
    settings.maxDevices = 2;
    Session session(settings, std::make_unique<test::FakeNetworkSystem>(), clock);
    SearchManager& manager = session.manager();
    Collected seen(session.handle());
    const JobId job = session.handle().startSearch(SearchMode::Broadcast);
    ASSERT_TRUE(seen.waitFor([](const auto& events) { return has<event::SearchProgress>(events); }));
    addDevice(manager, "00:1A:2B:00:00:01", "198.18.0.11");
    clock.advance(1s);
    addDevice(manager, "00:1A:2B:00:00:01", "198.18.0.11");  // again: no news
    addDevice(manager, "00:1A:2B:00:00:02", "198.18.0.12");
    addDevice(manager, "00:1A:2B:00:00:03", "198.18.0.13");  // refused
    clock.advance(1s);
    seen.take();
    const auto found = seen.all<event::DeviceFound>();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].job, job);
    EXPECT_EQ(found[0].snapshot.macText, "00:1A:2B:00:00:01");
    EXPECT_EQ(found[1].snapshot.ipAddress, "198.18.0.12");
    const auto full = seen.all<event::ListFull>();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].listed, 2u);
    EXPECT_EQ(full[0].refused, 1u);
    // The first device is reported with the first step, after only the start's report.
    const auto firstFound = std::find_if(seen.events.begin(), seen.events.end(), [](const SessionEvent& e) {
        return std::holds_alternative<event::DeviceFound>(e);
    });
    EXPECT_EQ(
        std::count_if(seen.events.begin(), firstFound,
                      [](const SessionEvent& e) { return std::holds_alternative<event::SearchProgress>(e); }),
        1);
    session.handle().cancel(job);
}

// A cancelled search ends at once, as cancelled, and reports nothing after.
TEST(SearchJobTest, ACancelEndsTheSearchAtOnce) {
    test::SimulatedClock clock;
    Session session(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock);
    Collected seen(session.handle());
    const JobId job = session.handle().startSearch(SearchMode::Broadcast);
    ASSERT_TRUE(seen.waitFor([](const auto& events) { return has<event::SearchProgress>(events); }));
    session.handle().cancel(job);
    ASSERT_TRUE(seen.waitFor([](const auto& events) { return has<event::SearchEnded>(events); }));
    clock.advance(1h);
    seen.take();
    EXPECT_EQ(seen.all<event::SearchProgress>().size(), 1u);
    EXPECT_EQ(seen.all<event::SearchEnded>()[0].status, SearchEndStatus::Cancelled);
}

/// Every look asked for so far has run: one asked for from this thread is posted already, one a
/// task of the loop asked for is posted before the second round returns.
void settleLooks(SearchManager& manager) {
    manager.connectionLoop().runAndWait([] {});
    manager.connectionLoop().runAndWait([] {});
}

// A record's changes within one turn of the loop come out as one DeviceChanged carrying the
// values after all of them; notices that change nothing bring none.
TEST(DeviceWatchTest, ATurnsChangesToARecordComeOutOnceWithTheirLastValues) {
    test::SimulatedClock clock;
    Session session(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock);
    SearchManager& manager = session.manager();
    Collected seen(session.handle());
    session.handle().followDevices();
    settleLooks(manager);
    addDevice(manager, "00:1A:2B:00:00:01", "198.18.0.11");
    settleLooks(manager);
    seen.take();
    auto changed = seen.all<event::DeviceChanged>();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].registry, SearchMode::Broadcast);
    EXPECT_EQ(changed[0].mac, "00:1A:2B:00:00:01");
    EXPECT_EQ(changed[0].snapshot.identity.ipAddress, "198.18.0.11");
    EXPECT_EQ(changed[0].snapshot.identity.firmwareVersion, "1.4.2");
    EXPECT_EQ(changed[0].snapshot.login, LoginState::NotYet);

    const DevicePtr device = manager.findDevice("00:1A:2B:00:00:01");
    manager.connectionLoop().runAndWait([&device] {
        device->loginState = LoginState::Failed;
        device->changes().notify(device.get());
        device->locked = false;
        device->loginState = LoginState::LoggedIn;
        device->changes().notify(device.get());
        device->connState = ConnState::Connected;
        device->changes().notify(device.get());
    });
    settleLooks(manager);
    device->changes().notify(device.get());  // nothing new
    device->changes().notify();
    settleLooks(manager);
    seen.take();
    changed = seen.all<event::DeviceChanged>();
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_FALSE(changed[1].snapshot.locked);
    EXPECT_EQ(changed[1].snapshot.login, LoginState::LoggedIn);
    EXPECT_EQ(changed[1].snapshot.connection, ConnState::Connected);

    // The information and the identity are values of the snapshot too: a confirmed address and
    // a new answer that says another firmware each bring one.
    device->takeConfirmedAddress("198.18.0.21");
    settleLooks(manager);
    addDevice(manager, "00:1A:2B:00:00:01", "198.18.0.21");  // the same again: no news
    addDevice(manager, "00:1A:2B:00:00:01", "198.18.0.21", "1.5.0");
    settleLooks(manager);
    seen.take();
    changed = seen.all<event::DeviceChanged>();
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_EQ(changed[2].snapshot.identity.ipAddress, "198.18.0.21");
    EXPECT_EQ(changed[2].snapshot.info.at(std::string(column::kIpAddress)), "198.18.0.21");
    EXPECT_EQ(changed[3].snapshot.identity.firmwareVersion, "1.5.0");
    EXPECT_TRUE(seen.all<event::DeviceGone>().empty());
}

// What leaves a registry goes as DeviceGone with its reason; a targeted record that joins the
// broadcast list is reported there as it enters.
TEST(DeviceWatchTest, RecordsLeavingARegistryAreGoneWithTheirReason) {
    test::SimulatedClock clock;
    Session session(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock);
    SearchManager& manager = session.manager();
    addDevice(manager, "00:1A:2B:00:00:01", "198.18.0.11");  // listed before the follow
    Collected seen(session.handle());
    session.handle().followDevices();
    settleLooks(manager);
    manager.setSearchMode(SearchMode::SingleAddress);
    addDevice(manager, "00:1A:2B:00:00:01", "198.18.0.11");
    addDevice(manager, "00:1A:2B:00:00:02", "198.18.0.12");
    addDevice(manager, "00:1A:2B:00:00:03", "198.18.0.13");
    settleLooks(manager);
    seen.take();
    const auto listed = seen.all<event::DeviceChanged>();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].registry, SearchMode::Broadcast);
    EXPECT_EQ(listed[1].registry, SearchMode::SingleAddress);
    seen.events.clear();

    manager.dropTargetedAlreadyListed();
    manager.mergeTargeted();
    settleLooks(manager);
    manager.setSearchMode(SearchMode::Broadcast);
    manager.clearBroadcastRegistry();
    settleLooks(manager);
    seen.take();
    struct Gone {
        SearchMode registry;
        std::string mac;
        DeviceGoneReason reason;
    };
    const Gone expected[] = {
        {SearchMode::SingleAddress, "00:1A:2B:00:00:01", DeviceGoneReason::AlreadyListed},
        {SearchMode::SingleAddress, "00:1A:2B:00:00:02", DeviceGoneReason::MovedToList},
        {SearchMode::SingleAddress, "00:1A:2B:00:00:03", DeviceGoneReason::MovedToList},
        {SearchMode::Broadcast, "00:1A:2B:00:00:01", DeviceGoneReason::Cleared},
        {SearchMode::Broadcast, "00:1A:2B:00:00:02", DeviceGoneReason::Cleared},
        {SearchMode::Broadcast, "00:1A:2B:00:00:03", DeviceGoneReason::Cleared},
    };
    const auto gone = seen.all<event::DeviceGone>();
    ASSERT_EQ(gone.size(), std::size(expected));
    for (std::size_t i = 0; i < gone.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gone[i].registry, expected[i].registry);
        EXPECT_EQ(gone[i].mac, expected[i].mac);
        EXPECT_EQ(gone[i].reason, expected[i].reason);
    }
    // The moved records entered the broadcast list, with what they were.
    const auto moved = seen.all<event::DeviceChanged>();
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].registry, SearchMode::Broadcast);
    EXPECT_EQ(moved[0].mac, "00:1A:2B:00:00:02");
    EXPECT_EQ(moved[1].snapshot.identity.ipAddress, "198.18.0.13");
    EXPECT_TRUE(manager.takeRegistryChanges().empty());
}

// A job outside the session is followed by its statuses: each move once, none after the end.
TEST(StatusFollowTest, StatusesThatMoveAreSentUntilTheFollowEnds) {
    test::SimulatedClock clock;
    Session session(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock);
    SearchManager& manager = session.manager();
    Collected seen(session.handle());
    std::atomic<JobStatus> status{JobStatus::Wait};
    const JobId job = session.handle().followStatuses([&status] { return std::vector{status.load()}; });
    settleLooks(manager);
    status = JobStatus::Running;
    manager.deviceChanges().notify();
    settleLooks(manager);
    manager.deviceChanges().notify();  // no move
    settleLooks(manager);
    session.handle().cancelAndWait(job);
    status = JobStatus::Success;
    manager.deviceChanges().notify();
    settleLooks(manager);
    seen.take();
    const auto sent = seen.all<event::JobStatuses>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].job, job);
    EXPECT_EQ(sent[0].statuses, std::vector{JobStatus::Wait});
    EXPECT_EQ(sent[1].statuses, std::vector{JobStatus::Running});
}

// A wait looks once a simulated second: done at a tick ends it there, a tick limit reached ends
// it as timed out, and a cancel ends it at once without a further look.
TEST(WaitJobTest, LooksOnceASecondUntilDoneOrItsTickLimit) {
    struct Case {
        int doneAtLook;  // 0: never
        int tickLimit;
        WaitEnd end;
        int progressEvents;
    };
    const Case cases[] = {{1, 5, WaitEnd::Done, 0}, {3, 5, WaitEnd::Done, 2}, {0, 3, WaitEnd::TimedOut, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doneAtLook);
        test::SimulatedClock clock;
        Session session(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock);
        Collected seen(session.handle());
        std::atomic<int> looks{0};
        const JobId job =
            session.handle().startWait([&looks, &c] { return ++looks == c.doneAtLook; }, c.tickLimit);
        settleLooks(session.manager());
        clock.advance(999ms);
        EXPECT_EQ(looks, 0);
        for (int second = 0; second < 10; ++second) clock.advance(1s);
        seen.take();
        const auto finished = seen.all<event::JobFinished>();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].job, job);
        EXPECT_EQ(std::get<WaitSummary>(finished[0].summary).end, c.end);
        const auto progress = seen.all<event::JobProgress>();
        ASSERT_EQ(progress.size(), static_cast<std::size_t>(c.progressEvents));
        if (!progress.empty()) {
            EXPECT_EQ(progress.back().barPosition, 10 * c.progressEvents);
        }
        EXPECT_EQ(looks, c.doneAtLook != 0 ? c.doneAtLook : c.tickLimit);
    }

    test::SimulatedClock clock;
    Session session(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock);
    Collected seen(session.handle());
    std::atomic<int> looks{0};
    const JobId job = session.handle().startWait([&looks] { return ++looks > 100; }, 10);
    settleLooks(session.manager());
    clock.advance(1s);
    session.handle().cancelAndWait(job);
    clock.advance(1h);
    seen.take();
    EXPECT_EQ(looks, 1);
    ASSERT_EQ(seen.all<event::JobFinished>().size(), 1u);
    EXPECT_EQ(std::get<WaitSummary>(seen.all<event::JobFinished>()[0].summary).end, WaitEnd::Cancelled);
}

}  // namespace
}  // namespace nimbrel
