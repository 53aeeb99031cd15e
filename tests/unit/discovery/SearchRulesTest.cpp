#include <gtest/gtest.h>

#include "engine/Messages.h"
#include "engine/discovery/SearchProgress.h"
#include "engine/discovery/TargetedSearch.h"
#include "support/FakeNetworkSystem.h"

namespace nimbrel {
namespace {

TEST(TargetedSearch, RangeRules) {
    struct Case {
        const char* start;
        const char* end;
        int message;
        RangeField focus;
    };
    const Case cases[] = {
        {"192.168.127.1", "192.168.127.254", 0, RangeField::None},
        {"192.168.127.9", "192.168.127.9", 0, RangeField::None},
        {"192.168.1.10", "192.168.2.20", msg::kIpRangeIncorrect, RangeField::None},
        {"10.1.1.5", "10.2.1.9", msg::kIpRangeNotClassC, RangeField::None},
        {"192.168.127.20", "192.168.127.10", msg::kIpRangeIncorrect, RangeField::None},
        {"192.168.127.0", "192.168.127.10", msg::kIpInvalid, RangeField::Start},
        {"192.168.127.1", "192.168.127.255", msg::kIpInvalid, RangeField::End},
        {"0.0.0.0", "192.168.127.10", msg::kIpInvalid, RangeField::None},
        {"192.168.127", "192.168.127.10", msg::kIpInvalid, RangeField::Start},
        {"192.168.127.1", "x", msg::kIpInvalid, RangeField::End},
    };
    for (const auto& c : cases) {
        const InputCheck check = checkRange(c.start, c.end);
        EXPECT_EQ(check.message, c.message) << c.start << " .. " << c.end;
        EXPECT_EQ(check.focus, c.focus) << c.start << " .. " << c.end;
    }
    EXPECT_EQ(messageText(msg::kIpRangeIncorrect), "IP range is incorrect.");
    EXPECT_EQ(messageText(msg::kIpRangeNotClassC), "IP Range is not in class C.");
}

TEST(TargetedSearch, RangeTargetsRunFromStartToEnd) {
    const auto all = rangeTargets("192.168.127.1", "192.168.127.254");
    ASSERT_EQ(all.size(), 254u);
    EXPECT_EQ(all.front(), "192.168.127.1");
    EXPECT_EQ(all.back(), "192.168.127.254");
    EXPECT_EQ(rangeTargets("198.18.0.7", "198.18.0.7"), std::vector<std::string>{"198.18.0.7"});
    // A reversed range expands to nothing; it neither wraps around nor swaps its ends.
    EXPECT_TRUE(rangeTargets("198.18.0.9", "198.18.0.7").empty());
}

TEST(TargetedSearch, SingleAddressNeedsARealAddress) {
    EXPECT_EQ(checkSingleAddress("0.0.0.0").message, msg::kEnterIpAddress);
    EXPECT_EQ(checkSingleAddress("198.18.0.300").message, msg::kIpInvalid);
    EXPECT_TRUE(checkSingleAddress("198.18.0.30").ok());
}

TEST(SearchProgress, StepsAndParameterTextByMode) {
    struct Case {
        SearchMode mode;
        int retry;
        int multicast;
        int step;
        int interval;
        const char* text;
    };
    const Case cases[] = {
        {SearchMode::Broadcast, 5, 3, 18, 1000, "Retry count = 5, retry interval = 1000 (ms)"},
        {SearchMode::SingleAddress, 4, 3, 22, 1000, "Retry count = 4, retry interval = 1000 (ms)"},
        {SearchMode::AddressList, 5, 3, 26, 2000, "Retry count = 3, retry interval = 1000 (ms)"},
        {SearchMode::Broadcast, 0, 3, 90, 1000, "Retry count = 0, retry interval = 1000 (ms)"},
    };
    for (const auto& c : cases) {
        SearchManager manager(Settings{}, std::make_unique<test::FakeNetworkSystem>());
        manager.setSearchMode(c.mode);
        Settings settings;
        settings.retryCount = c.retry;
        settings.multicastRetryCount = c.multicast;
        SearchProgress progress(manager, settings);
        progress.show();
        EXPECT_EQ(progress.step(), c.step);
        EXPECT_EQ(progress.intervalMs(), c.interval);
        EXPECT_EQ(progress.parameterText(), c.text);
    }
}

TEST(SearchProgress, StepsOncePerTickWithNewCyclesAndEndsAtFinish) {
    SearchManager manager(Settings{}, std::make_unique<test::FakeNetworkSystem>());
    SearchProgress progress(manager, Settings{});
    progress.show();
    EXPECT_EQ(progress.tick().position, 10);  // no cycle yet
    manager.noteCycleSent();
    EXPECT_EQ(progress.tick().position, 28);
    EXPECT_EQ(progress.tick().position, 28);  // nothing new
    manager.noteCycleSent();                  // two cycles between ticks still step once
    manager.noteCycleSent();
    EXPECT_EQ(progress.tick().position, 46);
    for (int c = 4; c <= 8; ++c) {
        manager.noteCycleSent();
        progress.tick();
    }
    EXPECT_EQ(progress.position(), 100);  // never past the end
    manager.setSearchFinished(true);
    const auto last = progress.tick();
    EXPECT_TRUE(last.finished);
    EXPECT_EQ(last.position, 100);
}

}  // namespace
}  // namespace nimbrel
