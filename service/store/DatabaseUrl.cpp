#include "service/store/DatabaseUrl.h"

#include <cctype>
#include <charconv>
#include <utility>
#include <vector>

#include "service/store/StoreError.h"

namespace nimbrel::store {

namespace {

[[noreturn]] void bad(const std::string& why) {
    throw StoreError(StoreErrorKind::BadUrl, "bad database URL: " + why);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

/// True when every character is allowed by `allowed` or is a well-formed %XX escape.
template <typename Allowed>
bool encodedText(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(text[i])) {
            return false;
        }
    }
    return true;
}

bool unreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

bool userChar(char c) {
    return unreserved(c) || c == '!' || c == '$' || c == '\'' || c == '(' || c == ')' || c == '*' ||
           c == '+' || c == ';' || c == '=';
}

int hexValue(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0
               ? c - '0'
               : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

/// A checked text with its %XX escapes decoded.
std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            out += static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// Appends one libpq setting; its value must survive SOCI's reading of the connect text.
void addSetting(std::string& settings, std::string_view key, const std::string& value) {
    if (value.empty()) return;
    for (char c : value)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '\'' || c == '"' || c == '\\' || c == 0x7f)
            bad("the " + std::string(key) + " cannot hold spaces, quotes or backslashes" +
                (key == "password"
                     ? std::string(": put the password in a password file (~/.pgpass, or passfile=)")
                     : std::string()));
    if (!settings.empty()) settings += ' ';
    settings += key;
    settings += '=';
    settings += value;
}

void checkPort(std::string_view port) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535)
        bad("the port \"" + std::string(port) + "\" is not a number from 1 to 65535");
}

/// One host of the list, checked: its name (decoded) and its port (empty for the default).
std::pair<std::string, std::string> checkHost(std::string_view host) {
    std::string_view port;
    if (startsWith(host, "[")) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) bad("an IPv6 host lacks its closing ']'");
        const std::string_view inner = host.substr(1, close - 1);
        for (char c : inner)
            if (!isHex(c) && c != ':' && c != '.')
                bad("the IPv6 host \"" + std::string(inner) + "\" is malformed");
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') bad("unexpected text after an IPv6 host");
            port = rest.substr(1);
            checkPort(port);
        }
        return {std::string(inner), std::string(port)};
    }
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        checkPort(port);
        host = host.substr(0, colon);
    }
    if (!encodedText(host, unreserved))
        bad("the host \"" + std::string(host) + "\" has characters a host cannot have");
    return {decoded(host), std::string(port)};
}

void checkQuery(std::string_view query, std::string& settings) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0)
            bad("the parameter \"" + std::string(pair) + "\" is not key=value");
        const std::string_view key = pair.substr(0, equals);
        for (char c : key)
            if (!std::islower(static_cast<unsigned char>(c)) && c != '_')
                bad("the parameter name \"" + std::string(key) + "\" is not a connection setting");
        if (!encodedText(pair.substr(equals + 1),
                         [](char c) { return userChar(c) || c == '/' || c == ':' || c == ','; }))
            bad("the value of \"" + std::string(key) + "\" needs percent-encoding");
        addSetting(settings, key, decoded(pair.substr(equals + 1)));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

DatabaseUrl DatabaseUrl::sqliteFile(const std::filesystem::path& path) {
    if (path.empty()) bad("no database file given");
    const std::string text = path.string();
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20) bad("the file name has a control character");
    DatabaseUrl url;
    url.backend_ = Backend::Sqlite;
    url.path_ = std::filesystem::absolute(path).lexically_normal();
    if (!url.path_.has_filename()) bad("\"" + text + "\" names a folder, not a database file");
    url.shown_ = url.path_.string();
    return url;
}

DatabaseUrl DatabaseUrl::parse(std::string_view text) {
    if (text.empty()) bad("no database given");
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) bad("it has a control character");
    if (startsWith(text, "sqlite:")) {
        std::string_view path = text.substr(7);
        if (startsWith(path, "//")) path.remove_prefix(2);
        return sqliteFile(std::string(path));
    }
    const std::size_t schemeEnd = text.find("://");
    const bool hasScheme =
        schemeEnd != std::string_view::npos && schemeEnd > 0 &&
        std::isalpha(static_cast<unsigned char>(text[0])) != 0 &&
        text.substr(0, schemeEnd)
                .find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") ==
            std::string_view::npos;
    if (!hasScheme) return sqliteFile(std::string(text));
    const std::string_view scheme = text.substr(0, schemeEnd);
    if (scheme != "postgresql" && scheme != "postgres")
        bad("the scheme \"" + std::string(scheme) +
            "\" is not supported: give a file path, sqlite:PATH or postgresql://...");

    std::string_view rest = text.substr(schemeEnd + 3);
    if (rest.find('#') != std::string_view::npos) bad("a database URL has no fragment ('#')");
    const std::size_t authorityEnd = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // Checked before the host is read, so that no part of a password shows in a message about it.
    if (rest.find('@') != std::string_view::npos)
        bad("an '@' after the host: a '/' or '?' in the user name or password needs percent-encoding (%2F, "
            "%3F)");

    std::string shownAuthority(authority);
    std::string_view hosts = authority;
    std::string user;
    std::string password;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        hosts = authority.substr(at + 1);
        const std::size_t colon = userInfo.find(':');
        const std::string_view userText = userInfo.substr(0, colon);
        if (userText.empty()) bad("the user name before '@' is empty");
        if (!encodedText(userText, userChar)) bad("the user name needs percent-encoding");
        user = decoded(userText);
        if (colon != std::string_view::npos) {
            const std::string_view passwordText = userInfo.substr(colon + 1);
            if (!encodedText(passwordText, [](char c) { return userChar(c) || c == ':'; }))
                bad("the password needs percent-encoding");
            password = decoded(passwordText);
            shownAuthority = std::string(userText) + ":***@" + std::string(hosts);
        }
    }
    std::string hostList;
    std::vector<std::string> ports;
    bool anyPort = false;
    for (std::string_view list = hosts; !list.empty();) {
        const std::size_t comma = list.find(',');
        const std::string_view host = list.substr(0, comma);
        if (host.empty()) bad("an empty host in a list of hosts");
        auto [name, port] = checkHost(host);
        if (name.empty()) bad("a host has no name");
        hostList += (hostList.empty() ? "" : ",") + name;
        anyPort = anyPort || !port.empty();
        ports.push_back(port);
        if (comma == std::string_view::npos) break;
        if (comma + 1 == list.size()) bad("an empty host in a list of hosts");
        list.remove_prefix(comma + 1);
    }
    std::string portList;
    if (anyPort)  // libpq wants one port per host or one for all
        for (const std::string& port : ports)
            portList += (portList.empty() ? "" : ",") + (port.empty() ? "5432" : port);

    std::string_view database;
    std::string_view query;
    if (startsWith(rest, "/")) {
        const std::size_t question = rest.find('?');
        database = rest.substr(1, question == std::string_view::npos ? question : question - 1);
        if (question != std::string_view::npos) query = rest.substr(question + 1);
    } else if (startsWith(rest, "?")) {
        query = rest.substr(1);
    }
    if (!encodedText(database, userChar)) bad("the database name needs percent-encoding");

    DatabaseUrl url;
    url.backend_ = Backend::Postgresql;
    url.url_ = std::string(text);
    addSetting(url.settings_, "host", hostList);
    addSetting(url.settings_, "port", portList);
    addSetting(url.settings_, "user", user);
    addSetting(url.settings_, "password", password);
    addSetting(url.settings_, "dbname", decoded(database));
    checkQuery(query, url.settings_);

    // libpq takes a password from the query too; keep it out of what is shown.
    std::string shownQuery;
    for (std::string_view q = query; !q.empty();) {
        const std::size_t amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        shownQuery += shownQuery.empty() ? "?" : "&";
        shownQuery += startsWith(pair, "password=") ? std::string("password=***") : std::string(pair);
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    url.shown_ = std::string(scheme) + "://" + shownAuthority + "/" + std::string(database) + shownQuery;
    return url;
}

}  // namespace nimbrel::store
