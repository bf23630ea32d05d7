# Jira and Confluence: Atlassian's authorisation server and APIs, and the token-exchange service
# that holds the client secret (the app has only the public client id).
set(PELLORA_SANDBOX_ATLASSIAN_PORT 17703 CACHE STRING "")
set(PELLORA_SANDBOX_TOKEN_EXCHANGE_PORT 17704 CACHE STRING "")
set(PELLORA_ATLASSIAN_CLIENT_ID "" CACHE STRING "Atlassian OAuth app client id (production flavour)")
set(PELLORA_TOKEN_EXCHANGE_URL "" CACHE STRING "HTTPS base URL of the Atlassian token-exchange service (production flavour)")
if(PELLORA_SERVICES STREQUAL "production")
  set(ATLASSIAN_AUTH_BASE "https://auth.atlassian.com")
  set(ATLASSIAN_API_BASE "https://api.atlassian.com")
  set(ATLASSIAN_CLIENT_ID "${PELLORA_ATLASSIAN_CLIENT_ID}")
  set(TOKEN_EXCHANGE_URL "${PELLORA_TOKEN_EXCHANGE_URL}")
else()
  set(ATLASSIAN_AUTH_BASE "http://${PELLORA_SANDBOX_HOST}:${PELLORA_SANDBOX_ATLASSIAN_PORT}")
  set(ATLASSIAN_API_BASE "${ATLASSIAN_AUTH_BASE}")
  # The sandbox's own registration, and the token-exchange service that `make run` starts.
  set(ATLASSIAN_CLIENT_ID "SbxPelloraAtlassianClient0000001")
  set(TOKEN_EXCHANGE_URL "http://${PELLORA_SANDBOX_HOST}:${PELLORA_SANDBOX_TOKEN_EXCHANGE_PORT}")
endif()
string(LENGTH "${ATLASSIAN_CLIENT_ID}" ATLASSIAN_CLIENT_ID_LENGTH)
if(NOT ATLASSIAN_CLIENT_ID MATCHES "^[A-Za-z0-9]*$" OR
   NOT ATLASSIAN_CLIENT_ID_LENGTH MATCHES "^(0|32)$")
  message(FATAL_ERROR "PELLORA_ATLASSIAN_CLIENT_ID must be 32 letters and digits")
endif()
# The client secret lives with this service, so the app must reach it privately.
if(PELLORA_SERVICES STREQUAL "production" AND
   NOT TOKEN_EXCHANGE_URL MATCHES "^(https://[A-Za-z0-9.:/_-]*[A-Za-z0-9.:_-])?$")
  message(FATAL_ERROR "PELLORA_TOKEN_EXCHANGE_URL must be an https:// base URL without a trailing slash")
endif()
pellora_required_identifier(PELLORA_ATLASSIAN_CLIENT_ID)
pellora_required_identifier(PELLORA_TOKEN_EXCHANGE_URL)
# The authorisation server names the API by its production host in both flavours.
pellora_source(ID jira SIGN_IN "${ATLASSIAN_AUTH_BASE}" CONFIG
  clientId "${ATLASSIAN_CLIENT_ID}"
  authorizeUrl "${ATLASSIAN_AUTH_BASE}/authorize"
  apiBaseUrl "${ATLASSIAN_API_BASE}"
  audience "api.atlassian.com"
  tokenExchangeUrl "${TOKEN_EXCHANGE_URL}")
