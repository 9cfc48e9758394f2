# Builds the driver core as freestanding firmware code, as the static libraries a
# firmware build links: IpmiCoreFreestanding at -Os (the firmware build) and
# IpmiCoreFreestandingO2 at -O2 (faster, larger). The core's objects are linked into
# one relocatable object, and the build fails when that object needs any symbol
# outside the platform functions the core is meant to call
# (cmake/CoreAllowedSymbols.txt); it prints the object's size (targets
# IpmiCoreObjectCheck and IpmiCoreObjectSizeO2) and writes it beside the object
# (<library>.size). The library holds that one checked object, so what is installed
# is exactly what was checked and sized.
set(IPMI_FREESTANDING_FLAGS
  ${IPMI_WARNINGS} ${IPMI_CORE_FLAGS}
  -ffreestanding -fno-asynchronous-unwind-tables -mno-red-zone -fno-stack-protector
  -fno-sanitize=all -fno-pic
  $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)

function(ipmi_freestanding_core library target level)
  add_library(${library}Objects OBJECT ${IPMI_CORE_SOURCES})
  target_include_directories(${library}Objects PRIVATE ${IPMI_CORE_INCLUDES})
  target_compile_options(${library}Objects PRIVATE ${IPMI_FREESTANDING_FLAGS} ${level})

  set(object ${CMAKE_BINARY_DIR}/${library}.o)
  add_custom_command(
    OUTPUT ${object} ${CMAKE_BINARY_DIR}/${library}.size
    COMMAND ${CMAKE_COMMAND}
      "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${library}Objects>,:>"
      -DOUTPUT=${object}
      -DFIGURE=${CMAKE_BINARY_DIR}/${library}.size
      -DALLOWED=${CMAKE_SOURCE_DIR}/cmake/CoreAllowedSymbols.txt
      -DLINKER=${CMAKE_LINKER}
      -DNM=${CMAKE_NM}
      -DSIZE=size
      -DLEVEL=${level}
      -P ${CMAKE_SOURCE_DIR}/cmake/CheckFreestanding.cmake
    DEPENDS $<TARGET_OBJECTS:${library}Objects> ${CMAKE_SOURCE_DIR}/cmake/CoreAllowedSymbols.txt
            ${CMAKE_SOURCE_DIR}/cmake/CheckFreestanding.cmake
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${object})

  add_library(${library} STATIC ${object})
  set_target_properties(${library} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${library} PUBLIC ${IPMI_CORE_INTERFACE_INCLUDES})
  add_dependencies(${library} ${target})
endfunction()

ipmi_freestanding_core(IpmiCoreFreestanding IpmiCoreObjectCheck -Os)
ipmi_freestanding_core(IpmiCoreFreestandingO2 IpmiCoreObjectSizeO2 -O2)
