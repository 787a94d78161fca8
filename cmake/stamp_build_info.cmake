# Writes Version (7 hex digits of the git revision) and Build (yyyymmddhhmmss, UTC).
execute_process(COMMAND git -C ${SRC} rev-parse --short=7 HEAD
  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR rev STREQUAL "")
  set(rev "0000000")
endif()
string(SUBSTRING "${rev}" 0 7 rev)
string(TIMESTAMP build "%Y%m%d%H%M%S" UTC)
# The test agent's next release is the same program stamped some years on,
# so that it is newer than any test agent built in the year before it.
if(DEFINED YEARS_AHEAD)
  string(SUBSTRING "${build}" 0 4 year)
  string(SUBSTRING "${build}" 4 10 rest)
  math(EXPR year "${year} + ${YEARS_AHEAD}")
  set(build "${year}${rest}")
endif()
file(WRITE ${OUT}.tmp "// Generated at build time.\nnamespace orvik {\nextern const char kVersion[] = \"${rev}\";\nextern const char kBuild[] = \"${build}\";\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
