// Publishes a burst of device events to several event-stream clients of the service's HTTPS
// server over loopback TLS, and prints how long until every client had every event.
// Usage: nimbrel-sse-bench [events] [clients]   (default 20000 and 10)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/http/EventHub.h"
#include "service/http/HttpsServer.h"
#include "service/http/Router.h"
#include "service/http/TlsIdentity.h"
#include "support/TempDir.h"
#include "support/TlsTestClient.h"

namespace http = boost::beast::http;
using namespace nimbrel;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const long events = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    const long clients = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10;
    if (events <= 0 || clients <= 0 || clients > 200) {
        std::cerr << "usage: nimbrel-sse-bench [events] [clients (1-200)]\n";
        return 2;
    }
    test::TempDir folder;
    const auto identity = service::TlsIdentity::loadOrCreate(folder.path());
    service::EventHub hub;
    service::Router router;
    router.setAuthorizer([](const service::AuthRequest&) {
        return service::AuthDecision{service::AuthOutcome::Allowed, service::AuthRefusal::None, "bench",
                                     service::Role::Viewer, service::CredentialKind::Token};
    });
    router.add(http::verb::get, "/api/v1/events", service::RouteAccess::read(),
               [&hub](const service::ApiRequest& request) {
                   return service::HttpReply::eventStream(hub.subscribe(request.lastEventId));
               });
    service::HttpsServerOptions options;
    options.port = 0;
    service::HttpsServer server(options, identity, router);
    server.start();

    std::vector<std::unique_ptr<test::TlsTestClient>> streams;
    for (long i = 0; i < clients; ++i) {
        auto client = std::make_unique<test::TlsTestClient>(server.port(), test::TlsTestClient::Options{});
        std::string header;
        if (!client->connected() ||
            !client->send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer b\r\n\r\n")) {
            std::cerr << "cannot open an event stream\n";
            return 1;
        }
        while (header.find("\r\n\r\n") == std::string::npos)
            if (client->readSome(header) != test::TlsTestClient::Read::Data) return 1;
        streams.push_back(std::move(client));
    }
    const std::string last = "id: " + std::to_string(events) + "\n";
    std::vector<long> received(static_cast<std::size_t>(clients), 0);
    std::vector<Clock::time_point> done(static_cast<std::size_t>(clients));
    std::vector<std::jthread> readers;
    for (long i = 0; i < clients; ++i) {
        readers.emplace_back([&, i] {
            std::string got;
            long count = 0;
            for (;;) {
                if (streams[i]->readSome(got) != test::TlsTestClient::Read::Data) break;
                // Count whole frames; keep an unfinished one for the next read.
                std::size_t at = 0;
                for (std::size_t end; (end = got.find("\n\n", at)) != std::string::npos; at = end + 2) {
                    if (got.compare(at, 4, "id: ") == 0) ++count;
                    if (got.compare(at, last.size(), last) == 0) {
                        received[i] = count;
                        done[i] = Clock::now();
                        return;
                    }
                }
                got.erase(0, at);
            }
            received[i] = count;
        });
    }

    // Made beforehand, so the time is the hub's and the server's alone.
    std::vector<std::string> data;
    std::size_t frameBytes = 0;
    for (long i = 1; i <= events; ++i) {
        data.push_back(R"({"mac":"02:5A:00:)" + std::to_string(i % 256) + R"(:00:01","ip":"198.18.)" +
                       std::to_string((i / 256) % 256) + "." + std::to_string(i % 256) +
                       R"(","model":"ZR-100","firmware":"2.6.4","name":"device )" + std::to_string(i) +
                       R"("})");
        frameBytes +=
            service::EventHub::frame(static_cast<std::uint64_t>(i), "device-changed", data.back()).size();
    }
    const auto start = Clock::now();
    for (const auto& text : data) hub.publish("device-changed", text);
    const auto published = Clock::now();
    readers.clear();
    const auto all = *std::max_element(done.begin(), done.end());
    long complete = 0;
    for (const long count : received) complete += count == events ? 1 : 0;

    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("events %ld, clients %ld, %.0f bytes a frame on average (%.1f MB to each client)\n", events,
                clients, static_cast<double>(frameBytes) / static_cast<double>(events),
                static_cast<double>(frameBytes) / 1e6);
    std::printf(
        "published in %.1f ms; all delivered to %ld of %ld clients in %.1f ms (%.0f events/s per client)\n",
        ms(published - start), complete, clients, ms(all - start), events / (ms(all - start) / 1000.0));
    std::printf("dropped clients: %llu\n", static_cast<unsigned long long>(hub.droppedClients()));
    server.stop();
    return complete == clients ? 0 : 1;
}
