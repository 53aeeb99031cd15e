#pragma once
// The result of a change to users or tokens, for the API's error body and the command line.

#include <string_view>

namespace nimbrel::service {

enum class AccountOutcome {
    Done,
    InvalidName,  // see `Accounts::validName`
    NameTaken,
    NoSuchUser,
    NoSuchToken,
    PasswordTooShort,
    PasswordTooLong,
    LastAdmin,  // the change would leave no enabled admin
};

/// A sentence for the outcome ("the last admin cannot be removed, disabled or demoted").
std::string_view accountOutcomeText(AccountOutcome outcome);

}  // namespace nimbrel::service
