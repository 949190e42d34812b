# The short form of the database crash test: a few kills, some seconds.
add_test(NAME crash_edb_short COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/crash_edb.sh $<TARGET_FILE:hvtool> 2)
set_tests_properties(crash_edb_short PROPERTIES TIMEOUT 600)
