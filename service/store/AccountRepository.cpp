#include "service/store/AccountRepository.h"

#include "service/store/EnumText.h"

namespace nimbrel::store {

namespace {

constexpr std::pair<Role, const char*> kRoles[] = {
    {Role::Viewer, "viewer"}, {Role::Operator, "operator"}, {Role::Admin, "admin"}};

}  // namespace

const char* roleText(Role role) {
    return enumText(kRoles, role);
}
std::optional<Role> roleOf(std::string_view text) {
    return enumOf(kRoles, text);
}

}  // namespace nimbrel::store
