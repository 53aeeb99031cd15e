/*
 * Maps each refusal reason to a fixed sentence for the error body, built from nothing in the
 * request, so the returned view refers to a literal and stays valid.
 */
#include "service/auth/Authorizer.h"

namespace nimbrel::service {

std::string_view refusalText(AuthRefusal refusal) {
    switch (refusal) {
        case AuthRefusal::None:
            return "";
        case AuthRefusal::NoCredentials:
            return "credentials are required";
        case AuthRefusal::BadCredentials:
            return "the credentials are not valid";
        case AuthRefusal::SessionExpired:
            return "the session has expired";
        case AuthRefusal::CsrfTokenMissing:
            return "a CSRF token is required for changes";
        case AuthRefusal::CsrfTokenWrong:
            return "the CSRF token does not match the session";
        case AuthRefusal::RoleTooLow:
            return "the role does not allow this";
    }
    // Reached only by a value outside the enumeration; leaving out a default label lets the
    // compiler warn when a new reason has no sentence.
    return "";
}

}  // namespace nimbrel::service
