// The app's registration with Microsoft in the sandbox flavour, and the signed-in account as
// fixtures/microsoft.json holds it: what sign-in and Graph both need.
#pragma once
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace pellora::sandbox::microsoft {

inline constexpr std::string_view kClientId = "7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a";
inline constexpr std::string_view kRedirectUri = "http://localhost:17653/callback";
// Graph's application id: the audience of its access tokens.
inline constexpr std::string_view kGraphAudience = "00000003-0000-0000-c000-000000000000";

struct Account {
  std::string tenant, oid, name, mail, job_title, app_name, mobile, office;
  Json phones;
};

inline Account read_account(const Json& fixture) {
  const Json& user = fixture["user"];
  return Account{
      fixture["tenantId"],   user["oid"],        user["name"],        user["mail"],
      user["jobTitle"],      fixture["appName"], user["mobilePhone"], user["officeLocation"],
      user["businessPhones"]};
}

}  // namespace pellora::sandbox::microsoft
