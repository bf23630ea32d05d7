// The app's registration with Microsoft in the sandbox flavour, and the signed-in account as
// fixtures/microsoft.json holds it: what sign-in and Graph both need.
#pragma once
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace pellora::sandbox::microsoft {

inline constexpr std::string_view kClientId = "7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a";
inline constexpr std::string_view kRedirectUri = "http://localhost:17653/callback";

// One app registration. The first is the app's own, multi-tenant, with its exact callback; the
// second is one a person registers in their own tenant and types into Settings: single-tenant,
// under "Mobile and desktop applications" with the redirect URI `http://localhost/callback`, whose
// port the identity platform ignores for loopback addresses while it still compares the path
// (Entra docs, "Redirect URI (reply URL) outline and restrictions", localhost exceptions).
struct Registration {
  std::string_view client_id;
  std::string_view redirect_uri;
  bool any_loopback_port;  // the port of a localhost redirect is not compared
  bool single_tenant;      // signs in only at its own tenant's endpoint, never /common
};
inline constexpr Registration kRegistrations[] = {
    {kClientId, kRedirectUri, false, false},
    {"0b7c3f5e-2a4d-4e6f-8a9b-1c2d3e4f5a6b", "http://localhost/callback", true, true},
};
inline const Registration* find_registration(std::string_view client_id) {
  for (const Registration& r : kRegistrations) {
    if (r.client_id == client_id) return &r;
  }
  return nullptr;
}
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
