# Board build: ARM7TDMI (AT91SAM7L128), Thumb with interworking.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size")

set(TALLIX_CPU_FLAGS "-mcpu=arm7tdmi -mthumb -mthumb-interwork")
set(CMAKE_C_FLAGS_INIT "${TALLIX_CPU_FLAGS} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${TALLIX_CPU_FLAGS} -ffunction-sections -fdata-sections -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-mcpu=arm7tdmi -mthumb-interwork")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections --specs=nano.specs --specs=nosys.specs")
# Debug information costs no flash (it stays in the ELF) and lets gdb show
# the source on the emulated board (docs/debugging.md); where its paths
# point is set in CMakeLists.txt (TALLIX_REPRODUCIBLE_PATHS).
set(TALLIX_DEBUG_FLAGS "-g")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Os ${TALLIX_DEBUG_FLAGS}")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os ${TALLIX_DEBUG_FLAGS}")
set(CMAKE_ASM_FLAGS_MINSIZEREL_INIT "${TALLIX_DEBUG_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(TALLIX_BOARD ON)
