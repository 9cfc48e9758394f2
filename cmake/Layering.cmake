# The libraries form layers, bottom up, and each may link only the layers below it:
# the backend the core calls, the core, the loader that drives the core, the device
# models. Three checks keep the arrows one way:
#   - at configure time: every link of an Ipmi library to another one points down;
#   - the test "Layering.LibrariesNeedNothingFromAbove" reads the built archives and
#     fails when one needs a symbol that only a library above it defines (a cycle the
#     target links would hide, such as the backend calling the core);
#   - the test "Layering.SourcesIncludeNothingFromAbove" fails when a source includes
#     a header of a layer above its own (the declarations under Include/ are everyone's).
set(IPMI_LAYERS IpmiPlatform IpmiCore IpmiLoader IpmiSimulator)
# Their folders, in the same order ('|' between the folders of one layer).
set(IPMI_LAYER_FOLDERS "Platform,Interface|Library,Loader,Simulator")

function(ipmi_check_layer_links)
  list(LENGTH IPMI_LAYERS count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    list(GET IPMI_LAYERS ${index} target)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      list(FIND IPMI_LAYERS "${link}" linked)
      if(linked GREATER_EQUAL index)
        message(FATAL_ERROR "${target} links ${link}, which is not below it (layers, bottom up: ${IPMI_LAYERS})")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ipmi_check_layer_links)

if(IPMI_BUILD_TESTS)
  set(pairs "")
  foreach(target IN LISTS IPMI_LAYERS)
    list(APPEND pairs "${target}=$<TARGET_FILE:${target}>")
  endforeach()
  string(JOIN "," archives ${pairs})
  add_test(NAME Layering.LibrariesNeedNothingFromAbove
           COMMAND ${CMAKE_COMMAND} "-DARCHIVES=${archives}" -DNM=${CMAKE_NM}
                   -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayering.cmake)
  set_tests_properties(Layering.LibrariesNeedNothingFromAbove PROPERTIES LABELS unit)
  add_test(NAME Layering.SourcesIncludeNothingFromAbove
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} "-DLAYERS=${IPMI_LAYER_FOLDERS}"
                   -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake)
  set_tests_properties(Layering.SourcesIncludeNothingFromAbove PROPERTIES LABELS unit)
endif()
