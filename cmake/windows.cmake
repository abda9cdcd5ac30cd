# What the Windows cross-build (cmake/mingw-w64.cmake) finds in place of the
# Linux libraries. Included by the top-level CMakeLists.txt on WIN32 only.
#
# QUORRIN_WINDOWS_DEPS: the cache folder of scripts/bootstrap-windows.sh,
# holding RE2 built for mingw and the whole cpp-httplib header, each in a
# folder named after its Debian version.
set(QUORRIN_WINDOWS_DEPS "$ENV{HOME}/.cache/quorrin/windows-deps"
    CACHE PATH "Dependencies built by scripts/bootstrap-windows.sh")

file(GLOB _re2 LIST_DIRECTORIES true "${QUORRIN_WINDOWS_DEPS}/re2-*")
file(GLOB _httplib LIST_DIRECTORIES true "${QUORRIN_WINDOWS_DEPS}/cpp-httplib-*")
if(NOT _re2 OR NOT _httplib)
  message(FATAL_ERROR "RE2 or cpp-httplib for Windows is missing from ${QUORRIN_WINDOWS_DEPS}: run scripts/bootstrap-windows.sh")
endif()
list(GET _re2 -1 _re2)
list(GET _httplib -1 _httplib)

# The header-only libraries come from Debian's own packages; only their
# folders are put on the include path (never /usr/include itself, whose C
# library headers are Linux's).
set(_headers ${PROJECT_BINARY_DIR}/host-headers)
foreach(_dir nlohmann fmt CLI tl)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/bootstrap-windows.sh")
  endif()
  file(MAKE_DIRECTORY ${_headers})
  file(CREATE_LINK /usr/include/${_dir} ${_headers}/${_dir} SYMBOLIC)
endforeach()
foreach(_target nlohmann_json::nlohmann_json fmt::fmt CLI11::CLI11 tl::expected)
  add_library(${_target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers})
endforeach()
# fmt in its header-only mode: Debian ships no mingw build of the library.
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

# The same target names as pkg-config gives on Linux, so the folders'
# CMake files link them unchanged.
add_library(PkgConfig::RE2 STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::RE2 PROPERTIES
  IMPORTED_LOCATION "${_re2}/lib/libre2.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_re2}/include")
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_httplib}/include"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")

# Wide-character Windows APIs throughout, and no min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# The folders whose Windows backends are not written yet, and every folder
# that needs one of them. They leave the Windows build as their backends
# land.
set(QUORRIN_WINDOWS_PENDING)
# Folders that build for Windows but whose test programs do not yet (they
# use POSIX sockets and processes directly); the program itself is tested
# under Wine by tests/windows meanwhile.
set(QUORRIN_WINDOWS_PENDING_TESTS)

# The desktop window's toolkit is GTK on Linux; its test is Linux's alone.
set(QUORRIN_WINDOWS_SKIPPED_TESTS)

# googletest from Debian's source package, built for mingw with the tests.
macro(quorrin_windows_gtest)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # (it names its targets GTest::gtest, GTest::gmock... itself)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()

# quorrin_windows: the program, or while folders are pending every library
# that builds; quorrin_windows_zip: the program, its icon and a README.
function(quorrin_windows_targets)
  add_custom_target(quorrin_windows)
  if(TARGET quorrin)
    add_dependencies(quorrin_windows quorrin)
    set(_zip ${PROJECT_BINARY_DIR}/quorrin-${PROJECT_VERSION}-windows-x64.zip)
    set(_stage ${PROJECT_BINARY_DIR}/package)
    # Windows line ends, so every text viewer there shows its lines.
    set(_readme ${PROJECT_BINARY_DIR}/README.txt)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${_readme} @ONLY NEWLINE_STYLE WIN32)
    add_custom_target(quorrin_windows_zip
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage} ${_zip}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/quorrin
      COMMAND ${CMAKE_STRIP} -o ${_stage}/quorrin/quorrin.exe $<TARGET_FILE:quorrin>
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/public/appicon.png ${_stage}/quorrin/quorrin.png
      COMMAND ${CMAKE_COMMAND} -E copy ${_readme} ${_stage}/quorrin/README.txt
      COMMAND ${CMAKE_COMMAND} -E chdir ${_stage} ${CMAKE_COMMAND} -E tar cf ${_zip} --format=zip quorrin
      DEPENDS quorrin
      COMMENT "Packing ${_zip}"
      VERBATIM)
  else()
    foreach(folder IN LISTS QUORRIN_FOLDERS)
      string(REPLACE "/" "_" _name ${folder})
      if(TARGET quorrin_${_name})
        add_dependencies(quorrin_windows quorrin_${_name})
      endif()
    endforeach()
    add_custom_target(quorrin_windows_zip
      COMMAND ${CMAKE_COMMAND} -E echo "quorrin.exe is not built yet: folders pending for Windows: ${QUORRIN_WINDOWS_PENDING}"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endif()
endfunction()
