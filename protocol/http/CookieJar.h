#pragma once
// The web login cookies of every device, kept in memory and keyed by the device URL
// ("https://" + address), so every conversation with one device shares one session. Nothing is
// written to disk.

#include <map>
#include <string>
#include <string_view>

#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class CookieJar {
  public:
    /// Stores cookie data "name=value" (attributes after ';' ignored); an empty value clears it.
    void set(const std::string& url, std::string_view data);
    /// The Cookie header for the URL: "a=1; b=2", cleared cookies left out.
    std::string header(const std::string& url) const;
    /// The value of one cookie; empty when absent or cleared.
    std::string value(const std::string& url, const std::string& name) const;

  private:
    mutable Mutex mutex_;
    std::map<std::string, std::map<std::string, std::string>> cookies_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel
