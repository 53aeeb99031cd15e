/*
 * Registers the API's routes and answers them. Handlers that take parameters or a body check these
 * first and return an error reply at the first wrong one, so the repository and the accounts are
 * called only after those checks; the outcome then becomes a JSON reply. The handlers keep no
 * state of their own and reach the shared objects through references captured at registration.
 * They don't check credentials or roles themselves: that is declared in the RouteAccess given to
 * the router.
 */
#include "service/serve/ApiRoutes.h"

#include <json/json.h>

#include <boost/beast/http/field.hpp>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "service/auth/Accounts.h"
#include "service/http/EventHub.h"
#include "service/http/MetricsRoute.h"
#include "service/http/Router.h"
#include "service/serve/OpenApiDocument.h"
#include "service/store/DeviceRepository.h"

namespace nimbrel::service {

namespace {

namespace http = boost::beast::http;

// The number is repeated in the text of the limit error and as the maximum in the API description,
// so the three change together.
constexpr std::size_t kMaxPage = 1000;
// Used for a single device only; the list leaves the query's site untouched when none is sent.
constexpr std::string_view kDefaultSite = "default";

Json::Value deviceJson(const store::StoredDevice& device) {
    Json::Value out(Json::objectValue);
    out["site"] = device.site;
    out["mac"] = device.values.mac;
    out["model"] = device.values.model;
    out["firmware"] = device.values.firmware;
    out["address"] = device.values.address;
    out["mask"] = device.values.mask;
    out["name"] = device.values.name;
    Json::Value values(Json::objectValue);
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string& text = device.values.valuesJson;
    // Stored text that doesn't parse, or parses to something other than an object such as [1], is
    // shown as {}. One bad record thus doesn't fail a whole page, and clients can rely on "values"
    // being an object.
    if (!reader->parse(text.data(), text.data() + text.size(), &values, &errors) || !values.isObject())
        values = Json::Value(Json::objectValue);
    out["values"] = values;
    out["firstSeen"] = static_cast<Json::Int64>(device.firstSeen);
    out["lastSeen"] = static_cast<Json::Int64>(device.lastSeen);
    out["state"] = store::deviceStateText(device.state);
    return out;
}

// from_chars takes no leading space or sign for an unsigned type and reports overflow as an error.
// It stops at the first non-digit, so the end check is what refuses "12x". With min 1 and max
// 1000, "1000" passes and "0" and "1001" don't.
std::optional<std::size_t> wholeNumber(std::string_view text, std::size_t min, std::size_t max) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || value < min ||
        value > max)
        return std::nullopt;
    return value;
}

bool isMac(std::string_view text) {
    // Six pairs and five separators: 6 * 2 + 5 = 17. The colons then fall on indexes 2, 5, 8, 11
    // and 14, where i % 3 is 2.
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool colon = i % 3 == 2;
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // above 127 can have.
        if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

HttpReply badParameter(std::string_view field, std::string_view message) {
    return HttpReply::error(http::status::bad_request, message, field);
}

// Parameters are applied in the order they came, so a repeated one overrides the earlier value:
// "limit=5&limit=9" lists up to 9. Those not sent keep the defaults of DeviceQuery.
HttpReply listDevices(const store::DeviceRepository& devices, const ApiRequest& request) {
    store::DeviceQuery query;
    for (const auto& [name, value] : request.query) {
        if (name == "filter") {
            query.filter = value;
        } else if (name == "sort") {
            const auto sort = store::deviceSortOf(value);
            if (!sort) return badParameter("sort", "sort: not a column the list sorts by");
            query.sort = *sort;
        } else if (name == "order") {
            if (value != "asc" && value != "desc") return badParameter("order", "order: asc or desc");
            query.descending = value == "desc";
        } else if (name == "limit") {
            const auto limit = wholeNumber(value, 1, kMaxPage);
            if (!limit) return badParameter("limit", "limit: a whole number from 1 to 1000");
            query.limit = *limit;
        } else if (name == "offset") {
            // The upper bound is 2147483647; a larger offset gets the same reply as text that is
            // no number.
            const auto offset = wholeNumber(value, 0, static_cast<std::size_t>(INT32_MAX));
            if (!offset) return badParameter("offset", "offset: a whole number, 0 or more");
            query.offset = *offset;
        } else if (name == "site") {
            if (value.empty()) return badParameter("site", "site: empty");
            query.site = value;
        } else if (name == "state") {
            const auto state = store::deviceStateOf(value);
            if (!state) return badParameter("state", "state: present, vanished or expired");
            query.state = *state;
        } else {
            // An unknown name is refused rather than ignored, so a misspelt filter can't silently
            // return an unfiltered list.
            return badParameter(name, "unknown parameter");
        }
    }
    const store::DevicePage page = devices.listDevices(query);
    Json::Value out(Json::objectValue);
    out["devices"] = Json::Value(Json::arrayValue);
    for (const auto& device : page.devices) out["devices"].append(deviceJson(device));
    out["total"] = static_cast<Json::UInt64>(page.total);
    // The limit and offset come from the query, not the request, so a client that sent neither
    // learns which defaults were used.
    out["limit"] = static_cast<Json::UInt64>(query.limit);
    out["offset"] = static_cast<Json::UInt64>(query.offset);
    return HttpReply::json(http::status::ok, out);
}

HttpReply oneDevice(const store::DeviceRepository& devices, const ApiRequest& request) {
    const std::string mac(request.param("mac"));
    // Checked before the lookup, so a malformed address gives 400 and 404 is left for a
    // well-formed one that isn't found.
    if (!isMac(mac)) return badParameter("mac", "mac: six hexadecimal pairs separated by ':'");
    std::string site(kDefaultSite);
    for (const auto& [name, value] : request.query) {
        if (name != "site") return badParameter(name, "unknown parameter");
        if (value.empty()) return badParameter("site", "site: empty");
        site = value;
    }
    const auto device = devices.findDevice(site, mac);
    if (!device) return HttpReply::error(http::status::not_found, "no such device");
    return HttpReply::json(http::status::ok, deviceJson(*device));
}

HttpReply signIn(Accounts& accounts, const ApiRequest& request) {
    Json::Value body;
    // jsonBody either fills body or returns the reply to send, which is passed on as it is.
    if (auto refused = request.jsonBody(body)) return std::move(*refused);
    for (const char* field : {"user", "password"}) {
        // A missing field reads as null and so fails the same test as a number or an object.
        if (!body[field].isString())
            return badParameter(field, std::string(field) + ": a string is required");
    }
    // The password must be read before the next line sets it to null; the other way round,
    // asString would give an empty string.
    SecretText secret(body["password"].asString());
    body["password"] = Json::Value();
    const SignIn outcome = accounts.signIn(body["user"].asString(), std::move(secret), request.peer);
    switch (outcome.outcome) {
        case SignInOutcome::SignedIn: {
            Json::Value out(Json::objectValue);
            out["user"] = outcome.user;
            out["role"] = std::string(roleName(outcome.role));
            out["csrfToken"] = std::string(outcome.csrfToken.view());
            HttpReply reply = HttpReply::json(http::status::ok, out);
            reply.headers.emplace_back("Set-Cookie", std::string(outcome.setCookie.view()));
            return reply;
        }
        case SignInOutcome::Throttled: {
            HttpReply reply = HttpReply::error(http::status::too_many_requests, "too many failed sign-ins");
            // count() drops the duration's unit, and the header's number is read as seconds, so
            // retryAfter has to be counted in seconds.
            reply.headers.emplace_back("Retry-After", std::to_string(outcome.retryAfter.count()));
            return reply;
        }
        // Shares the reply after the switch, whose message doesn't tell whether the name or the
        // password was wrong.
        case SignInOutcome::Refused:
            break;
    }
    return HttpReply::error(http::status::unauthorized, "wrong user name or password");
}

HttpReply signOut(Accounts& accounts, const ApiRequest& request) {
    // The raw Cookie header is passed on; finding the session in it is left to Accounts, which
    // also supplies the Set-Cookie value for the reply.
    const SignOut outcome = accounts.signOut(request.header(http::field::cookie));
    HttpReply reply;
    reply.status = http::status::no_content;
    reply.headers.emplace_back("Set-Cookie", outcome.setCookie);
    return reply;
}

HttpReply createToken(Accounts& accounts, const ApiRequest& request) {
    Json::Value body;
    if (auto refused = request.jsonBody(body)) return std::move(*refused);
    for (const auto& name : body.getMemberNames()) {
        if (name != "name" && name != "role") return badParameter(name, "unknown field");
    }
    if (!body["name"].isString() || !Accounts::validName(body["name"].asString()))
        return badParameter(
            "name",
            "name: 1 to 64 lowercase letters, digits, '.', '_', '-' or '@', starting with a letter "
            "or a digit");
    // A role that is missing, not a string or not known to parseRole ends up as nullopt, so one
    // check covers the three cases.
    const auto role = body["role"].isString() ? parseRole(body["role"].asString()) : std::nullopt;
    if (!role) return badParameter("role", "role: viewer, operator or admin");
    const NewToken token = accounts.createToken(request.principal, body["name"].asString(), *role);
    // A taken name is a conflict with what exists and gets 409; other failures get 400. Both must
    // return before the reply below, which reads the new token's id and text.
    if (token.outcome == AccountOutcome::NameTaken)
        return HttpReply::error(http::status::conflict, accountOutcomeText(token.outcome), "name");
    if (token.outcome != AccountOutcome::Done)
        return HttpReply::error(http::status::bad_request, accountOutcomeText(token.outcome), "name");
    Json::Value out(Json::objectValue);
    out["id"] = token.id;
    out["name"] = body["name"].asString();
    out["role"] = std::string(roleName(*role));
    out["token"] = std::string(token.text.view());
    return HttpReply::json(http::status::created, out);
}

}  // namespace

// parts is a local copy, but its members are references, so the captures bind to the objects
// behind them and stay valid after this function returns. Capturing parts itself by reference
// would leave the handlers dangling.
void addApiRoutes(Router& router, ApiParts parts) {
    // Open because a caller has no session or token before signing in.
    router.add(http::verb::post, "/api/v1/session", RouteAccess::open(),
               [&accounts = parts.accounts](const ApiRequest& request) { return signIn(accounts, request); });
    router.add(
        http::verb::delete_, "/api/v1/session", RouteAccess::change(Role::Viewer),
        [&accounts = parts.accounts](const ApiRequest& request) { return signOut(accounts, request); });
    // The role is looked up from the permission, so this route follows a change in requiredRole.
    router.add(
        http::verb::post, "/api/v1/tokens", RouteAccess::change(requiredRole(Permission::ManageTokens)),
        [&accounts = parts.accounts](const ApiRequest& request) { return createToken(accounts, request); });
    router.add(
        http::verb::get, "/api/v1/devices", RouteAccess::read(),
        [&devices = parts.devices](const ApiRequest& request) { return listDevices(devices, request); });
    // The name in braces must match the one oneDevice passes to request.param.
    router.add(http::verb::get, "/api/v1/devices/{mac}", RouteAccess::read(),
               [&devices = parts.devices](const ApiRequest& request) { return oneDevice(devices, request); });
    router.add(http::verb::get, "/api/v1/events", RouteAccess::read(),
               [&events = parts.events](const ApiRequest& request) {
                   return HttpReply::eventStream(events.subscribe(request.lastEventId));
               });
    router.add(http::verb::get, "/api/v1/openapi.json", RouteAccess::read(),
               [](const ApiRequest&) { return HttpReply::json(http::status::ok, openApiDocument()); });
    addMetricsRoute(router, parts.metrics);
}

}  // namespace nimbrel::service
