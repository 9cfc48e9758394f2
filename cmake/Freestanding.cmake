# Builds the driver core as freestanding firmware code into one relocatable object
# and fails when that object needs any symbol outside the platform functions it is
# meant to call (cmake/CoreAllowedSymbols.txt). Prints the object's size, at -Os (the
# firmware build, target IpmiCoreObjectCheck) and at -O2 (for comparison, target
# IpmiCoreObjectSizeO2).
set(IPMI_FREESTANDING_FLAGS
  ${IPMI_WARNINGS} ${IPMI_CORE_FLAGS}
  -ffreestanding -fno-asynchronous-unwind-tables -mno-red-zone -fno-stack-protector
  -fno-sanitize=all -fno-pic
  $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)

function(ipmi_freestanding_core library target level)
  add_library(${library} OBJECT ${IPMI_CORE_SOURCES})
  target_include_directories(${library} PRIVATE ${IPMI_CORE_INCLUDES})
  target_compile_options(${library} PRIVATE ${IPMI_FREESTANDING_FLAGS} ${level})

  set(object ${CMAKE_BINARY_DIR}/${library}.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND}
      "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${library}>,:>"
      -DOUTPUT=${object}
      -DALLOWED=${CMAKE_SOURCE_DIR}/cmake/CoreAllowedSymbols.txt
      -DLINKER=${CMAKE_LINKER}
      -DNM=${CMAKE_NM}
      -DSIZE=size
      -DLEVEL=${level}
      -P ${CMAKE_SOURCE_DIR}/cmake/CheckFreestanding.cmake
    DEPENDS $<TARGET_OBJECTS:${library}> ${CMAKE_SOURCE_DIR}/cmake/CoreAllowedSymbols.txt
            ${CMAKE_SOURCE_DIR}/cmake/CheckFreestanding.cmake
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${object})
endfunction()

ipmi_freestanding_core(IpmiCoreFreestanding IpmiCoreObjectCheck -Os)
ipmi_freestanding_core(IpmiCoreFreestandingO2 IpmiCoreObjectSizeO2 -O2)
