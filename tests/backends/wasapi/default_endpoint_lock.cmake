# Included by CTest after the discovered tests: the WASAPI tests that read which endpoint is the
# default, and the one that moves Wine's default output, take turns.
if(DEFINED brivane_backends_tests_TESTS)
  foreach(test IN LISTS brivane_backends_tests_TESTS)
    if(test MATCHES "^WasapiEndpoints\\." OR test MATCHES "^WasapiDevice\\.PlaybackOnTheDefaultEndpoint")
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK wine_default_endpoints)
    endif()
  endforeach()
endif()
