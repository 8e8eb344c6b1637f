# Board image, checks and report. Included from CMakeLists.txt.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(link_script ${board_dir}/at91sam7l128.ld)
set(stack_flags -fstack-usage -fcallgraph-info=su)

add_executable(firmware
  src/main.cpp
  src/runtime_small.cpp
  ${firmware_sources}
  ${board_dir}/startup.S
  ${board_dir}/runtime_start.S
  ${board_dir}/exceptions.S)
target_include_directories(firmware PRIVATE src chip ${board_dir})
target_link_libraries(firmware PRIVATE tallix_core tallix_at91lib)
tallix_warnings(firmware)
# Address 0 and its neighbours are real memory here (the remap probe).
target_compile_options(firmware PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${stack_flags} --param=min-pagesize=0>)
# The game and display code runs on the same stack: its frames count too.
target_compile_options(tallix_core PRIVATE ${stack_flags})
target_compile_options(tallix_at91lib PRIVATE ${stack_flags} --param=min-pagesize=0)
target_link_options(firmware PRIVATE -nostartfiles -T${link_script}
  -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/firmware.map -Wl,--no-warn-rwx-segments)
set_target_properties(firmware PROPERTIES SUFFIX .elf LINK_DEPENDS ${link_script})

set(image ${CMAKE_CURRENT_BINARY_DIR}/firmware)
add_custom_command(TARGET firmware POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:firmware> ${image}.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:firmware> ${image}.hex
  BYPRODUCTS ${image}.bin ${image}.hex
  VERBATIM)

set(tools ${CMAKE_CURRENT_SOURCE_DIR}/tools)
set(report_args
  --elf $<TARGET_FILE:firmware>
  --objdump ${CMAKE_OBJDUMP}
  --callgraph-dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/firmware.dir
  --callgraph-dir $<TARGET_FILE_DIR:tallix_core>/CMakeFiles/tallix_core.dir
  --callgraph-dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/tallix_at91lib.dir
  --interrupt-roots ServeTimer0 ServeTimer1 ServeTimer2 ColumnChanged
  --spurious-roots defaultFiqHandler defaultIrqHandler defaultSpuriousHandler
  --indirect-targets ScanTick)
add_custom_target(firmware_report
  COMMAND ${Python3_EXECUTABLE} ${tools}/firmware_report.py ${report_args}
  DEPENDS firmware
  VERBATIM USES_TERMINAL)

add_test(NAME board.firmware_image
  COMMAND ${Python3_EXECUTABLE} ${tools}/check_image.py $<TARGET_FILE:firmware>)
add_test(NAME board.image_checker_rejects_faults
  COMMAND ${Python3_EXECUTABLE} ${tools}/test_check_image.py $<TARGET_FILE:firmware>)
add_test(NAME board.stack_fits
  COMMAND ${Python3_EXECUTABLE} ${tools}/firmware_report.py ${report_args})
add_test(NAME board.stack_report_rejects_faults
  COMMAND ${Python3_EXECUTABLE} ${tools}/test_firmware_report.py)
