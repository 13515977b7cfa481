# Included by CTest after the discovered tests. The Windows stage's two null sinks are shared by
# every test process: the WASAPI tests that read which endpoint is the default take turns with
# the one that moves Wine's default output, and the tests that listen for a tone on a sink's
# monitor take turns with each other.
if(DEFINED brivane_backends_tests_TESTS)
  foreach(test IN LISTS brivane_backends_tests_TESTS)
    if(test MATCHES "^WasapiEndpoints\\." OR test MATCHES "^WasapiDevice\\.(Playback|Capture)OnTheDefaultEndpoint")
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK wine_default_endpoints)
    elseif(test MATCHES "^WasapiDevice\\.(ToneReaches|DuplexCarries)" OR test MATCHES "^Backends/LegacyDevice\\.")
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK null_sink_content)
    endif()
  endforeach()
endif()
