# Writes a C++ source holding FILES as byte arrays, looked up by path relative to BASE.
# With INLINE_SCRIPTS, .html files get their local scripts inlined (see lumivane_embed).

# Writes `page` with each <script src="NAME.js"></script> replaced by the text of the
# file NAME.js in `dir` to `out`.
function(inline_scripts page dir out)
  file(READ ${page} text)
  string(REGEX MATCHALL "<script src=\"[A-Za-z0-9_.-]+\\.js\"></script>" tags "${text}")
  if(tags)
    list(REMOVE_DUPLICATES tags)
  endif()
  foreach(tag ${tags})
    string(REGEX REPLACE "^<script src=\"([^\"]+)\"></script>$" "\\1" script_name "${tag}")
    if(NOT EXISTS ${dir}/${script_name})
      message(FATAL_ERROR "${page}: ${script_name} does not exist next to the page")
    endif()
    file(READ ${dir}/${script_name} script)
    string(FIND "${script}" "</script" closing)
    if(NOT closing EQUAL -1)
      message(FATAL_ERROR "${script_name} contains </script and cannot be inlined")
    endif()
    string(REPLACE "${tag}" "<script>\n${script}</script>" text "${text}")
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()

set(decls "")
set(table "")
set(i 0)
foreach(f ${FILES})
  file(RELATIVE_PATH rel ${BASE} ${f})
  if(INLINE_SCRIPTS AND f MATCHES "\\.html$")
    get_filename_component(dir ${f} DIRECTORY)
    inline_scripts(${f} ${dir} ${OUT}.${i}.page)
    set(f ${OUT}.${i}.page)
  endif()
  # The assembler includes the bytes itself (.incbin), so large files (WebAssembly,
  # models) cost no compile time. The file's digest goes into the source, so that a
  # compiler cache sees a changed file as a changed source.
  file(SIZE ${f} size)
  file(SHA256 ${f} digest)
  set(sym "lumivane_${NS}_asset_${i}")
  string(REPLACE "\\" "\\\\" quoted "${f}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(APPEND decls "__asm__(\".section .rodata.${sym},\\\"a\\\",@progbits\\n\"\n"
    "        \".globl ${sym}\\n.hidden ${sym}\\n.balign 16\\n${sym}:\\n\"\n"
    "        \".incbin \\\"${quoted}\\\" /* ${digest} */\\n.byte 0\\n.previous\\n\");\n"
    "extern \"C\" const unsigned char ${sym}[];\n")
  string(APPEND table "  {\"${rel}\", std::string_view(reinterpret_cast<const char*>(${sym}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(CONCAT body "#include \"${NS}_assets.hpp\"\n#include <array>\n#include <utility>\n${decls}"
  "namespace lumivane::${NS} {\nnamespace {\n")
string(APPEND body "const std::pair<std::string_view, std::string_view> files[] = {\n${table}  {\"\", {}}};\n}\n")
string(APPEND body "std::optional<std::string_view> asset(std::string_view path) {\n"
  "  while (!path.empty() && path.front() == '/') path.remove_prefix(1);\n"
  "  for (const auto& [name, data] : files) if (!name.empty() && name == path) return data;\n"
  "  return std::nullopt;\n}\n"
  "std::vector<std::string> asset_paths() {\n  std::vector<std::string> out;\n"
  "  for (const auto& [name, data] : files) if (!name.empty()) out.emplace_back(name);\n  return out;\n}\n}\n")
file(WRITE ${OUT}.tmp "${body}")
file(RENAME ${OUT}.tmp ${OUT})
