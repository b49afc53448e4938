# The update service of a deployment: the address of its release manifest
# (TR_UPDATE_ENDPOINT) and the base64 text of its minisign public-key file
# (TR_UPDATE_PUBKEY). Both empty: the build has no update service, and an
# update check answers so without sending anything. Anything else must be a
# usable pair, or the configuration stops here rather than building a
# program that would ask an address it must not or verify against a key that
# cannot decode.
#
# Also runs as a script, for the tests:
#   cmake -DTR_UPDATE_ENDPOINT=... -DTR_UPDATE_PUBKEY=... -DTR_NODE=node -P cmake/TrUpdateService.cmake

set(TR_UPDATE_SERVICE_CHECKER ${CMAKE_CURRENT_LIST_DIR}/../tools/check_update_key.mjs)

function(tr_check_update_service endpoint pubkey node)
  if(endpoint STREQUAL "" AND pubkey STREQUAL "")
    return()
  endif()
  if(endpoint STREQUAL "" OR pubkey STREQUAL "")
    message(FATAL_ERROR "TR_UPDATE_ENDPOINT and TR_UPDATE_PUBKEY go together: set both for a build with an "
                        "update service, or neither for a build without one")
  endif()
  # https, a host, and a path ending in /latest.json; no query, fragment,
  # user part, blank, quote or backslash (the text becomes a C++ literal).
  if(NOT endpoint MATCHES "^https://[^/?#@ \t\"\\\\]+/([^?# \t\"\\\\]*/)?latest\\.json$")
    message(FATAL_ERROR "TR_UPDATE_ENDPOINT must be an https address whose path ends in /latest.json "
                        "(without query or fragment): ${endpoint}")
  endif()
  execute_process(COMMAND ${node} ${TR_UPDATE_SERVICE_CHECKER} ${pubkey}
                  RESULT_VARIABLE rc ERROR_VARIABLE why OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    string(STRIP "${why}" why)
    message(FATAL_ERROR "TR_UPDATE_PUBKEY must be the base64 text of a minisign public-key file: ${why}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tr_check_update_service("${TR_UPDATE_ENDPOINT}" "${TR_UPDATE_PUBKEY}" "${TR_NODE}")
  message(STATUS "update service settings accepted")
endif()
