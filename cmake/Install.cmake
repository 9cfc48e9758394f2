# cmake --install, by component:
#   core  what a firmware build links: the freestanding core at -Os and -O2, the
#         core's headers, the allowed-symbol list, the bare-backend example, the
#         CMake package configuration (IpmiInterfaceSmm::Core, ::CoreO2) and pkg-config files;
#   host  the host libraries (backend, core, loader, models) and their headers, for
#         host programs that embed the simulator (IpmiInterfaceSmm::Host);
#   tool  the command-line tool with its examples and documents (Tools/CMakeLists.txt).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(IPMI_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/IpmiInterfaceSmm)
set(IPMI_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/IpmiInterfaceSmm)
set(IPMI_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/IpmiInterfaceSmm)

set_target_properties(IpmiCoreFreestanding PROPERTIES EXPORT_NAME Core)
set_target_properties(IpmiCoreFreestandingO2 PROPERTIES EXPORT_NAME CoreO2)
install(TARGETS IpmiCoreFreestanding IpmiCoreFreestandingO2 EXPORT IpmiInterfaceSmmCore
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT core)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/Include/ DESTINATION ${IPMI_HEADER_DIR} COMPONENT core)
foreach(folder Interface Library)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/ DESTINATION ${IPMI_HEADER_DIR}/${folder} COMPONENT core
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/CoreAllowedSymbols.txt DESTINATION ${IPMI_SHARE_DIR} COMPONENT core)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/bare-backend DESTINATION ${IPMI_SHARE_DIR}/examples COMPONENT core)
install(EXPORT IpmiInterfaceSmmCore NAMESPACE IpmiInterfaceSmm:: FILE IpmiInterfaceSmmCoreTargets.cmake
        DESTINATION ${IPMI_PACKAGE_DIR} COMPONENT core)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/IpmiInterfaceSmmConfig.cmake.in
  ${CMAKE_BINARY_DIR}/IpmiInterfaceSmmConfig.cmake
  INSTALL_DESTINATION ${IPMI_PACKAGE_DIR}
  PATH_VARS IPMI_SHARE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/IpmiInterfaceSmmConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/IpmiInterfaceSmmConfig.cmake ${CMAKE_BINARY_DIR}/IpmiInterfaceSmmConfigVersion.cmake
        DESTINATION ${IPMI_PACKAGE_DIR} COMPONENT core)

# pkg-config: the prefix is found from the file's own place, so the files stay true
# wherever the tree is installed or unpacked.
file(RELATIVE_PATH IPMI_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" IPMI_PC_TO_PREFIX "${IPMI_PC_TO_PREFIX}")
foreach(variant IN ITEMS "IpmiInterfaceSmm;IpmiCoreFreestanding;-Os" "IpmiInterfaceSmm-O2;IpmiCoreFreestandingO2;-O2")
  list(GET variant 0 IPMI_PC_NAME)
  list(GET variant 1 IPMI_PC_LIBRARY)
  list(GET variant 2 IPMI_PC_LEVEL)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/IpmiInterfaceSmm.pc.in ${CMAKE_BINARY_DIR}/${IPMI_PC_NAME}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${IPMI_PC_NAME}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT core)
endforeach()

# The host libraries under the names the package gives them.
add_library(IpmiHost INTERFACE)
target_link_libraries(IpmiHost INTERFACE IpmiSimulator IpmiLoader IpmiCore IpmiPlatform)
if(IPMI_SANITIZE)
  # Libraries built with the sanitizers need their runtime in whatever links them.
  target_link_options(IpmiHost INTERFACE -fsanitize=address,undefined)
endif()
foreach(pair IN ITEMS "IpmiPlatform;HostPlatform" "IpmiCore;HostCore" "IpmiLoader;HostLoader"
                      "IpmiSimulator;HostSimulator" "IpmiHost;Host")
  list(GET pair 0 target)
  list(GET pair 1 name)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
endforeach()
install(TARGETS IpmiPlatform IpmiCore IpmiLoader IpmiSimulator IpmiHost EXPORT IpmiInterfaceSmmHost
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host)
foreach(folder Platform Loader Simulator)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}/ DESTINATION ${IPMI_HEADER_DIR}/${folder} COMPONENT host
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(EXPORT IpmiInterfaceSmmHost NAMESPACE IpmiInterfaceSmm:: FILE IpmiInterfaceSmmHostTargets.cmake
        DESTINATION ${IPMI_PACKAGE_DIR} COMPONENT host)
