/*
 * Keeps a list of routes and takes each request through it: the target is split into path and
 * query, the best matching route is chosen, then run asks the authorizer, parses the query and
 * Last-Event-ID, and calls the handler. Each stage may end the request with an error reply, so a
 * handler sees only requests that passed them all. Requests are handled without a lock, so add and
 * setAuthorizer must not run at the same time.
 */
#include "service/http/Router.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <stdexcept>
#include <utility>

#include "service/http/UrlText.h"

namespace nimbrel::service {

namespace http = boost::beast::http;

namespace {

// A template so that both Beast's field constants and plain header names work. An absent header
// and an empty one both give an empty view; otherwise the view points into the message and lives
// no longer than it.
template <class Name>
std::string_view headerOf(const HttpMessage& message, Name name) {
    const auto found = message.find(name);
    if (found == message.end()) return {};
    return {found->value().data(), found->value().size()};
}

}  // namespace

void Router::add(http::verb method, std::string_view pattern, RouteAccess access, Handler handler) {
    // Parsed before anything is stored, so a malformed pattern leaves the routes unchanged. The
    // same shape may be added again under another method.
    RoutePattern parsed(pattern);
    for (const auto& route : routes_) {
        if (route.method == method && route.pattern.sameShape(parsed))
            throw std::invalid_argument("route added twice: " + std::string(pattern));
    }
    routes_.push_back({method, std::move(parsed), access, std::move(handler)});
}

void Router::setAuthorizer(Authorizer authorizer) {
    authorizer_ = std::move(authorizer);
}

std::vector<Router::RouteInfo> Router::routes() const {
    std::vector<RouteInfo> infos;
    for (const auto& route : routes_) infos.push_back({route.method, route.pattern.text(), route.access});
    return infos;
}

HttpReply Router::handle(const HttpMessage& message, std::string_view peer) const {
    const std::string_view target(message.target().data(), message.target().size());
    const auto queryStart = target.find('?');
    // Without a "?", queryStart is npos and substr takes the whole target. "/devices?limit=5"
    // gives the path "/devices" and the query "limit=5".
    const std::string_view path = target.substr(0, queryStart);
    const std::string_view queryText =
        queryStart == std::string_view::npos ? std::string_view{} : target.substr(queryStart + 1);
    const auto segments = splitPath(path);
    if (!segments)
        return HttpReply::error(http::status::bad_request, "the request path is not valid", "path");

    const Route* best = nullptr;
    std::vector<std::pair<std::string, std::string>> bestParams;
    std::vector<http::verb> allowed;
    // Looks at every route, since a later one may be more specific. Two patterns of one method
    // that match the same path must differ in kind somewhere, as add refuses equal shapes, so the
    // winner doesn't depend on the order of adding.
    for (const auto& route : routes_) {
        auto params = route.pattern.match(*segments);
        if (!params) continue;
        if (route.method != message.method()) {
            // Remembers each other method the path takes, once, for the Allow header. With GET and
            // PUT routes on a path, a DELETE ends in 405 with "GET, PUT".
            if (std::find(allowed.begin(), allowed.end(), route.method) == allowed.end())
                allowed.push_back(route.method);
            continue;
        }
        if (best == nullptr || route.pattern.moreSpecificThan(best->pattern)) {
            best = &route;
            bestParams = std::move(*params);
        }
    }
    if (best == nullptr) {
        if (allowed.empty()) return HttpReply::error(http::status::not_found, "no such resource");
        std::string names;
        for (const auto method : allowed) {
            if (!names.empty()) names += ", ";
            const auto name = http::to_string(method);
            names.append(name.data(), name.size());
        }
        HttpReply reply =
            HttpReply::error(http::status::method_not_allowed, "this resource does not take that method");
        reply.headers.emplace_back("Allow", names);
        return reply;
    }
    HttpReply reply = run(*best, message, path, queryText, std::move(bestParams), peer);
    // The pattern's text and not the requested path, so requests that differ only in their
    // parameters report the same route.
    reply.route = best->pattern.text();
    return reply;
}

HttpReply Router::run(const Route& route, const HttpMessage& message, std::string_view path,
                      std::string_view queryText, std::vector<std::pair<std::string, std::string>> params,
                      std::string_view peer) const {
    // Filled by position, so the order here must follow ApiRequest's members. The role starts as
    // Viewer and stays so on an open route, where no authorizer is asked.
    ApiRequest request{message,      path, route.pattern.text(), std::move(params), {}, peer, {},
                       Role::Viewer, {}};

    if (route.access.role) {
        const Role required = *route.access.role;
        if (!authorizer_)
            return HttpReply::error(http::status::unauthorized, "no sign-in is possible on this server");
        const std::string_view method(message.method_string().data(), message.method_string().size());
        AuthDecision decision;
        // A throwing authorizer ends the request here, so its failure can't let the handler run.
        try {
            decision = authorizer_(AuthRequest{method, path, headerOf(message, http::field::authorization),
                                               headerOf(message, http::field::cookie),
                                               headerOf(message, boost::beast::string_view("X-CSRF-Token")),
                                               peer, required, route.access.changesState});
        } catch (...) {
            return HttpReply::error(http::status::internal_server_error, "internal error");
        }
        const std::string_view reason = refusalText(decision.refusal);
        if (decision.outcome == AuthOutcome::Unauthenticated) {
            HttpReply reply =
                HttpReply::error(http::status::unauthorized,
                                 reason.empty() ? refusalText(AuthRefusal::NoCredentials) : reason);
            reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"nimbrel\"");
            return reply;
        }
        // Anything other than Allowed is refused, so an outcome added to the enum later is refused
        // too until it is handled here.
        if (decision.outcome != AuthOutcome::Allowed)
            return HttpReply::error(http::status::forbidden, reason.empty() ? "not allowed" : reason);
        // Checked here as well, even though the authorizer was told the required role: an Allowed
        // decision with too low a role still gets 403.
        if (!roleAllows(decision.role, required))
            return HttpReply::error(http::status::forbidden,
                                    "this needs the " + std::string(roleName(required)) + " role");
        request.principal = decision.principal;
        request.role = decision.role;
    }

    // Read after the authorizer: a request without credentials learns nothing from a 400.
    auto query = parseQuery(queryText);
    if (!query) return HttpReply::error(http::status::bad_request, "the query is not valid", "query");
    request.query = std::move(*query);
    if (const auto lastId = headerOf(message, boost::beast::string_view("Last-Event-ID")); !lastId.empty()) {
        std::uint64_t value = 0;
        // The whole value must be a number that fits 64 bits: "12x" stops at the x, "-1" has a
        // sign an unsigned number can't take, and 18446744073709551616 overflows, so each gets
        // 400. An empty header counts as absent.
        const auto parsed = std::from_chars(lastId.data(), lastId.data() + lastId.size(), value);
        if (parsed.ec != std::errc() || parsed.ptr != lastId.data() + lastId.size())
            return HttpReply::error(http::status::bad_request, "Last-Event-ID must be an event id",
                                    "Last-Event-ID");
        request.lastEventId = value;
    }

    try {
        return route.handler(request);
    } catch (...) {
        // The exception's text may hold anything (a query, a path): it stays out of the answer.
        return HttpReply::error(http::status::internal_server_error, "internal error");
    }
}

}  // namespace nimbrel::service
