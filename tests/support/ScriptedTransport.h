#pragma once
// A web server played by a function: each request gets the answer the test's handler gives, and
// every request is kept, with the body a streaming upload produced.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/ThreadAnnotations.h"
#include "protocol/http/HttpTransport.h"

namespace nimbrel::test {

struct ScriptedAnswer {
    ScriptedAnswer() = default;
    ScriptedAnswer(int s, std::string b, std::string l = {})
        : status(s), body(std::move(b)), location(std::move(l)) {}
    static ScriptedAnswer none() {
        ScriptedAnswer a;
        a.unreachable = true;
        return a;
    }
    static ScriptedAnswer cutShort(int s, std::string b) {
        ScriptedAnswer a(s, std::move(b));
        a.cut = true;
        return a;
    }

    int status = 200;
    std::string body;
    std::string location;
    std::vector<std::string> setCookies;
    bool cut = false;          // the body stops before its end
    bool unreachable = false;  // no answer at all
};

struct SeenRequest {
    HttpRequest request;        // without its body reader
    std::string body;           // what was sent, streamed or not
    std::thread::id startedOn;  // the thread that asked
};

class ScriptedTransport final : public HttpTransport {
  public:
    using Handler = std::function<ScriptedAnswer(const SeenRequest&)>;
    explicit ScriptedTransport(Handler handler) : handler_(std::move(handler)) {}
    ~ScriptedTransport() override {
        std::vector<std::jthread> answering;
        {
            MutexLock guard(mutex_);
            answering.swap(answering_);
        }
    }

    /// The fingerprint of the certificate the server shows; empty: none is shown.
    void showCertificate(std::string fingerprint) {
        MutexLock guard(mutex_);
        certificate_ = std::move(fingerprint);
    }

    HttpResponse perform(const HttpRequest& request, const BodySink& sink, const std::stop_token&) override {
        HttpResponse refused;
        const std::optional<SeenRequest> seen = take(request, refused);
        if (!seen) return refused;
        return answer(handler_(*seen), sink);
    }

    /// On a loop, as a server elsewhere: the handler answers on a thread of its own, so it may
    /// hold its answer while others come in, and the answer reaches the sink on the loop. A stop
    /// ends the request at once, as a transport's abort does.
    std::unique_ptr<HttpSession> openSession(EventLoop* loop) override {
        if (loop == nullptr) return HttpTransport::openSession(nullptr);
        return std::make_unique<LoopSession>(*this, *loop);
    }

    std::vector<SeenRequest> seen() const {
        MutexLock guard(mutex_);
        return seen_;
    }
    /// The paths asked for, without their queries.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const SeenRequest& s : seen()) out.push_back(s.request.path.substr(0, s.request.path.find('?')));
        return out;
    }

  private:
    class LoopSession final : public HttpSession {
      public:
        LoopSession(ScriptedTransport& transport, EventLoop& loop) : transport_(transport), loop_(loop) {}
        void start(const HttpRequest& request, const HttpBodySink& sink, const std::stop_token& stop,
                   HttpDone done) override {
            if (stop.stop_requested()) {
                loop_.post([done] { done(aborted()); });
                return;
            }
            HttpResponse refused;
            std::optional<SeenRequest> seen = transport_.take(request, refused);
            if (!seen) {
                loop_.post([done, refused] { done(refused); });
                return;
            }
            // Decided on the loop: whichever of the answer and a stop gets there first.
            auto ended = std::make_shared<bool>(false);
            EventLoop& loop = loop_;
            auto onStop = std::make_shared<std::stop_callback<std::function<void()>>>(
                stop, std::function<void()>([&loop, ended, done] {
                    loop.post([ended, done] {
                        if (!std::exchange(*ended, true)) done(aborted());
                    });
                }));
            transport_.answerLater(*std::move(seen), [&loop, &sink, ended, done, onStop](ScriptedAnswer a) {
                loop.post([&sink, ended, done, onStop, a] {
                    if (std::exchange(*ended, true)) return;
                    done(ScriptedTransport::answer(a, sink));
                });
            });
        }

      private:
        static HttpResponse aborted() {
            HttpResponse response;
            response.errorText = "aborted";
            response.errorCode = 42;
            return response;
        }

        ScriptedTransport& transport_;
        EventLoop& loop_;
    };

    /// The request as the server sees it, or none when the handshake refused the certificate
    /// (`refused` then says so).
    std::optional<SeenRequest> take(const HttpRequest& request, HttpResponse& refused) {
        std::string certificate;
        {
            MutexLock guard(mutex_);
            certificate = certificate_;
        }
        if (!certificate.empty() && request.acceptPeer) {
            // As in a handshake: a refused certificate ends the connection before the request.
            refused.peerFingerprint = certificate;
            refused.peerRefused = !request.acceptPeer(certificate);
            if (refused.peerRefused) return std::nullopt;
        }
        SeenRequest seen{request, request.body, std::this_thread::get_id()};
        seen.request.bodyReader = nullptr;
        seen.request.acceptPeer = nullptr;
        if (request.bodyReader) {
            seen.body.clear();
            char buffer[700];  // not a divisor of anything the client cuts at
            while (true) {
                const std::size_t n = request.bodyReader(buffer, sizeof buffer);
                if (n == 0 || n == kAbortBody) break;
                seen.body.append(buffer, n);
            }
        }
        MutexLock guard(mutex_);
        seen_.push_back(seen);
        return seen;
    }

    void answerLater(SeenRequest seen, std::function<void(ScriptedAnswer)> then) {
        MutexLock guard(mutex_);
        answering_.emplace_back(
            [this, seen = std::move(seen), then = std::move(then)] { then(handler_(seen)); });
    }

    static HttpResponse answer(const ScriptedAnswer& answer, const BodySink& sink) {
        HttpResponse response;
        if (answer.unreachable) {
            response.errorText = "unreachable";
            response.errorCode = 7;
            return response;
        }
        response.sent = true;
        response.status = answer.status;
        if (!answer.location.empty()) response.headers.emplace_back("Location", answer.location);
        for (const std::string& cookie : answer.setCookies)
            response.headers.emplace_back("Set-Cookie", cookie);
        std::string_view body = answer.body;
        if (answer.cut) body = body.substr(0, body.size() / 2);
        // In uneven pieces, as a network delivers them.
        bool taken = true;
        for (std::size_t at = 0; taken && at < body.size(); at += 517) taken = sink(body.substr(at, 517));
        response.bodyComplete = taken && !answer.cut;
        if (answer.cut) {
            response.errorText = "cut";
            response.errorCode = 18;
        }
        return response;
    }

    Handler handler_;
    mutable Mutex mutex_;
    std::vector<SeenRequest> seen_ NIMBREL_GUARDED_BY(mutex_);
    std::string certificate_ NIMBREL_GUARDED_BY(mutex_);
    std::vector<std::jthread> answering_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel::test
