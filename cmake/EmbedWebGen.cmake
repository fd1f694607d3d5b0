# Writes the C++ table of the embedded web client:
#   cmake -DDIST=<folder> -DOUT=<file.cpp> -DBASE=<folder the compiler runs in> -P EmbedWebGen.cmake
#
# Each file becomes a symbol in .rodata filled by .incbin; the table holds its path below the
# folder ("/index.html", "/assets/x.js"), its size and its SHA-256, sorted by path for a
# binary search. The assembler checks every size again, so a file changed between these two
# steps fails the build instead of embedding a truncated or padded copy.
#
# Text files below assets/ also get a gzip copy, made here once (gzip -9 -n, so the bytes
# depend on the content alone) into <file.cpp>.gz.d/, and kept only where it saves a tenth.
# The copies live beside the files in the table, never as files of their own.

if(NOT DIST OR NOT OUT OR NOT BASE)
  message(FATAL_ERROR "usage: cmake -DDIST=<folder> -DOUT=<file.cpp> -DBASE=<folder the compiler runs in> -P EmbedWebGen.cmake")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${DIST} ${DIST}/*)
list(SORT files)

find_program(GZIP gzip REQUIRED)
set(gz_dir ${OUT}.gz.d)
file(REMOVE_RECURSE ${gz_dir})
set(compressible "\\.(js|mjs|css|svg|json|html|txt|xml|map|wasm)$")

# Text for a C string literal; the inner text of an assembler string is escaped the same way.
function(c_escape out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(asm "")
set(decls "")
set(rows "")
set(i 0)
foreach(rel IN LISTS files)
  if(rel MATCHES "[\n\r]")
    message(FATAL_ERROR "web client file with a line break in its name: ${rel}")
  endif()
  set(abs ${DIST}/${rel})
  file(SIZE ${abs} size)
  # The content hash makes the source differ whenever a file does: compiler caches hash the
  # source, not what .incbin reads.
  file(SHA256 ${abs} sha)
  set(sym ms_dist_file_${i})
  file(RELATIVE_PATH asm_path ${BASE} ${abs})
  c_escape(asm_path "${asm_path}")
  c_escape(asm_path "${asm_path}")
  c_escape(path "/${rel}")
  string(APPEND asm
    "    \"/* ${sha} */\\n\"\n"
    "    \".globl ${sym}\\n.hidden ${sym}\\n.type ${sym}, @object\\n.balign 16\\n${sym}:\\n\"\n"
    "    \".incbin \\\"${asm_path}\\\"\\n${sym}_end:\\n.size ${sym}, ${size}\\n\"\n"
    "    MS_DIST_SIZE_CHECK(\".if ${sym}_end - ${sym} != ${size}\\n.error \\\"web client file changed while embedding\\\"\\n.endif\\n\")\n")
  string(APPEND decls "extern \"C\" __attribute__((visibility(\"hidden\"))) const char ${sym}[];\n")

  set(gz_row "{}")
  if(rel MATCHES "^assets/" AND rel MATCHES "${compressible}")
    set(gz ${gz_dir}/${rel}.gz)
    get_filename_component(gz_parent ${gz} DIRECTORY)
    file(MAKE_DIRECTORY ${gz_parent})
    execute_process(COMMAND ${GZIP} -9 -n -c ${abs} OUTPUT_FILE ${gz} RESULT_VARIABLE gz_status)
    if(NOT gz_status EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${abs}: ${gz_status}")
    endif()
    file(SIZE ${gz} gz_size)
    math(EXPR gz_tenths "${gz_size} * 10")
    math(EXPR nine_tenths "${size} * 9")
    if(gz_tenths LESS nine_tenths)
      file(SHA256 ${gz} gz_sha)
      file(RELATIVE_PATH gz_asm_path ${BASE} ${gz})
      c_escape(gz_asm_path "${gz_asm_path}")
      c_escape(gz_asm_path "${gz_asm_path}")
      string(APPEND asm
        "    \"/* ${gz_sha} */\\n\"\n"
        "    \".globl ${sym}_gz\\n.hidden ${sym}_gz\\n.type ${sym}_gz, @object\\n.balign 16\\n${sym}_gz:\\n\"\n"
        "    \".incbin \\\"${gz_asm_path}\\\"\\n${sym}_gz_end:\\n.size ${sym}_gz, ${gz_size}\\n\"\n"
        "    MS_DIST_SIZE_CHECK(\".if ${sym}_gz_end - ${sym}_gz != ${gz_size}\\n.error \\\"web client file changed while embedding\\\"\\n.endif\\n\")\n")
      string(APPEND decls "extern \"C\" __attribute__((visibility(\"hidden\"))) const char ${sym}_gz[];\n")
      set(gz_row "{${sym}_gz, ${gz_size}}")
    endif()
  endif()
  string(APPEND rows "    {\"${path}\", {${sym}, ${size}}, ${gz_row}, \"${sha}\"},\n")
  math(EXPR i "${i} + 1")
endforeach()

if(i EQUAL 0)
  message(FATAL_ERROR "the web client folder ${DIST} is empty")
endif()

file(RELATIVE_PATH dist_text ${BASE} ${DIST})
c_escape(dist_text "${dist_text}")
file(WRITE ${OUT}.tmp
"// Generated from ${dist_text} by cmake/EmbedWebGen.cmake; do not edit.
#include <span>

#include \"server/dist/dist.hpp\"

// GNU as checks that each file still has the size the table gives; clang's integrated
// assembler cannot compare label differences in .if, so its builds go without the check.
#if defined(__clang__)
#define MS_DIST_SIZE_CHECK(check) \"\"
#else
#define MS_DIST_SIZE_CHECK(check) check
#endif

__asm__(
    \".pushsection .rodata.ms_dist, \\\"a\\\", @progbits\\n\"
${asm}    \".popsection\\n\");

${decls}
namespace server::dist {
namespace {
constinit const File kFiles[] = {
${rows}};
}  // namespace

std::span<const File> files() { return kFiles; }
}  // namespace server::dist
")
# Written in one step so an interrupted build never leaves half a table behind.
file(RENAME ${OUT}.tmp ${OUT})
