#include "tools/box_emulator/box_roles.h"

#include <vector>

namespace {

// Filled while static objects are built, before main runs.
std::vector<TBoxRole>& Roles() {
  static std::vector<TBoxRole> roles;
  return roles;
}

}  // namespace

TBoxRoleRegistration::TBoxRoleRegistration(const TBoxRole& role) {
  Roles().push_back(role);
}

const TBoxRole* FindBoxRole(std::string_view name, bool strict) {
  for (const TBoxRole& role : Roles()) {
    if (name == role.name && role.strict == strict) return &role;
  }
  return nullptr;
}
