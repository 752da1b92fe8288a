# What `cmake --install` puts where (GNUInstallDirs):
#   include/formula/              formula.hpp (C++) and formula.h (C)
#   lib/                          libformula-engine.so.1 (SONAME) and libformula-engine.a
#   lib/cmake/FormulaEngine/      the CMake package: FormulaEngine::formula, ::formula_static
#   lib/pkgconfig/                formula-engine.pc
#   lib/formula-engine/           the automation server libformula.so and the formula tool,
#                                 which finds the server beside itself
#   bin/formula                   a link to the tool
#   share/man/man1/formula.1      the tool's manual
#   share/doc/FormulaEngine/      LICENSE
# On Windows the server and the tool go to bin/ side by side.
#
# Each file belongs to one component, which the Debian packages
# (packaging/debian) take one a package:
#   Runtime       the shared library                     libformula-engine1
#   Development   headers, the library's link, the static
#                 archive, the CMake package, pkg-config   libformula-engine-dev
#   Tool          the tool, its server library, its manual formula-engine
#   python        the Python module (python/CMakeLists.txt) python3-formula-engine
#   Documentation the licence (each package carries its own copyright file)
include(CMakePackageConfigHelpers)

set(FORMULA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/FormulaEngine)

install(TARGETS formula_engine formula_engine_static EXPORT FormulaEngineTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/formula/formula.hpp ${PROJECT_SOURCE_DIR}/include/formula/formula.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/formula COMPONENT Development)
install(EXPORT FormulaEngineTargets NAMESPACE FormulaEngine:: DESTINATION ${FORMULA_CMAKE_DIR}
  COMPONENT Development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/FormulaEngineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/FormulaEngineConfig.cmake INSTALL_DESTINATION ${FORMULA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/FormulaEngineConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/FormulaEngineConfig.cmake ${PROJECT_BINARY_DIR}/FormulaEngineConfigVersion.cmake
  DESTINATION ${FORMULA_CMAKE_DIR} COMPONENT Development)

# The pkg-config file finds the prefix from its own place, so the tree can be
# installed under any --prefix and moved. A system package names its prefix
# instead (FORMULA_PC_RELOCATABLE=OFF), so that pkg-config sees the system's
# own directories and leaves them out of the flags it prints.
option(FORMULA_PC_RELOCATABLE "formula-engine.pc finds its prefix from its own place" ON)
function(formula_prefix_relative dir result)
  if(IS_ABSOLUTE "${dir}")
    set(${result} "${dir}" PARENT_SCOPE)
  else()
    set(${result} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(FORMULA_PC_RELOCATABLE)
  file(RELATIVE_PATH FORMULA_PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" FORMULA_PC_PREFIX "\${pcfiledir}/${FORMULA_PC_PREFIX}")
else()
  set(FORMULA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
formula_prefix_relative("${CMAKE_INSTALL_INCLUDEDIR}" FORMULA_PC_INCLUDEDIR)
formula_prefix_relative("${CMAKE_INSTALL_LIBDIR}" FORMULA_PC_LIBDIR)
configure_file(${PROJECT_SOURCE_DIR}/cmake/formula-engine.pc.in ${PROJECT_BINARY_DIR}/formula-engine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/formula-engine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Documentation)

if(FORMULA_BUILD_SERVER)
  configure_file(${PROJECT_SOURCE_DIR}/cli/formula.1.in ${PROJECT_BINARY_DIR}/formula.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/formula.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tool)
  if(WIN32)
    install(TARGETS formula formula_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)
  else()
    set(FORMULA_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/formula-engine)
    install(TARGETS formula LIBRARY DESTINATION ${FORMULA_PRIVATE_DIR} COMPONENT Tool)
    install(TARGETS formula_cli RUNTIME DESTINATION ${FORMULA_PRIVATE_DIR} COMPONENT Tool)
    # bin/formula is a relative link, so that the tool, which looks for the
    # server beside its own resolved path, finds it wherever the tree goes.
    file(RELATIVE_PATH FORMULA_TOOL_LINK "/${CMAKE_INSTALL_BINDIR}" "/${FORMULA_PRIVATE_DIR}/formula")
    install(CODE "
      set(formula_bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(MAKE_DIRECTORY \"\${formula_bindir}\")
      message(STATUS \"Installing: \${formula_bindir}/formula -> ${FORMULA_TOOL_LINK}\")
      file(CREATE_LINK \"${FORMULA_TOOL_LINK}\" \"\${formula_bindir}/formula\" SYMBOLIC)"
      COMPONENT Tool)
  endif()
endif()
