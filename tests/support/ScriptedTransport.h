#pragma once
// A web server played by a function: each request gets the answer the test's handler gives, and
// every request is kept, with the body a streaming upload produced.

#include <functional>
#include <string>
#include <vector>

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
    HttpRequest request;  // without its body reader
    std::string body;     // what was sent, streamed or not
};

class ScriptedTransport final : public HttpTransport {
  public:
    using Handler = std::function<ScriptedAnswer(const SeenRequest&)>;
    explicit ScriptedTransport(Handler handler) : handler_(std::move(handler)) {}

    /// The fingerprint of the certificate the server shows; empty: none is shown.
    void showCertificate(std::string fingerprint) {
        MutexLock guard(mutex_);
        certificate_ = std::move(fingerprint);
    }

    HttpResponse perform(const HttpRequest& request, const BodySink& sink, const std::stop_token&) override {
        std::string certificate;
        {
            MutexLock guard(mutex_);
            certificate = certificate_;
        }
        if (!certificate.empty() && request.acceptPeer) {
            // As in a handshake: a refused certificate ends the connection before the request.
            HttpResponse refused;
            refused.peerFingerprint = certificate;
            refused.peerRefused = !request.acceptPeer(certificate);
            if (refused.peerRefused) return refused;
        }
        SeenRequest seen{request, request.body};
        seen.request.bodyReader = nullptr;
        if (request.bodyReader) {
            seen.body.clear();
            char buffer[700];  // not a divisor of anything the client cuts at
            while (true) {
                const std::size_t n = request.bodyReader(buffer, sizeof buffer);
                if (n == 0 || n == kAbortBody) break;
                seen.body.append(buffer, n);
            }
        }
        {
            MutexLock guard(mutex_);
            seen_.push_back(seen);
        }
        const ScriptedAnswer answer = handler_(seen);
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
    Handler handler_;
    mutable Mutex mutex_;
    std::vector<SeenRequest> seen_ NIMBREL_GUARDED_BY(mutex_);
    std::string certificate_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel::test
