# Builds the driver core as freestanding firmware code into one relocatable object
# and fails when that object needs any symbol outside the platform functions it is
# meant to call (cmake/CoreAllowedSymbols.txt). Prints the object's size.
add_library(IpmiCoreFreestanding OBJECT ${IPMI_CORE_SOURCES})
target_include_directories(IpmiCoreFreestanding PRIVATE ${IPMI_CORE_INCLUDES})
target_compile_options(IpmiCoreFreestanding PRIVATE
  ${IPMI_WARNINGS} ${IPMI_CORE_FLAGS}
  -ffreestanding -fno-asynchronous-unwind-tables -mno-red-zone -fno-stack-protector
  -fno-sanitize=all -fno-pic -Os
  $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)

set(IPMI_CORE_OBJECT ${CMAKE_BINARY_DIR}/IpmiCoreFreestanding.o)
add_custom_command(
  OUTPUT ${IPMI_CORE_OBJECT}
  COMMAND ${CMAKE_COMMAND}
    "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:IpmiCoreFreestanding>,:>"
    -DOUTPUT=${IPMI_CORE_OBJECT}
    -DALLOWED=${CMAKE_SOURCE_DIR}/cmake/CoreAllowedSymbols.txt
    -DLINKER=${CMAKE_LINKER}
    -DNM=${CMAKE_NM}
    -DSIZE=size
    -P ${CMAKE_SOURCE_DIR}/cmake/CheckFreestanding.cmake
  DEPENDS $<TARGET_OBJECTS:IpmiCoreFreestanding> ${CMAKE_SOURCE_DIR}/cmake/CoreAllowedSymbols.txt
          ${CMAKE_SOURCE_DIR}/cmake/CheckFreestanding.cmake
  COMMAND_EXPAND_LISTS
  VERBATIM)
add_custom_target(IpmiCoreObjectCheck ALL DEPENDS ${IPMI_CORE_OBJECT})
