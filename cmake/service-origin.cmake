# Checks the service origin and writes it into a generated header for the back end.
string(REGEX REPLACE "/+$" "" VELMORA_SERVICE_ORIGIN "${VELMORA_SERVICE_ORIGIN}")
if(NOT VELMORA_SERVICE_ORIGIN MATCHES "^https?://[^/]+$")
  message(FATAL_ERROR "VELMORA_SERVICE_ORIGIN must be an origin like https://host[:port], got '${VELMORA_SERVICE_ORIGIN}'")
endif()
if(VELMORA_SERVICE_ORIGIN MATCHES "^http://"
   AND NOT VELMORA_SERVICE_ORIGIN MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?$")
  message(FATAL_ERROR "Plain http is only allowed for loopback addresses: ${VELMORA_SERVICE_ORIGIN}")
endif()
if(VELMORA_RELEASE AND NOT VELMORA_SERVICE_ORIGIN MATCHES "^https://")
  message(FATAL_ERROR "A release build needs an https service origin, got ${VELMORA_SERVICE_ORIGIN}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
