# Outlook: the Microsoft identity platform's sign-in and Graph's mail. A public client id (PKCE).
set(PELLORA_SANDBOX_MICROSOFT_PORT 17702 CACHE STRING "")
set(PELLORA_MICROSOFT_CLIENT_ID "" CACHE STRING "Microsoft identity platform application id (production flavour)")
if(PELLORA_SERVICES STREQUAL "production")
  set(MICROSOFT_LOGIN_BASE "https://login.microsoftonline.com")
  set(MICROSOFT_GRAPH_BASE "https://graph.microsoft.com")
  set(MICROSOFT_CLIENT_ID "${PELLORA_MICROSOFT_CLIENT_ID}")
else()
  set(MICROSOFT_LOGIN_BASE "http://${PELLORA_SANDBOX_HOST}:${PELLORA_SANDBOX_MICROSOFT_PORT}")
  set(MICROSOFT_GRAPH_BASE "${MICROSOFT_LOGIN_BASE}")
  set(MICROSOFT_CLIENT_ID "7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a")
endif()
# CMake's regular expressions have no counted repeats: the 8-4-4-4-12 groups are spelt out.
set(HEX4 "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]")
if(NOT MICROSOFT_CLIENT_ID MATCHES "^(${HEX4}${HEX4}-${HEX4}-${HEX4}-${HEX4}-${HEX4}${HEX4}${HEX4})?$")
  message(FATAL_ERROR "PELLORA_MICROSOFT_CLIENT_ID must be a GUID in lower-case hexadecimal")
endif()
pellora_required_identifier(PELLORA_MICROSOFT_CLIENT_ID)
# Scopes name Graph by its resource URI in both flavours; the sandbox accepts it as is.
pellora_source(ID outlook SIGN_IN "${MICROSOFT_LOGIN_BASE}" CONFIG
  clientId "${MICROSOFT_CLIENT_ID}"
  authorizeUrl "${MICROSOFT_LOGIN_BASE}/common/oauth2/v2.0/authorize"
  tokenUrl "${MICROSOFT_LOGIN_BASE}/common/oauth2/v2.0/token"
  graphBaseUrl "${MICROSOFT_GRAPH_BASE}/v1.0"
  graphScopeUri "https://graph.microsoft.com")
