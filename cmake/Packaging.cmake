# cpack -G DEB (run in the build folder) builds three Debian packages from the install
# components (cmake/Install.cmake):
#   ipmi-smm                       the tool, its example platforms and documents (tool)
#   libipmiinterfacesmm-dev        the freestanding core for firmware builds (core)
#   libipmiinterfacesmm-host-dev   the host libraries and headers (host), on top of the core's
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ipmi-interface-smm)
set(CPACK_PACKAGE_VENDOR "IpmiInterfaceSmm")
set(CPACK_PACKAGE_CONTACT "IpmiInterfaceSmm maintainers <ipmi-smm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IPMI SMM driver, its host platform and the ipmi-smm tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL tool core host)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ipmi-smm)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "ipmi-smm boots the IPMI SMM driver on a described platform\nand sends requests through the protocol it publishes.")

set(CPACK_DEBIAN_CORE_PACKAGE_NAME libipmiinterfacesmm-dev)
set(CPACK_DEBIAN_CORE_PACKAGE_ARCHITECTURE amd64)
set(CPACK_COMPONENT_CORE_DESCRIPTION
    "The freestanding IPMI SMM driver core for firmware builds\n(static libraries at -Os and -O2, headers, the symbols the firmware provides,\nCMake and pkg-config files, the bare-backend example).")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME libipmiinterfacesmm-host-dev)
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "libipmiinterfacesmm-dev (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_HOST_DESCRIPTION
    "The IPMI SMM driver's host platform, loader and device models,\nfor host programs that embed the simulator.")

include(CPack)
