# Slack: the Web API and its sign-in pages. A public client id (PKCE, no secret anywhere).
set(PELLORA_SANDBOX_SLACK_PORT 17701 CACHE STRING "")
set(PELLORA_SLACK_CLIENT_ID "" CACHE STRING "Slack app client id (production flavour)")
if(PELLORA_SERVICES STREQUAL "production")
  set(SLACK_BASE "https://slack.com")
  set(SLACK_CLIENT_ID "${PELLORA_SLACK_CLIENT_ID}")
else()
  set(SLACK_BASE "http://${PELLORA_SANDBOX_HOST}:${PELLORA_SANDBOX_SLACK_PORT}")
  set(SLACK_CLIENT_ID "20000000000001.30000000000002")
endif()
# Checked here so that nothing but an identifier of the provider's form reaches generated source.
if(NOT SLACK_CLIENT_ID MATCHES "^([0-9]+\\.[0-9]+)?$")
  message(FATAL_ERROR "PELLORA_SLACK_CLIENT_ID must be two decimal numbers joined by a dot")
endif()
pellora_required_identifier(PELLORA_SLACK_CLIENT_ID)
pellora_source(ID slack SIGN_IN "${SLACK_BASE}" CONFIG
  clientId "${SLACK_CLIENT_ID}"
  authorizeUrl "${SLACK_BASE}/oauth/v2/authorize"
  apiBaseUrl "${SLACK_BASE}/api")
