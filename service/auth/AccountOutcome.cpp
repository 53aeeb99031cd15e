/*
 * Turns an account outcome into fixed text. The views point to string literals, so they stay valid
 * after the call.
 */
#include "service/auth/AccountOutcome.h"

namespace nimbrel::service {

std::string_view accountOutcomeText(AccountOutcome outcome) {
    // Without a default label, compilers can warn when a new enumerator has no case.
    switch (outcome) {
        case AccountOutcome::Done:
            return "done";
        case AccountOutcome::InvalidName:
            // Repeats the name rule as text, so the two must change together.
            return "a name is 1 to 64 characters: lowercase letters, digits, '.', '_', '-' and '@', "
                   "starting with a letter or digit";
        case AccountOutcome::NameTaken:
            return "the name is taken";
        case AccountOutcome::NoSuchUser:
            return "no such user";
        case AccountOutcome::NoSuchToken:
            return "no such token";
        case AccountOutcome::PasswordTooShort:
            return "the password is too short";
        case AccountOutcome::PasswordTooLong:
            return "the password is too long";
        case AccountOutcome::LastAdmin:
            return "the last admin cannot be removed, disabled or demoted";
    }
    // Reached only by a value that matches no case, which gives an empty view.
    return "";
}

}  // namespace nimbrel::service
