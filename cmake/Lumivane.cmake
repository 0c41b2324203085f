# Warnings for our own code beyond the project-wide -Wall -Wextra: shadowed names and
# conversions that may change a value or its sign. Qt and other imported libraries come
# in as system headers, so only our code is held to them. With LUMIVANE_WERROR (on in
# scripts/build.sh, which the test command uses) any warning stops the build.
option(LUMIVANE_WERROR "Treat warnings in our own code as errors" OFF)
function(lumivane_warnings target)
  target_compile_options(${target} PRIVATE -Wshadow -Wconversion -Wsign-conversion)
  if(LUMIVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A static library of every .cpp under the calling folder (sources are globbed so that
# adding a file needs no edit), linked with the libraries named after DEPENDS (which its
# users see as well) and PRIVATE_DEPENDS (which stay its own). Each folder's
# CMakeLists.txt calls this for its own library.
#
# A library exposes only its own headers: its users get an include folder holding just
# this folder (build/include/<folder>/<folder>, a link to src/<folder>), so that
# "<folder>/x.hpp" resolves, and every other folder's headers come only through what it
# links. scripts/check-layers.py checks the direction of every include on top of this.
function(lumivane_library name)
  cmake_parse_arguments(L "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    set(stub ${CMAKE_BINARY_DIR}/empty/${name}.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  lumivane_warnings(${name})
  lumivane_own_headers(${name})
  if(L_DEPENDS)
    target_link_libraries(${name} PUBLIC ${L_DEPENDS})
  endif()
  if(L_PRIVATE_DEPENDS)
    target_link_libraries(${name} PRIVATE ${L_PRIVATE_DEPENDS})
  endif()
endfunction()

# Gives `target` (built from the calling folder) an include folder with only that
# folder's headers in it, for itself and its users (see lumivane_library).
function(lumivane_own_headers target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# Embeds files into a static library. The generated lookup is
#   std::optional<std::string_view> lumivane::<NAMESPACE>::asset(std::string_view path)
# with paths relative to BASE and no leading slash. With INLINE_SCRIPTS, every
#   <script src="NAME.js"></script>
# in an embedded .html file whose NAME.js lies next to it is replaced by that script's
# text, so a page served from memory is one self-contained answer.
function(lumivane_embed name)
  cmake_parse_arguments(E "INLINE_SCRIPTS" "NAMESPACE;BASE" "GLOB" ${ARGN})
  set(files)
  foreach(g ${E_GLOB})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${E_BASE}/${g})
    list(APPEND files ${found})
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  set(inlined)
  if(E_INLINE_SCRIPTS)
    file(GLOB_RECURSE inlined CONFIGURE_DEPENDS ${E_BASE}/*.js)
  endif()
  set(out ${CMAKE_BINARY_DIR}/embed/${name}.cpp)
  set(hdr ${CMAKE_BINARY_DIR}/embed/${E_NAMESPACE}_assets.hpp)
  file(WRITE ${hdr} "#pragma once\n#include <optional>\n#include <string>\n#include <string_view>\n#include <vector>\n"
    "namespace lumivane::${E_NAMESPACE} {\n"
    "std::optional<std::string_view> asset(std::string_view path);\n"
    "std::vector<std::string> asset_paths();\n}\n")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${E_NAMESPACE} -DBASE=${E_BASE}
            "-DFILES=${files}" -DINLINE_SCRIPTS=${E_INLINE_SCRIPTS} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${files} ${inlined} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${E_NAMESPACE} assets"
    VERBATIM)
  add_library(${name} STATIC ${out})
  target_include_directories(${name} PUBLIC ${CMAKE_BINARY_DIR}/embed)
endfunction()
