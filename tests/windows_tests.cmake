# The tests of the Windows build: the core's readers, the store, merging and
# statistics, the file identity and the writers' rules, file names beyond
# ASCII, and the window console and plot windows over the in-memory kit, built
# for Windows and run under wine (CMAKE_CROSSCOMPILING_EMULATOR). Only these
# are cross-built, to keep the build short; everything else is tested in the
# Linux build, and tarvo.exe itself by the Linux test test_win_program.
#
# GoogleTest is built from the sources Debian ships with libgtest-dev.
set(TARVO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TARVO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(TARVO_WINDOWS_TESTS
    test_hklf_reader test_condensed_reader test_dormek_reader test_instrument_reader
    test_scalepack_xds_readers test_cif_reader test_line_reader
    test_dataset_store test_merging test_statistics
    test_format test_file_identity test_output_files test_file_names test_window_console test_kit_plot)

# One prefix for every test run, made before the first of them.
set(TARVO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
find_program(TARVO_WINEBOOT wineboot)
if(TARVO_WINEBOOT)
  add_test(NAME WindowsTests.WinePrefix
           COMMAND sh -c "test -f '${TARVO_WINE_PREFIX}/system.reg' || '${TARVO_WINEBOOT}' -i")
  set_tests_properties(WindowsTests.WinePrefix PROPERTIES
                       FIXTURES_SETUP wine_prefix
                       ENVIRONMENT "WINEPREFIX=${TARVO_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
                       TIMEOUT 120)
endif()

foreach(name IN LISTS TARVO_WINDOWS_TESTS)
  # With the program's manifest: the same code page for the names of files.
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${CMAKE_SOURCE_DIR}/src/win32/manifest.rc)
  target_link_libraries(${name} PRIVATE tarvo_driver gtest gtest_main)
  target_compile_definitions(${name} PRIVATE
    TARVO_BINARY="$<TARGET_FILE:tarvo>"
    TARVO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    TARVO_SHARED_DATA="${CMAKE_SOURCE_DIR}/examples"
    TARVO_FRONTEND_KIT=1)
  # One wine process per test program: starting wine costs more than most
  # single tests.
  add_test(NAME WindowsTests.${name} COMMAND ${name})
  set_tests_properties(WindowsTests.${name} PROPERTIES
                       ENVIRONMENT "WINEPREFIX=${TARVO_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
                       FIXTURES_REQUIRED wine_prefix
                       TIMEOUT 300)
endforeach()
add_custom_target(windows_tests DEPENDS ${TARVO_WINDOWS_TESTS})
