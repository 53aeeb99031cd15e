/*
 * Keeps names and values per exact URL string under one mutex. Readers get copies, so nothing
 * refers into the map once the lock is released.
 */
#include "protocol/http/CookieJar.h"

namespace nimbrel {

namespace {
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}
}  // namespace

void CookieJar::set(const std::string& url, std::string_view data) {
    // Without a ';' find gives npos and the whole text stays. "a = 1; Path=/" stores "1" under
    // "a".
    data = data.substr(0, data.find(';'));
    // Only the first '=' splits, so "a=b=c" stores "b=c".
    const auto equals = data.find('=');
    if (equals == std::string_view::npos) return;
    const std::string name(trim(data.substr(0, equals)));
    if (name.empty()) return;
    std::string value(trim(data.substr(equals + 1)));
    MutexLock guard(mutex_);
    cookies_[url][name] = std::move(value);
}

std::string CookieJar::header(const std::string& url) const {
    MutexLock guard(mutex_);
    std::string out;
    const auto it = cookies_.find(url);
    if (it == cookies_.end()) return out;
    for (const auto& [name, value] : it->second) {
        // A cleared cookie stays in the map with an empty value, so it has to be skipped here.
        if (value.empty()) continue;
        if (!out.empty()) out += "; ";
        out += name + "=" + value;
    }
    return out;
}

std::string CookieJar::value(const std::string& url, const std::string& name) const {
    MutexLock guard(mutex_);
    const auto it = cookies_.find(url);
    if (it == cookies_.end()) return {};
    const auto cookie = it->second.find(name);
    return cookie == it->second.end() ? std::string() : cookie->second;
}

}  // namespace nimbrel
