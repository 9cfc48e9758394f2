# cmake -P script: the core as installed (PREFIX, component "core") holds the
# freestanding libraries, the allowed-symbol list and the core's headers, and nothing
# of the host side; the -Os library needs only allowed symbols and its size equals the
# build's own figure (EXPECT, the build's IpmiCoreFreestanding.size).
foreach(path lib/libIpmiCoreFreestanding.a lib/libIpmiCoreFreestandingO2.a
             share/IpmiInterfaceSmm/CoreAllowedSymbols.txt include/IpmiInterfaceSmm/IpmiInterface.h
             lib/cmake/IpmiInterfaceSmm/IpmiInterfaceSmmConfig.cmake lib/pkgconfig/IpmiInterfaceSmm.pc)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "Not installed: ${path}")
  endif()
endforeach()
foreach(path include/IpmiInterfaceSmm/Platform include/IpmiInterfaceSmm/Loader include/IpmiInterfaceSmm/Simulator
             lib/libIpmiPlatform.a lib/libIpmiCore.a lib/cmake/IpmiInterfaceSmm/IpmiInterfaceSmmHostTargets.cmake
             bin/ipmi-smm)
  if(EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "The core's component installs a host part: ${path}")
  endif()
endforeach()

set(ARCHIVE ${PREFIX}/lib/libIpmiCoreFreestanding.a)
set(ALLOWED ${PREFIX}/share/IpmiInterfaceSmm/CoreAllowedSymbols.txt)
set(OUTPUT ${PREFIX}/installed-core.o)
set(LEVEL -Os)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/CheckFreestanding.cmake)
