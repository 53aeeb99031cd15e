#pragma once
// What the store reports when it cannot do what was asked. The kind lets a caller answer without
// reading the text (a name already taken is a conflict, not a server fault); the text never holds a
// password or a value bound into a query.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace nimbrel::store {

/// Seconds since 1970-01-01 UTC: every time the store keeps.
using UnixTime = std::int64_t;

enum class StoreErrorKind : std::uint8_t {
    BadUrl,        // the database URL or path does not parse
    Open,          // the database cannot be opened or reached
    SchemaTooNew,  // written by a newer program
    Invalid,       // a value the store refuses (an empty MAC, a window out of range, ...)
    Conflict,      // a name already taken
    NotFound,      // a record named by a change that is not there
    Database,      // any other failure of the database
};

class StoreError : public std::runtime_error {
  public:
    StoreError(StoreErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    StoreErrorKind kind() const { return kind_; }

  private:
    StoreErrorKind kind_;
};

}  // namespace nimbrel::store
