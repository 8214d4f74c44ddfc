# add_project_library(NAME VERSION x.y.z SOVERSION n SOURCES ... [LINK ...]
#                     [PRIVATE_LINK ...] [PKG_REQUIRES "..."] [PKG_LIBS_PRIVATE "..."])
# Builds a shared library with a SONAME and hidden visibility; exported symbols
# are the ones marked in the public headers under <NAME>/include. Installs the
# library, its headers, a pkg-config file and a CMake package config.
set(_WL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(add_project_library name)
  cmake_parse_arguments(ARG "" "VERSION;SOVERSION;PKG_REQUIRES;PKG_LIBS_PRIVATE;DESCRIPTION;CONFIG_DEPENDENCIES;EXPORT_MAP"
                        "SOURCES;LINK;PRIVATE_LINK" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(watchlayer::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES
    VERSION ${ARG_VERSION} SOVERSION ${ARG_SOVERSION}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    # Installed, the libraries find each other in their own folder (framepipe
    # needs camlink), wherever the prefix is: a host's run path covers only
    # its own dependencies, not its libraries'.
    INSTALL_RPATH "\$ORIGIN")
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # In a fuzzing build clang's sanitizer runtimes are linked into the
  # programs only, so the libraries leave those symbols to them.
  if(NOT WL_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  # The version script lists exactly what leaves the library, so template
  # instances of the standard library stay inside.
  if(ARG_EXPORT_MAP)
    get_filename_component(export_map ${ARG_EXPORT_MAP} ABSOLUTE)
    target_link_options(${name} PRIVATE -Wl,--version-script=${export_map})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${export_map})
  endif()
  if(ARG_LINK)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  endif()
  if(ARG_PRIVATE_LINK)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LINK})
  endif()

  install(TARGETS ${name} EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT ${name}Targets NAMESPACE watchlayer::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})

  include(CMakePackageConfigHelpers)
  set(PACKAGE_NAME ${name})
  # CMake code the installed package config runs before loading the targets,
  # to find what the library's public link interface names.
  set(WL_CONFIG_DEPENDENCIES "${ARG_CONFIG_DEPENDENCIES}")
  configure_package_config_file(${_WL_CMAKE_DIR}/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    VERSION ${ARG_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})

  # The pkg-config file finds its prefix relative to itself, so the install
  # works under any --prefix.
  file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(PC_NAME ${name})
  set(PC_VERSION ${ARG_VERSION})
  set(PC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(PC_REQUIRES "${ARG_PKG_REQUIRES}")
  set(PC_LIBS_PRIVATE "${ARG_PKG_LIBS_PRIVATE}")
  configure_file(${_WL_CMAKE_DIR}/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
