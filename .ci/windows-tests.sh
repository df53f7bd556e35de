#!/usr/bin/env bash
# The Windows build: cross-compiles the Windows unit tests with mingw-w64 and runs each of them
# under Wine, then builds the optimised romsift.exe and checks that it stands alone (no MinGW DLL,
# no DLL but KERNEL32 and msvcrt) and carries its version resource.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

wine_init

step "Windows unit tests"
cmake --preset windows-test -B "$root/windows-test" >/dev/null
cmake --build "$root/windows-test" -j "$jobs"
# Now and then a Wine process ends at once without running (no output at all, in 0.01 s), so a
# test that fails is run once more; one that fails twice is a failure.
if ctest --test-dir "$root/windows-test" -j "$jobs" --output-on-failure --timeout 300 \
  --repeat until-pass:2; then
  pass "every Windows unit test under Wine"
else
  fail "Windows unit tests"
fi

step "Windows release build"
cmake --preset windows -B "$root/windows" >/dev/null
cmake --build "$root/windows" -j "$jobs"
exe=$root/windows/romsift.exe
if x86_64-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
  fail "romsift.exe needs a MinGW DLL: it must be linked statically"
else
  pass "romsift.exe needs no MinGW DLL"
fi
# The Unicode calls, the console's and the pause's included, are all in KERNEL32.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | sort -f | tr '\n' ' ')
if [[ $imports == "KERNEL32.dll msvcrt.dll " ]]; then
  pass "romsift.exe imports only KERNEL32.dll and msvcrt.dll"
else
  fail "romsift.exe imports $imports"
fi
version=$(project_version)
resource=$(strings -el "$exe")
for entry in ProductName ROMSIFT ProductVersion "$version" FileDescription FileVersion; do
  if grep -qxF -- "$entry" <<<"$resource"; then
    pass "version resource: $entry"
  else
    fail "version resource lacks $entry"
  fi
done

finish
