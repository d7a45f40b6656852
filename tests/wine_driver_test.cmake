# Compiles a small Win32 driver with mingw-w64 and runs it under wine in a prefix of its own; the
# driver's exit code is the test's result.
# -DCOMPILER= -DFLAGS=a|b -DSOURCES=x.c|y.c -DWORK_DIR= -DWINE= [-DWINESERVER=]
if(NOT COMPILER)
    message("mingw-w64 compiler not found")
    return()
endif()

string(REPLACE "|" ";" flags "${FLAGS}")
string(REPLACE "|" ";" sources "${SOURCES}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
    COMMAND "${COMPILER}" ${flags} -Wall -Wextra -Werror -o "${WORK_DIR}/driver.exe" ${sources}
    RESULT_VARIABLE built)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "cross compilation failed")
endif()

if(NOT WINE)
    message("wine64 not found: compiled only")
    return()
endif()

if(NOT WINESERVER)
    get_filename_component(wine_dir "${WINE}" DIRECTORY)
    set(WINESERVER "${wine_dir}/wineserver")
endif()
set(ENV{WINEPREFIX} "${WORK_DIR}/wineprefix")
set(ENV{WINEDEBUG} "-all")
set(ENV{DISPLAY} "")
execute_process(
    COMMAND "${WINE}" "${WORK_DIR}/driver.exe"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE ran
    OUTPUT_VARIABLE output
    TIMEOUT 240)
message("${output}")
# Let this prefix's wine server end before the test does.
if(EXISTS "${WINESERVER}")
    execute_process(COMMAND "${WINESERVER}" -w)
endif()
if(NOT ran EQUAL 0)
    message(FATAL_ERROR "driver under wine: ${ran}")
endif()
