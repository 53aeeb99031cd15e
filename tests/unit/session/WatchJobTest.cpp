// The continuous watch in simulated time, over a scripted source of searches: what each search
// found against the one before comes out as device events, then the search's end.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/ConnectionLoop.h"
#include "engine/session/Session.h"
#include "engine/session/SessionHandle.h"
#include "support/FakeNetworkSystem.h"
#include "support/ScriptedWatchSource.h"
#include "support/SimulatedClock.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using Found = WatchSource::Found;
using test::Script;
using test::ScriptedSource;

DeviceIdentity device(const std::string& mac, const std::string& ip) {
    DeviceIdentity d;
    d.macText = mac;
    d.ipAddress = ip;
    d.subnetMask = "255.255.255.0";
    d.modelName = "ZR-5000";
    d.firmwareVersion = "1.0";
    d.interfaceName = "br0";
    return d;
}

Found found(std::vector<DeviceIdentity> devices) {
    Found f;
    f.devices = std::move(devices);
    return f;
}

/// A session over a manager on a simulated clock, with a watch on a scripted source.
class WatchJobTest : public ::testing::Test {
  protected:
    WatchJobTest()
        : manager_(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock_),
          session_(manager_),
          script_(std::make_shared<Script>()) {}

    JobId start(WatchOptions options) {
        const JobId job = session_.handle().startWatch(
            options, std::make_unique<ScriptedSource>(manager_.connectionLoop().loop(), script_));
        clock_.settle();  // the job is made and its first search begun
        return job;
    }
    /// Moves time on and takes what was reported meanwhile.
    std::vector<SessionEvent> after(Clock::Duration span) {
        clock_.advance(span);
        return session_.handle().drainEvents();
    }

    test::SimulatedClock clock_;
    SearchManager manager_;
    Session session_;
    std::shared_ptr<Script> script_;
};

template <class T>
std::vector<T> only(const std::vector<SessionEvent>& events) {
    std::vector<T> found;
    for (const SessionEvent& e : events) {
        if (const T* t = std::get_if<T>(&e)) found.push_back(*t);
    }
    return found;
}

/// The device events of a search in order, as short words; the progress left out.
std::vector<std::string> described(const std::vector<SessionEvent>& events) {
    std::vector<std::string> out;
    for (const SessionEvent& any : events) {
        if (const auto* e = std::get_if<event::DeviceAppeared>(&any)) {
            out.push_back(std::string(e->returned ? "back " : "appear ") + e->snapshot.macText + " " +
                          e->snapshot.ipAddress);
        } else if (const auto* e = std::get_if<event::DeviceVanished>(&any)) {
            out.push_back("vanish " + e->mac + " " + e->last.address + " after " +
                          std::to_string(e->missedSearches));
        } else if (const auto* e = std::get_if<event::DeviceFieldChanged>(&any)) {
            out.push_back("change " + e->mac + " " + fleetFieldName(e->field) + " " + e->before + ">" +
                          e->after);
        } else if (const auto* e = std::get_if<event::DuplicateIdentity>(&any)) {
            std::string text = "duplicate " + e->mac;
            for (const std::string& address : e->addresses) text += " " + address;
            out.push_back(text);
        } else if (const auto* e = std::get_if<event::DeviceExpired>(&any)) {
            out.push_back(std::string(e->reason == ExpiryReason::MadeRoom ? "made room " : "expire ") +
                          e->mac + " unseen " + std::to_string(e->unseenSeconds) + "s");
        } else if (const auto* e = std::get_if<event::WatchTableFull>(&any)) {
            out.push_back("table full, left out " + std::to_string(e->leftOut));
        } else if (const auto* e = std::get_if<event::ListFull>(&any)) {
            out.push_back("list full, refused " + std::to_string(e->refused));
        } else if (const auto* e = std::get_if<event::WatchRound>(&any)) {
            out.push_back("round " + std::to_string(e->round));
        } else if (const auto* e = std::get_if<event::WatchEnded>(&any)) {
            out.push_back("ended after " + std::to_string(e->rounds));
        }
    }
    return out;
}

using Words = std::vector<std::string>;

// Searches begin an interval apart from start to start, each round's events end with its
// WatchRound (with the search's own time), and the watch ends after the rounds asked for.
TEST_F(WatchJobTest, SearchesAnIntervalApartAndEndsAfterTheRoundsAskedFor) {
    script_->add(found({device("A", "10.0.0.1")}));
    WatchOptions options;
    options.interval = 10s;
    options.rounds = 3;
    const JobId job = start(options);
    const Clock::TimePoint t0 = clock_.now();

    std::vector<SessionEvent> first = after(2999ms);
    EXPECT_EQ(described(first), Words{});
    ASSERT_EQ(only<event::SearchProgress>(first).size(), 1u);  // the search's steps, under the watch's id
    EXPECT_EQ(only<event::SearchProgress>(first)[0].job, job);
    first = after(1ms);
    EXPECT_EQ(described(first), (Words{"appear A 10.0.0.1", "round 1"}));
    const auto round = only<event::WatchRound>(first).at(0);
    EXPECT_EQ(round.job, job);
    EXPECT_EQ(round.found, 1u);
    EXPECT_EQ(round.durationMs, 3000);
    EXPECT_EQ(round.watched, 1u);
    EXPECT_EQ(round.failure, DiscoveryFailure::None);
    ASSERT_EQ(round.seen.size(), 1u);  // what the search found, for a store to mark as seen
    EXPECT_EQ(round.seen[0].ipAddress, "10.0.0.1");

    // The second search takes longer than the interval: the third follows at once.
    {
        MutexLock lock(script_->mutex);
        script_->searchTakes = 15s;
    }
    EXPECT_EQ(described(after(7s)), Words{});  // the second begins at 10 s
    EXPECT_EQ(described(after(15s)), Words{"round 2"});
    const std::vector<SessionEvent> last = after(15s);
    EXPECT_EQ(described(last), (Words{"round 3", "ended after 3"}));
    EXPECT_EQ(only<event::WatchRound>(last).at(0).durationMs, 15000);
    EXPECT_EQ(only<event::WatchEnded>(last).at(0).reason, WatchEndReason::RoundsDone);
    EXPECT_EQ(described(after(1h)), Words{});
    EXPECT_EQ(script_->begins(), (std::vector<Clock::TimePoint>{t0, t0 + 10s, t0 + 25s}));
}

Found withClash(DeviceIdentity listed, std::vector<std::string> addresses, std::uint64_t more = 0) {
    Found f;
    const std::string mac = listed.macText;
    f.devices = {std::move(listed)};
    f.clashes = {MacClash{mac, std::move(addresses), more}};
    return f;
}

// Each watched field of a device's answer is compared on its own, under its own name; what the
// watch does not compare (the gateway here) changes nothing.
TEST_F(WatchJobTest, ReportsAChangeOfEachWatchedField) {
    struct Case {
        FleetField field;
        std::string DeviceIdentity::*member;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {FleetField::Address, &DeviceIdentity::ipAddress, "10.0.0.1", "10.0.0.9"},
        {FleetField::Mask, &DeviceIdentity::subnetMask, "255.255.255.0", "255.255.0.0"},
        {FleetField::Model, &DeviceIdentity::modelName, "ZR-5000", "ZR-6000"},
        {FleetField::Firmware, &DeviceIdentity::firmwareVersion, "1.0", "1.1"},
        {FleetField::Interface, &DeviceIdentity::interfaceName, "br0", "eth1"},
    };
    std::vector<DeviceIdentity> before;
    std::vector<DeviceIdentity> changed;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        before.push_back(device("M" + std::to_string(i), "10.0.0.1"));
        changed.push_back(before.back());
        changed.back().*cases[i].member = cases[i].after;
    }
    changed[0].gateway = "10.0.0.254";
    script_->add(found(before));
    script_->add(found(changed));
    WatchOptions options;
    options.interval = 10s;
    const JobId job = start(options);
    EXPECT_EQ(described(after(3s)).size(), std::size(cases) + 1);  // the appearances and the round

    const auto changes = only<event::DeviceFieldChanged>(after(10s));
    ASSERT_EQ(changes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(fleetFieldName(cases[i].field));
        EXPECT_EQ(changes[i].job, job);
        EXPECT_EQ(changes[i].mac, "M" + std::to_string(i));
        EXPECT_EQ(changes[i].field, cases[i].field);
        EXPECT_EQ(changes[i].before, cases[i].before);
        EXPECT_EQ(changes[i].after, cases[i].after);
    }
}

// A device vanishes with the search that makes exactly N misses in a row, an answer between
// starting the count again; then it is forgotten (no expiry asked for).
TEST_F(WatchJobTest, ADeviceVanishesAfterExactlyTheMissesInARowAskedFor) {
    struct Case {
        int missing;
        std::vector<bool> answers;    // whether A answers each search
        std::vector<Words> expected;  // each search's events before its round
    };
    const Words none;
    const Case cases[] = {
        {1,
         {true, false, true},
         {{"appear A 10.0.0.1"}, {"vanish A 10.0.0.1 after 1"}, {"appear A 10.0.0.1"}}},
        {2,
         {true, false, true, false, false},
         {{"appear A 10.0.0.1"}, none, none, none, {"vanish A 10.0.0.1 after 2"}}},
        {5,
         {true, false, false, false, false, false},
         {{"appear A 10.0.0.1"}, none, none, none, none, {"vanish A 10.0.0.1 after 5"}}},
    };
    {
        MutexLock lock(script_->mutex);
        script_->searchTakes = 0ms;  // the answer comes within the search's begin
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        for (const bool answers : c.answers) {
            script_->add(found(answers ? std::vector<DeviceIdentity>{device("A", "10.0.0.1")}
                                       : std::vector<DeviceIdentity>{}));
        }
        WatchOptions options;
        options.interval = 10s;
        options.missing = c.missing;
        options.rounds = static_cast<int>(c.answers.size());
        start(options);
        for (std::size_t round = 0; round < c.expected.size(); ++round) {
            SCOPED_TRACE(round + 1);
            Words expected = c.expected[round];
            expected.push_back("round " + std::to_string(round + 1));
            if (round + 1 == c.expected.size())
                expected.push_back("ended after " + std::to_string(round + 1));
            EXPECT_EQ(described(after(round == 0 ? 0s : 10s)), expected);
        }
    }
}

// A MAC address that answers from several addresses is reported when that begins and when its
// set of addresses changes; meanwhile which address the list kept is chance, and no change.
TEST_F(WatchJobTest, ReportsADuplicateIdentityOnceForEachSetOfAddresses) {
    DeviceIdentity other = device("A", "10.0.0.21");
    other.firmwareVersion = "2.0";  // the second device behind the same MAC address
    script_->add(withClash(device("A", "10.0.0.20"), {"10.0.0.20", "10.0.0.21"}));
    script_->add(withClash(other, {"10.0.0.21", "10.0.0.20"}));
    script_->add(withClash(device("A", "10.0.0.20"), {"10.0.0.20", "10.0.0.21", "10.0.0.22"}, 4));
    script_->add(found({device("A", "10.0.0.22")}));
    script_->add(withClash(device("A", "10.0.0.22"), {"10.0.0.22", "10.0.0.20"}));
    WatchOptions options;
    options.interval = 10s;
    start(options);
    EXPECT_EQ(described(after(3s)),
              (Words{"appear A 10.0.0.20", "duplicate A 10.0.0.20 10.0.0.21", "round 1"}));
    EXPECT_EQ(described(after(10s)), (Words{"round 2"}));
    const std::vector<SessionEvent> third = after(10s);
    EXPECT_EQ(described(third), (Words{"duplicate A 10.0.0.20 10.0.0.21 10.0.0.22", "round 3"}));
    EXPECT_EQ(only<event::DuplicateIdentity>(third).at(0).moreAnswers, 4u);
    // Alone again: compared with the values kept from before the clash.
    EXPECT_EQ(described(after(10s)), (Words{"change A address 10.0.0.20>10.0.0.22", "round 4"}));
    EXPECT_EQ(described(after(10s)), (Words{"duplicate A 10.0.0.22 10.0.0.20", "round 5"}));
}

// With an expiry span a vanished device is kept, gone: back before the span it appears again as
// returning, unseen for the whole span it expires, with that reason and the time unseen.
TEST_F(WatchJobTest, AGoneDeviceExpiresAfterTheSpanUnseenOrComesBackBeforeIt) {
    script_->add(found({device("A", "10.0.0.1"), device("B", "10.0.0.2"), device("C", "10.0.0.3")}));
    script_->add(found({device("A", "10.0.0.1")}));
    script_->add(found({device("A", "10.0.0.1"), device("C", "10.0.0.3")}));
    for (int i = 0; i < 3; ++i) script_->add(found({device("A", "10.0.0.1")}));
    {
        MutexLock lock(script_->mutex);
        script_->searchTakes = 0ms;
    }
    WatchOptions options;
    options.interval = 24h;
    options.missing = 1;
    options.expireAfter = 48h;
    start(options);
    const auto rounds = [](const std::vector<SessionEvent>& events) {
        return only<event::WatchRound>(events).at(0).watched;
    };
    std::vector<SessionEvent> day = after(0s);
    EXPECT_EQ(described(day),
              (Words{"appear A 10.0.0.1", "appear B 10.0.0.2", "appear C 10.0.0.3", "round 1"}));
    day = after(24h);
    EXPECT_EQ(described(day), (Words{"vanish B 10.0.0.2 after 1", "vanish C 10.0.0.3 after 1", "round 2"}));
    EXPECT_EQ(rounds(day), 3u);  // the gone ones are kept
    day = after(24h);
    EXPECT_EQ(described(day), (Words{"back C 10.0.0.3", "expire B unseen 172800s", "round 3"}));
    EXPECT_EQ(only<event::DeviceExpired>(day).at(0).reason, ExpiryReason::NotSeen);
    EXPECT_EQ(only<event::DeviceExpired>(day).at(0).last.address, "10.0.0.2");
    EXPECT_EQ(rounds(day), 2u);
    EXPECT_EQ(described(after(24h)), (Words{"vanish C 10.0.0.3 after 1", "round 4"}));
    EXPECT_EQ(described(after(24h)), (Words{"expire C unseen 172800s", "round 5"}));
}

// The table holds `capacity` devices: a full one makes room by forgetting the devices gone
// longest first, with that reason, and leaves out new devices when none is gone, saying so.
TEST_F(WatchJobTest, AFullTableMakesRoomOfGoneDevicesAndReportsWhatItLeavesOut) {
    const auto a = device("A", "10.0.0.1");
    script_->add(found({a, device("B", "10.0.0.2"), device("C", "10.0.0.3"), device("D", "10.0.0.4")}));
    script_->add(found({a, device("C", "10.0.0.3")}));
    script_->add(found({a}));
    script_->add(found({a, device("D", "10.0.0.4"), device("E", "10.0.0.5")}));
    Found full = found({a, device("D", "10.0.0.4"), device("E", "10.0.0.5"), device("F", "10.0.0.6")});
    full.refused = 5;
    script_->add(full);
    {
        MutexLock lock(script_->mutex);
        script_->searchTakes = 0ms;
    }
    WatchOptions options;
    options.interval = 24h;
    options.missing = 1;
    options.expireAfter = 24h * 30;
    options.capacity = 3;
    start(options);
    std::vector<SessionEvent> day = after(0s);
    EXPECT_EQ(described(day), (Words{"appear A 10.0.0.1", "appear B 10.0.0.2", "appear C 10.0.0.3",
                                     "table full, left out 1", "round 1"}));
    EXPECT_EQ(only<event::WatchTableFull>(day).at(0).capacity, 3u);
    EXPECT_EQ(described(after(24h)), (Words{"vanish B 10.0.0.2 after 1", "round 2"}));
    EXPECT_EQ(described(after(24h)), (Words{"vanish C 10.0.0.3 after 1", "round 3"}));
    day = after(24h);
    EXPECT_EQ(described(day), (Words{"made room B unseen 259200s", "appear D 10.0.0.4",
                                     "made room C unseen 172800s", "appear E 10.0.0.5", "round 4"}));
    EXPECT_EQ(only<event::WatchRound>(day).at(0).watched, 3u);
    EXPECT_EQ(described(after(24h)), (Words{"list full, refused 5", "table full, left out 1", "round 5"}));
}

// A search that could not run is a round of its own with its reason and no device events; it
// counts as no miss. The watch goes on, unless it was to end then.
TEST_F(WatchJobTest, ASearchThatCouldNotRunCountsAsNoMiss) {
    Found failed;
    failed.failure = DiscoveryFailure::Socket;
    failed.failureError = EADDRINUSE;
    script_->add(found({device("A", "10.0.0.1")}));
    script_->add(failed);
    script_->add(failed);
    script_->add(found({}));
    script_->add(found({}));
    WatchOptions options;
    options.interval = 10s;
    options.missing = 2;
    options.rounds = 5;
    start(options);
    EXPECT_EQ(described(after(3s)), (Words{"appear A 10.0.0.1", "round 1"}));
    const std::vector<SessionEvent> second = after(10s);
    EXPECT_EQ(described(second), (Words{"round 2"}));
    EXPECT_EQ(only<event::WatchRound>(second).at(0).failure, DiscoveryFailure::Socket);
    EXPECT_EQ(only<event::WatchRound>(second).at(0).failureError, EADDRINUSE);
    EXPECT_EQ(described(after(10s)), (Words{"round 3"}));
    EXPECT_EQ(described(after(10s)), (Words{"round 4"}));
    EXPECT_EQ(described(after(10s)), (Words{"vanish A 10.0.0.1 after 2", "round 5", "ended after 5"}));

    script_->add(failed);
    script_->add(found({}));
    options.endOnFailedSearch = true;
    start(options);
    const std::vector<SessionEvent> ended = after(3s);
    ASSERT_EQ(only<event::WatchEnded>(ended).size(), 1u);
    EXPECT_EQ(only<event::WatchEnded>(ended).at(0).reason, WatchEndReason::SearchFailed);
    EXPECT_EQ(only<event::WatchEnded>(ended).at(0).rounds, 1);
}

// A cancel ends the watch at once, in a search (which is called off, and not counted) or
// between two, and nothing searches after.
TEST_F(WatchJobTest, ACancelEndsTheWatchInASearchOrBetweenTwo) {
    struct Case {
        Clock::Duration at;
        int rounds;
        int cancelled;
    };
    const Case cases[] = {{1s, 0, 1}, {5s, 1, 0}};
    int cancelledBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rounds);
        const std::size_t begunBefore = script_->begins().size();
        WatchOptions options;
        options.interval = 10s;
        const JobId job = start(options);
        after(c.at);
        session_.handle().cancel(job);
        const std::vector<SessionEvent> end = after(0s);
        ASSERT_EQ(only<event::WatchEnded>(end).size(), 1u);
        EXPECT_EQ(only<event::WatchEnded>(end).at(0).reason, WatchEndReason::Cancelled);
        EXPECT_EQ(only<event::WatchEnded>(end).at(0).rounds, c.rounds);
        EXPECT_EQ(described(after(1h)), Words{});
        EXPECT_EQ(script_->begins().size(), begunBefore + 1);
        MutexLock lock(script_->mutex);
        EXPECT_EQ(script_->cancelled - cancelledBefore, c.cancelled);
        cancelledBefore = script_->cancelled;
    }
}

// The engine's own source over a system without adapters or addresses: the search cannot open
// its endpoints, and the watch says why, as a value.
TEST(WatchJobSearchTest, TheDiscoverySearchReportsWhyItCouldNotStart) {
    struct Case {
        bool adapters;
        DiscoveryFailure failure;
    };
    for (const Case c : {Case{false, DiscoveryFailure::NoAdapter}, Case{true, DiscoveryFailure::NoAddress}}) {
        test::SimulatedClock clock;
        auto network = std::make_unique<test::FakeNetworkSystem>();
        if (c.adapters) network->adapterList = std::vector<AdapterInfo>{{"lo", 1, {}, {}}};
        SearchManager manager(Settings{}, std::move(network), clock);
        Session session(manager);
        WatchOptions options;
        options.endOnFailedSearch = true;
        const JobId job = session.handle().startWatch(options);
        clock.settle();
        const std::vector<SessionEvent> events = session.handle().drainEvents();
        ASSERT_EQ(only<event::WatchRound>(events).size(), 1u);
        EXPECT_EQ(only<event::WatchRound>(events).at(0).job, job);
        EXPECT_EQ(only<event::WatchRound>(events).at(0).failure, c.failure);
        EXPECT_EQ(discoveryFailureText(c.failure),
                  c.adapters ? "Not found any IP address!!" : "Not found any network adapter!!");
        ASSERT_EQ(only<event::WatchEnded>(events).size(), 1u);
        EXPECT_EQ(only<event::WatchEnded>(events).at(0).reason, WatchEndReason::SearchFailed);
    }
}

}  // namespace
}  // namespace nimbrel
