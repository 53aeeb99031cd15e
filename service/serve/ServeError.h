#pragma once
// Why the service cannot start or an account cannot be added: a sentence for the administrator.

#include <stdexcept>

namespace nimbrel::service {

class ServeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace nimbrel::service
