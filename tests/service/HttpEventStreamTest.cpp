// Server-Sent Events: the hub's wire text and resume rules, then streams over TLS: delivery,
// keep-alive comments, Last-Event-ID, and a client that cannot keep up being dropped while the
// one that reads gets everything.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "service/http/EventHub.h"
#include "support/HttpsTestBed.h"

namespace nimbrel::service {
namespace {

namespace http = boost::beast::http;
using test::TlsTestClient;

// The limit of 1 GiB is far above what these tests queue, so one take empties the client's queue.
std::string takeAll(EventSubscription& client) {
    return client.take(1u << 30).bytes;
}

// LF, CR LF and a lone CR each end a data line, with CR LF counted as one break, so the second
// event has four data lines. Breaks in an event name are removed, since they would otherwise start
// a new field. An empty name leaves out the event line, but empty data still gets its data line.
TEST(EventHubTest, WritesEachEventAsOneFrameWithItsId) {
    EventHub hub;
    const auto client = hub.subscribe(std::nullopt);
    EXPECT_EQ(hub.publish("device-found", R"({"mac":"00:11"})"), 1u);
    EXPECT_EQ(hub.publish("line\r\nbreak", "first\nsecond\r\nthird\rfourth"), 2u);
    EXPECT_EQ(hub.publish("", ""), 3u);
    EXPECT_EQ(takeAll(*client),
              "id: 1\nevent: device-found\ndata: {\"mac\":\"00:11\"}\n\n"
              "id: 2\nevent: linebreak\ndata: first\ndata: second\ndata: third\ndata: fourth\n\n"
              "id: 3\ndata: \n\n");
}

TEST(EventHubTest, ResumesFromLastEventIdOrSaysToStartAfresh) {
    EventHubOptions options;
    // After five events the history holds 3, 4 and 5. A client that last saw 2 can be given all it
    // missed, but one that last saw 1 also needs event 2, which is gone, and gets a reset. The
    // reset carries the newest id, 5, so a later reconnect resumes from there.
    options.historyEvents = 3;
    EventHub hub(options);
    for (int i = 1; i <= 5; ++i) hub.publish("e", std::to_string(i));
    struct Case {
        const char* name;
        std::optional<std::uint64_t> lastEventId;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"first connection", std::nullopt, ""},
        {"up to date", 5, ""},
        {"missed two", 3, "id: 4\nevent: e\ndata: 4\n\nid: 5\nevent: e\ndata: 5\n\n"},
        {"missed exactly the history", 2,
         "id: 3\nevent: e\ndata: 3\n\nid: 4\nevent: e\ndata: 4\n\nid: 5\nevent: e\ndata: 5\n\n"},
        {"missed more than the history", 1, "id: 5\nevent: reset\ndata: {}\n\n"},
        {"an id of another run", 99, "id: 5\nevent: reset\ndata: {}\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(takeAll(*hub.subscribe(c.lastEventId)), c.expected);
    }
}

TEST(EventHubTest, DropsAClientWhoseQueueWouldPassItsBound) {
    MetricsRegistry metrics;
    EventHubOptions options;
    // Two frames of 53 bytes make 106 and fit; a third would make 159 and does not.
    options.clientQueueBytes = 120;
    EventHub hub(options, &metrics);
    const auto slow = hub.subscribe(std::nullopt);
    const auto fast = hub.subscribe(std::nullopt);
    int wakes = 0;
    slow->setNotify([&] { ++wakes; });
    // With a one-digit id the frame is 6 bytes of id line, 9 of event line, 37 of data line and 1
    // for the blank line.
    const std::string data(30, 'x');  // 53 bytes a frame
    hub.publish("e", data);
    EXPECT_EQ(wakes, 1);  // the queue turned non-empty
    hub.publish("e", data);
    EXPECT_EQ(wakes, 1);
    // Without this the fast client would also reach 159 bytes at the next publish and be dropped
    // too.
    takeAll(*fast);
    hub.publish("e", data);  // 159 bytes would be queued for the slow one
    EXPECT_EQ(wakes, 2);     // told so it closes
    const auto batch = slow->take(1u << 20);
    EXPECT_TRUE(batch.dropped);
    EXPECT_TRUE(batch.ended);
    EXPECT_TRUE(batch.bytes.empty());  // its queue was let go of at once
    EXPECT_EQ(hub.droppedClients(), 1u);
    EXPECT_EQ(hub.clientCount(), 1u);
    // Only the third frame is left for the fast client, as the first two were taken above.
    EXPECT_EQ(takeAll(*fast), EventHub::frame(3, "e", data));
    const std::string text = metrics.render();
    // The newline is part of the match, so a value such as 10 cannot pass for 1.
    EXPECT_NE(text.find("nimbrel_event_stream_dropped_clients_total 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("nimbrel_event_stream_clients 1\n"), std::string::npos);
}

// Runs an event hub behind a real TLS server. A test calls start first, which makes the hub and
// the route, then open for each client, and publishes straight into the hub.
class HttpEventStreamTest : public ::testing::Test {
  protected:
    void start(HttpsServerOptions options = {}, EventHubOptions hubOptions = {}) {
        hub = std::make_unique<EventHub>(hubOptions, &bed.metrics);
        bed.access.addToken("viewer-token", "vera", Role::Viewer);
        // The handler looks up `hub` when a request comes, so the hub has to be made before the
        // server starts.
        bed.router.add(http::verb::get, "/api/v1/events", RouteAccess::read(),
                       [this](const ApiRequest& request) {
                           return HttpReply::eventStream(hub->subscribe(request.lastEventId));
                       });
        bed.start(std::move(options));
    }
    /// A client reading the stream, past its response header (returned in `header`).
    std::unique_ptr<TlsTestClient> open(std::string& header, const std::string& lastEventId = {}) {
        auto client = bed.connect();
        EXPECT_TRUE(client->connected()) << client->error();
        // Written by hand because an event stream has no end to wait for: the test must get
        // control back after the header and go on reading piece by piece.
        std::string request =
            "GET /api/v1/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer viewer-token\r\n";
        if (!lastEventId.empty()) request += "Last-Event-ID: " + lastEventId + "\r\n";
        EXPECT_TRUE(client->send(request + "\r\n"));
        header.clear();
        // The last read may bring the start of the events along with the header, so callers that
        // compare events cut the text after the blank line instead of clearing it.
        while (header.find("\r\n\r\n") == std::string::npos)
            if (client->readSome(header) != TlsTestClient::Read::Data) break;
        return client;
    }
    /// Reads until `text` has come; false when the stream ended or went quiet first.
    static bool readUntil(TlsTestClient& client, std::string& got, const std::string& text) {
        // What has already come is searched before anything is read, and the whole text is
        // searched each time, so a match split over two reads is still found.
        while (got.find(text) == std::string::npos)
            if (client.readSome(got) != TlsTestClient::Read::Data) return false;
        return true;
    }

    test::HttpsTestBed bed;
    // Declared after `bed`, so it is destroyed first, while the metrics it was given still exist.
    std::unique_ptr<EventHub> hub;
};

TEST_F(HttpEventStreamTest, DeliversEventsWithTheStreamsHeaders) {
    start();
    std::string got;
    const auto client = open(got);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    EXPECT_NE(got.find("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_NE(got.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(got.find("Content-Security-Policy: "), std::string::npos);
    // The length of a stream is not known when its header is sent.
    EXPECT_EQ(got.find("Content-Length"), std::string::npos);
    got.erase(0, got.find("\r\n\r\n") + 4);
    // The stream counts as a client once its subscription is made, before the header is sent.
    hub->publish("device-found", R"({"mac":"00:11:22:33:44:55"})");
    hub->publish("device-gone", "{\"mac\":\"00:11:22:33:44:55\",\n\"reason\":\"missed\"}");
    ASSERT_TRUE(readUntil(*client, got, "reason"));
    ASSERT_TRUE(readUntil(*client, got, "\n\n"));
    EXPECT_EQ(
        got,
        "id: 1\nevent: device-found\ndata: {\"mac\":\"00:11:22:33:44:55\"}\n\n"
        "id: 2\nevent: device-gone\ndata: {\"mac\":\"00:11:22:33:44:55\",\ndata: \"reason\":\"missed\"}\n\n");
}

TEST_F(HttpEventStreamTest, ResumesAfterLastEventIdAndKeepsQuietStreamsAlive) {
    HttpsServerOptions options;
    options.eventKeepAlive = std::chrono::milliseconds(100);
    start(options);
    // Published before any client connects, so events 2 and 3 can reach it only from the hub's
    // history.
    hub->publish("a", "1");
    hub->publish("b", "2");
    hub->publish("c", "3");
    std::string got;
    const auto client = open(got, "1");
    ASSERT_TRUE(readUntil(*client, got, "data: 3\n\n"));
    got.erase(0, got.find("\r\n\r\n") + 4);
    EXPECT_EQ(got, "id: 2\nevent: b\ndata: 2\n\nid: 3\nevent: c\ndata: 3\n\n");
    got.clear();
    // Nothing is published any more, so only the keep-alive timer can produce this. A line that
    // starts with a colon is a comment, which event stream clients ignore.
    EXPECT_TRUE(readUntil(*client, got, ": keep-alive\n\n"));
}

TEST_F(HttpEventStreamTest, EventsFlowWhileEveryRouteThreadIsBusy) {
    std::promise<void> release;
    auto released = release.get_future().share();
    bed.router.add(http::verb::get, "/api/v1/slow", RouteAccess::read(), [&](const ApiRequest&) {
        released.wait();
        return HttpReply::json(http::status::ok, Json::Value("done"));
    });
    HttpsServerOptions options;
    // With a single route thread, one waiting handler takes up the whole pool.
    options.routeThreads = 1;
    start(options);
    std::string got;
    // The stream is opened before the slow request, because its own handler needs the route thread
    // to make the subscription.
    const auto stream = open(got);
    got.erase(0, got.find("\r\n\r\n") + 4);
    const auto busy = bed.connect();
    ASSERT_TRUE(
        busy->send("GET /api/v1/slow HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer viewer-token\r\n\r\n"));
    // The event is held back until the slow request has reached the server; published earlier, it
    // could arrive while the route thread was still free.
    ASSERT_TRUE(bed.access.waitForPath("/api/v1/slow", 1, std::chrono::seconds(10)));
    hub->publish("device-found", "{}");
    EXPECT_TRUE(readUntil(*stream, got, "id: 1\nevent: device-found\ndata: {}\n\n"));
    // Released only after the event was read, so the delivery did not depend on the slow handler
    // finishing.
    release.set_value();
    EXPECT_EQ(busy->readResponse().result_int(), 200u);
}

TEST_F(HttpEventStreamTest, DropsAClientThatDoesNotReadWhileTheOtherGetsEverything) {
    EventHubOptions hubOptions;
    // A round of eight events of a little over 4 KiB is about 33 KB, half of this bound, so a
    // client that empties its queue between rounds stays within it.
    hubOptions.clientQueueBytes = 64 * 1024;
    start({}, hubOptions);
    std::string header;
    const auto stalled = open(header);
    const auto reader = open(header);
    ASSERT_EQ(hub->clientCount(), 2u);

    std::mutex seenLock;
    std::condition_variable seenChanged;
    std::uint64_t lastSeen = 0;  // under seenLock
    std::thread reading([&] {
        std::string got;
        std::size_t scanned = 0;
        while (reader->readSome(got) == TlsTestClient::Read::Data) {
            // Each match is the id line of a frame, as the payloads used here never contain this
            // text.
            for (std::size_t at; (at = got.find("id: ", scanned)) != std::string::npos;) {
                const auto end = got.find('\n', at);
                // The line is cut off by the end of this read, and "id: 1" could still become "id:
                // 12". `scanned` stays before it, so the erase below keeps the piece for the next
                // read.
                if (end == std::string::npos) break;
                const auto id = std::stoull(got.substr(at + 4, end - at - 4));
                {
                    std::lock_guard hold(seenLock);
                    // Ids in order, none missing.
                    if (id != lastSeen + 1) ADD_FAILURE() << "event " << id << " after " << lastSeen;
                    lastSeen = id;
                }
                seenChanged.notify_all();
                scanned = end;
            }
            got.erase(0, scanned);
            scanned = 0;
        }
    });
    // Rounds of events well within the bound, each taken by the reader before the next: the
    // stalled client's socket buffers fill, then its queue, and it is dropped. At most 80 MB.
    const std::string data(4096, 'd');
    std::uint64_t published = 0;
    // The cap ends the loop even if no client is ever dropped: ids grow by 8 a round, so it stops
    // after 2,500 rounds.
    while (hub->droppedClients() == 0 && published < 20'000) {
        for (int i = 0; i < 8; ++i) published = hub->publish("fill", data);
        std::unique_lock hold(seenLock);
        // The condition is checked before waiting, so a notification sent before this point is not
        // missed.
        if (!seenChanged.wait_for(hold, std::chrono::seconds(10), [&] { return lastSeen == published; })) {
            ADD_FAILURE() << "the reader fell behind at " << lastSeen;
            break;
        }
    }
    EXPECT_EQ(hub->droppedClients(), 1u);
    EXPECT_EQ(hub->clientCount(), 1u);
    // These go out after the drop and show that the remaining client is still served.
    for (int i = 0; i < 10; ++i) published = hub->publish("after", "x");
    // The stalled client gets what its socket held, then the end of the stream.
    EXPECT_TRUE(stalled->waitForClose());
    // The reader sees every event through the last; then the stream ends.
    {
        std::unique_lock hold(seenLock);
        EXPECT_TRUE(
            seenChanged.wait_for(hold, std::chrono::seconds(10), [&] { return lastSeen == published; }));
    }
    // This has to come before the join, because the reading loop ends only when readSome returns
    // something other than data. The wait above comes first so that the last events are not cut
    // off.
    hub->endAll();
    reading.join();
    EXPECT_NE(bed.metrics.render().find("nimbrel_event_stream_dropped_clients_total 1\n"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::service
