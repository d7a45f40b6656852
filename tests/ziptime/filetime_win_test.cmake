# Compiles zip/filetime_win.c with a small driver for Windows and runs it under wine.
if(NOT CC)
    message("x86_64-w64-mingw32-gcc not found")
    return()
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
    COMMAND "${CC}" -std=c11 -Wall -Wextra -Werror -I "${SOURCE_DIR}/zip"
            -o "${WORK_DIR}/filetime_win_driver.exe"
            "${SOURCE_DIR}/tests/ziptime/filetime_win_driver.c" "${SOURCE_DIR}/zip/filetime_win.c"
    RESULT_VARIABLE built)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "cross compilation failed")
endif()

if(NOT WINE)
    message("wine64 not found: compiled only")
    return()
endif()

get_filename_component(wine_dir "${WINE}" DIRECTORY)
set(ENV{WINEPREFIX} "${WORK_DIR}/wineprefix")
set(ENV{WINEDEBUG} "-all")
set(ENV{DISPLAY} "")
execute_process(
    COMMAND "${WINE}" "${WORK_DIR}/filetime_win_driver.exe"
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE ran
    OUTPUT_VARIABLE output
    TIMEOUT 240)
message("${output}")
# Let this prefix's wine server end before the test does.
if(EXISTS "${wine_dir}/wineserver")
    execute_process(COMMAND "${wine_dir}/wineserver" -w)
endif()
if(NOT ran EQUAL 0)
    message(FATAL_ERROR "driver under wine: ${ran}")
endif()
