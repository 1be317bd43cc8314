# pellidor_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [NEEDS_PG_CLUSTER])
# NEEDS_PG_CLUSTER: every case runs after the throw-away PostgreSQL cluster of
# tests/records has started, and the binary knows where that cluster's state file is.
# One test executable per area; each GoogleTest case becomes its own CTest test.
include(GoogleTest)
function(pellidor_add_test name)
    cmake_parse_arguments(T "NEEDS_PG_CLUSTER" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} pellidor_testsupport GTest::gtest GTest::gtest_main)
    set(extra)
    if(T_NEEDS_PG_CLUSTER)
        target_compile_definitions(${name} PRIVATE
            PELLIDOR_TEST_PG_STATE_FILE="${CMAKE_BINARY_DIR}/pg-test-cluster.state")
        set(extra FIXTURES_REQUIRED pg_cluster)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${T_LABELS}" ${extra})
endfunction()
