# pellidor_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test executable per area; each GoogleTest case becomes its own CTest test.
include(GoogleTest)
function(pellidor_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} pellidor_testsupport GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${T_LABELS}")
endfunction()
