# Included by CTest after the discovered tests. Every JACK test process runs its own dummy server,
# and a machine holds at most eight JACK servers at once (the server registry's slots), so the
# tests that start one take turns.
if(DEFINED brivane_backends_tests_TESTS)
  foreach(test IN LISTS brivane_backends_tests_TESTS)
    if(test MATCHES "Jack")
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK jack_servers)
    endif()
  endforeach()
endif()
