# pellora_source(): one source the app can connect, as the build flavour knows it. Each file beside
# this one calls it once; the generated build_flavour.hpp lists them all, the page receives each
# one's configuration under its id, and open_url may open each one's sign-in pages.
#
#   pellora_source(ID <id> SIGN_IN <base URL of its sign-in pages> CONFIG <key> <value> ...)
#
# Values are placed in JSON strings; they come from the flavour's fixed addresses and identifiers
# that the source's file has checked against the provider's form.
set_property(GLOBAL PROPERTY PELLORA_SOURCE_ENTRIES "")
set_property(GLOBAL PROPERTY PELLORA_SOURCE_COUNT 0)

function(pellora_source)
  cmake_parse_arguments(PARSE_ARGV 0 SRC "" "ID;SIGN_IN" "CONFIG")
  if(NOT SRC_ID MATCHES "^[a-z][a-z0-9]*$")
    message(FATAL_ERROR "pellora_source: the id `${SRC_ID}` is not lower-case letters and digits")
  endif()
  list(LENGTH SRC_CONFIG config_length)
  math(EXPR odd "${config_length} % 2")
  if(odd)
    message(FATAL_ERROR "pellora_source(${SRC_ID}): CONFIG takes key and value pairs")
  endif()
  set(json "{}")
  while(SRC_CONFIG)
    list(POP_FRONT SRC_CONFIG key value)
    if(value MATCHES "[\"\\\\)]" OR key MATCHES "[^A-Za-z]")
      message(FATAL_ERROR "pellora_source(${SRC_ID}): `${key}` = `${value}` cannot be configured")
    endif()
    string(JSON json SET "${json}" "${key}" "\"${value}\"")
  endwhile()
  string(REGEX REPLACE "[\n ]+" " " json "${json}")
  get_property(entries GLOBAL PROPERTY PELLORA_SOURCE_ENTRIES)
  get_property(count GLOBAL PROPERTY PELLORA_SOURCE_COUNT)
  string(APPEND entries "    {\"${SRC_ID}\", \"${SRC_SIGN_IN}/*\", R\"json(${json})json\"},\n")
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY PELLORA_SOURCE_ENTRIES "${entries}")
  set_property(GLOBAL PROPERTY PELLORA_SOURCE_COUNT ${count})
endfunction()

# A production build without one of the public identifiers builds, and says so here; connecting
# that source then tells the user this build cannot sign in to it.
function(pellora_required_identifier variable)
  if(PELLORA_SERVICES STREQUAL "production" AND "${${variable}}" STREQUAL "")
    message(WARNING "${variable} is empty: this build cannot sign in to that service")
  endif()
endfunction()
