# Writes a C++ source holding FILES as byte arrays, looked up by path relative to BASE.
set(body "#include \"${NS}_assets.hpp\"\n#include <array>\n#include <utility>\nnamespace lumivane::${NS} {\nnamespace {\n")
set(table "")
set(i 0)
foreach(f ${FILES})
  file(RELATIVE_PATH rel ${BASE} ${f})
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char d${i}[] = {${bytes}0};\n")
  string(APPEND table "  {\"${rel}\", std::string_view(reinterpret_cast<const char*>(d${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "const std::pair<std::string_view, std::string_view> files[] = {\n${table}  {\"\", {}}};\n}\n")
string(APPEND body "std::optional<std::string_view> asset(std::string_view path) {\n"
  "  while (!path.empty() && path.front() == '/') path.remove_prefix(1);\n"
  "  for (const auto& [name, data] : files) if (!name.empty() && name == path) return data;\n"
  "  return std::nullopt;\n}\n"
  "std::vector<std::string> asset_paths() {\n  std::vector<std::string> out;\n"
  "  for (const auto& [name, data] : files) if (!name.empty()) out.emplace_back(name);\n  return out;\n}\n}\n")
file(WRITE ${OUT}.tmp "${body}")
file(RENAME ${OUT}.tmp ${OUT})
