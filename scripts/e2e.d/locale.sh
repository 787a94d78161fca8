# The system's locale as the agent reads it, under a Central European Unix
# locale (Wine takes the code page and number format from LC_ALL): the win64
# test of the locale settings once more in a Czech process.
e2e_locale_cs() {
  local out
  out=$(cd "$ROOT/build/win64/tests" &&
    LC_ALL=cs_CZ.UTF-8 timeout 120 wine64 orvik_tests.exe --gtest_brief=1 --gtest_filter='WinLocale*' 2>&1 | tr -d '\r')
  # A skip would mean Wine did not take the Czech locale: that is a failure here.
  if ! grep -q '^\[  PASSED  \] 1 test' <<<"$out" || grep -q SKIPPED <<<"$out"; then
    grep -v diskperf <<<"$out" | tail -n 20
    return 1
  fi
}

check "e2e: in a Czech locale the system's code page is 1250 and its decimal mark a comma" e2e_locale_cs
