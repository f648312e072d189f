# The layout of the viewer's binary payloads is kept in one table, static/viewer/js/layout.json,
# which the page imports as it is; this makes the C++ header of the same table from it:
#   vorda_payload_layout(JSON file OUT header)
# The header is rewritten only when it changes, and CMake runs again when the table does.

# "legEnds" -> "LegEnds"
function(_vorda_layout_capital name out)
  string(SUBSTRING "${name}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${name}" 1 -1 rest)
  set(${out} "${first}${rest}" PARENT_SCOPE)
endfunction()

# The constants of one payload (model or walls) as lines of C++ in the variable out.
function(_vorda_layout_payload json payload struct_name what out)
  string(JSON magic GET "${json}" ${payload} magic)
  string(JSON version GET "${json}" ${payload} version)
  string(JSON header_size GET "${json}" ${payload} headerSize)
  set(t "// ${what}\nstruct ${struct_name} {\n")
  string(APPEND t "    static constexpr char kMagic[] = \"${magic}\";  // and its NUL: 8 bytes\n")
  string(APPEND t "    static constexpr uint32_t kVersion = ${version};\n")
  string(APPEND t "    static constexpr uint32_t kHeaderSize = ${header_size};\n")
  string(APPEND t "    // Where each field of the header lies, and how many values the longer ones hold.\n")
  string(JSON n LENGTH "${json}" ${payload} header)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" ${payload} header ${i} name)
    string(JSON offset GET "${json}" ${payload} header ${i} offset)
    string(JSON type GET "${json}" ${payload} header ${i} type)
    _vorda_layout_capital(${name} cap)
    string(APPEND t "    static constexpr uint32_t k${cap}At = ${offset};  // ${type}\n")
    string(JSON length ERROR_VARIABLE none GET "${json}" ${payload} header ${i} length)
    if(NOT none)
      string(APPEND t "    static constexpr uint32_t k${cap}Length = ${length};\n")
    endif()
  endforeach()
  string(JSON n LENGTH "${json}" ${payload} sections)
  math(EXPR last "${n} - 1")
  set(names "")
  set(rows "")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" ${payload} sections ${i} name)
    string(JSON type GET "${json}" ${payload} sections ${i} type)
    string(JSON per GET "${json}" ${payload} sections ${i} per)
    string(JSON count GET "${json}" ${payload} sections ${i} count)
    _vorda_layout_capital(${name} cap)
    _vorda_layout_capital(${count} count_cap)
    string(TOUPPER ${type} type_cap)
    list(APPEND names "k${cap}")
    string(APPEND rows "        {\"${name}\", Type::${type_cap}, ${per}, k${count_cap}At},\n")
  endforeach()
  list(JOIN names ", " names)
  string(APPEND t "    // The sections, in the order they follow the header.\n")
  string(APPEND t "    enum SectionIndex : size_t { ${names}, kSectionCount };\n")
  string(APPEND t "    static constexpr Section kSections[kSectionCount] = {\n${rows}    };\n")
  string(APPEND t "};\n\n")
  set(${out} "${t}" PARENT_SCOPE)
endfunction()

function(vorda_payload_layout)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "JSON;OUT" "")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_JSON})
  file(READ ${ARG_JSON} json)
  _vorda_layout_payload("${json}" model ModelPayload "api/model.bin" model_text)
  _vorda_layout_payload("${json}" walls WallsPayload "api/walls.bin and api/splay-walls.bin" walls_text)
  set(flag_text "namespace flags {\n")
  foreach(kind leg station xsect)
    string(JSON n LENGTH "${json}" flags ${kind})
    math(EXPR last "${n} - 1")
    _vorda_layout_capital(${kind} kind_cap)
    foreach(i RANGE ${last})
      string(JSON name MEMBER "${json}" flags ${kind} ${i})
      string(JSON value GET "${json}" flags ${kind} ${name})
      _vorda_layout_capital(${name} cap)
      string(APPEND flag_text "inline constexpr uint8_t k${kind_cap}${cap} = ${value};\n")
    endforeach()
  endforeach()
  string(APPEND flag_text "}  // namespace flags\n\n")
  string(APPEND flag_text "// The leg styles, and the style of a leg that has none.\nnamespace styles {\n")
  string(JSON n LENGTH "${json}" styles)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${json}" styles ${i})
    string(JSON value GET "${json}" styles ${name})
    _vorda_layout_capital(${name} cap)
    string(APPEND flag_text "inline constexpr uint8_t k${cap} = ${value};\n")
  endforeach()
  string(APPEND flag_text "}  // namespace styles\n\n")
  string(JSON none GET "${json}" none)
  string(APPEND flag_text "// \"No index\": a cross-section of no station, a wall vertex of no leg.\ninline constexpr uint32_t kNone = ${none}u;\n")
  file(CONFIGURE OUTPUT ${ARG_OUT} @ONLY CONTENT [=[
// Made by CMake from static/viewer/js/layout.json, the table of the viewer's binary payloads
// that the page reads as it is: do not edit.
#ifndef VORDA_WEB_PAYLOAD_LAYOUT_H
#define VORDA_WEB_PAYLOAD_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace web::layout {

// The type of a section's values, all little-endian.
enum class Type : uint8_t { U8, I8, U32, I32, F32, F64 };

inline constexpr size_t SizeOf(Type t) {
    switch (t) {
    case Type::U8:
    case Type::I8: return 1;
    case Type::U32:
    case Type::I32:
    case Type::F32: return 4;
    case Type::F64: return 8;
    }
    return 0;
}

// A section: per values of type for each of the items whose count lies at countAt in the header.
struct Section {
    const char *name;
    Type type;
    uint32_t per;
    uint32_t countAt;
};

@model_text@@walls_text@// The flags of legs, stations and cross-sections as the payload carries them.
@flag_text@
}  // namespace web::layout

#endif
]=])
endfunction()
