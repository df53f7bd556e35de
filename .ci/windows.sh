#!/usr/bin/env bash
# The Windows build and the packages: cross-compiles with mingw-w64, runs the Windows unit tests
# and romsift.exe under Wine (its output and files byte for byte against the native build's),
# builds the .deb and the .zip, checks their contents and runs the programs they install.
# Build directories go under $ROMSIFT_BUILD_ROOT (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
root=${ROMSIFT_BUILD_ROOT:-build}
jobs=$(nproc)
started=$SECONDS

scratch=$(mktemp -d /tmp/romsift-win.XXXXXX)
cleanup() {
  if [[ -n ${WINESERVER:-} ]]; then "$WINESERVER" -k >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

step() { printf '\n== windows: %s (%ds)\n' "$*" $((SECONDS - started)); }

# Wine as root with no display: a prefix of its own, no debug chatter, set up once.
wine=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINESERVER DISPLAY=
step "wine prefix ($wine)"
"$wine" wineboot -i >/dev/null 2>&1
"$WINESERVER" -p >/dev/null 2>&1 || true

step "native release build"
cmake --preset release -B "$root/release" >/dev/null
cmake --build "$root/release" -j "$jobs"

step "Windows unit tests"
cmake --preset windows-test -B "$root/windows-test" >/dev/null
cmake --build "$root/windows-test" -j "$jobs"
ctest --test-dir "$root/windows-test" -j "$jobs" --output-on-failure --timeout 300

step "Windows release build"
cmake --preset windows -B "$root/windows" >/dev/null
cmake --build "$root/windows" -j "$jobs"
exe=$source_dir/$root/windows/romsift.exe
if x86_64-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
  echo "romsift.exe needs a MinGW DLL: it must be linked statically" >&2
  exit 1
fi

# The fixture flashers: the README's sample and one of each other kind of run.
fixtures=$scratch/fixtures
mkdir -p "$fixtures"
"$root/release/tests/support/make_sample" "$fixtures/flash.exe"
"$root/release/tests/support/make_fixtures" "$fixtures"

passed=0
failed=0
# A fresh copy of the fixtures for each program of one case.
fresh_case() {
  case_dir=$scratch/case
  rm -rf "$case_dir"
  mkdir -p "$case_dir/native" "$case_dir/windows"
  cp "$fixtures"/* "$case_dir/native/"
  cp "$fixtures"/* "$case_dir/windows/"
}

# Compares the two runs of one case: exit status, plain-mode output and every file left in the
# directory.
compare_case() {
  local label=$1 native_status=$2 windows_status=$3
  local problems=()
  ((native_status == windows_status)) ||
    problems+=("exit status $native_status native, $windows_status Windows")
  cmp -s "$case_dir/native.out" "$case_dir/windows.out" || problems+=("output differs")
  diff -r "$case_dir/native" "$case_dir/windows" >/dev/null || problems+=("files differ")
  if ((${#problems[@]} == 0)); then
    passed=$((passed + 1))
    printf 'same: romsift %-22s status %d\n' "$label" "$native_status"
  else
    failed=$((failed + 1))
    printf 'DIFFERENT: romsift %s: %s\n' "$label" "$(IFS=';'; echo "${problems[*]}")"
    diff <(od -c "$case_dir/native.out") <(od -c "$case_dir/windows.out") | head -20 || true
    diff -r "$case_dir/native" "$case_dir/windows" | head -5 || true
  fi
}

# Runs one command tail with both programs, split into words as a shell would.
compare_run() {
  local tail=$1
  fresh_case
  local native_status=0 windows_status=0
  set -f # a name like fw*.bin reaches the program as typed
  # shellcheck disable=SC2086 # the tail is split into words as a shell would
  (cd "$case_dir/native" && "$source_dir/$root/release/romsift" $tail >../native.out) ||
    native_status=$?
  # shellcheck disable=SC2086
  (cd "$case_dir/windows" && "$wine" "$exe" $tail >../windows.out </dev/null) || windows_status=$?
  set +f
  compare_case "$tail" "$native_status" "$windows_status"
}

step "romsift.exe under Wine against the native build"
for tail in "flash.exe fw.bin" "typed.exe typed.bin" "pieces.exe pieces.bin" \
  "benq.exe benq.bin" "benqcut.exe cut.bin" "plain.exe none.bin" "flash.exe" \
  "missing.exe out.bin" "flash.exe flash.exe" "flash.exe sub/fw.bin" "flash.exe fw*.bin" \
  "/thanx" "/THANX x"; do
  compare_run "$tail"
done

step "romsift.exe refuses outputs named after devices"
# On Windows these names are devices in every folder and under every extension: the bytes would
# go to the device and no file would exist. Each must end in error 75 with nothing written.
for device in nul.bin NUL aux.bin con.bin Prn.txt com1.bin LPT9.X sub/Nul.x; do
  rm -rf "$scratch/device"
  mkdir -p "$scratch/device/sub"
  cp "$fixtures/flash.exe" "$scratch/device/"
  device_status=0
  (cd "$scratch/device" && "$wine" "$exe" flash.exe "$device" >device.out </dev/null) ||
    device_status=$?
  if ((device_status == 75)) && grep -qxF $'Error 75 has occured. \r' "$scratch/device/device.out" &&
    [[ $(find "$scratch/device" -type f | wc -l) == 2 ]]; then
    passed=$((passed + 1))
    echo "same: romsift flash.exe $device refused with 75"
  else
    failed=$((failed + 1))
    echo "DIFFERENT: romsift flash.exe $device: status $device_status"
    tail -8 "$scratch/device/device.out" | cat -v
  fi
done

step "romsift.exe reads its command line as typed (through cmd)"
# cmd hands the line on unchanged: the spaces between and behind the names, the inner space of
# the output name and its letter case reach the program as typed.
rm -rf "$scratch/typed"
mkdir -p "$scratch/typed"
cp "$fixtures/flash.exe" "$exe" "$scratch/typed/"
(cd "$scratch/typed" && "$wine" cmd /c 'romsift.exe   flash.exe   my fw.bin  ' >typed.out </dev/null)
(cd "$scratch/typed" && "$source_dir/$root/release/romsift" flash.exe ref.bin >/dev/null)
if grep -qxF $'Writing to MY FW.BIN\r' "$scratch/typed/typed.out" &&
  cmp -s "$scratch/typed/my fw.bin" "$scratch/typed/ref.bin"; then
  passed=$((passed + 1))
  echo "same: the tail as typed, inner space and case of the output name kept"
else
  failed=$((failed + 1))
  echo "DIFFERENT: the command line through cmd"
  cat -v "$scratch/typed/typed.out" | tail -5
  ls "$scratch/typed"
fi

step "romsift.exe takes names in double quotes (raw command lines through a batch file)"
# Each line is the raw Windows command tail, behind a program name that is quoted inside its
# path; the native program gets the arguments that make the same tail.
cp "$fixtures/flash.exe" "$fixtures/my flash.exe"
mkdir -p "$scratch/my dir"
cp "$exe" "$scratch/my dir/"
quoted_exe="Z:${scratch//\//\\}\\my\" \"dir\\romsift.exe"
compare_quoted() {
  local tail=$1
  shift
  fresh_case
  printf '@%s %s\r\n@exit /b %%errorlevel%%\r\n' "$quoted_exe" "$tail" >"$scratch/quoted.bat"
  local native_status=0 windows_status=0
  (cd "$case_dir/native" && "$source_dir/$root/release/romsift" "$@" >../native.out) ||
    native_status=$?
  (cd "$case_dir/windows" && "$wine" cmd /c "Z:${scratch//\//\\}\\quoted.bat" \
    >../windows.out </dev/null) || windows_status=$?
  compare_case "$tail" "$native_status" "$windows_status"
}
compare_quoted '"my flash.exe" "my fw.bin"' "my flash.exe" "my fw.bin"
compare_quoted '"flash.exe" "fw.bin"' '"flash.exe"' '"fw.bin"'
compare_quoted 'flash.exe " out.bin"' flash.exe '" out.bin"'
compare_quoted '"flash.exe fw.bin"' "flash.exe fw.bin"
compare_quoted '"" fw.bin' '""' fw.bin
compare_quoted '"flash.exe fw.bin' '"flash.exe' fw.bin
compare_quoted '"flash.exe"x fw.bin' '"flash.exe"x' fw.bin
rm "$fixtures/my flash.exe"

step "romsift.exe refuses a device as the flasher"
# By the handle's type: NUL under any extension is no disk file (75), and nothing is created.
for device in NUL nul.exe; do
  rm -rf "$scratch/device"
  mkdir -p "$scratch/device"
  device_status=0
  (cd "$scratch/device" && "$wine" "$exe" "$device" fw.bin >../device.out </dev/null) ||
    device_status=$?
  if ((device_status == 75)) && [[ -z $(ls -A "$scratch/device") ]] &&
    grep -qxF $'Error 75 has occured. \r' "$scratch/device.out"; then
    passed=$((passed + 1))
    echo "same: romsift $device fw.bin refused with 75, nothing created"
  else
    failed=$((failed + 1))
    echo "DIFFERENT: romsift $device fw.bin: status $device_status"
  fi
done

step "romsift.exe with standard output into the flasher (cmd's redirection)"
# Redirected by cmd, as on Windows: the flasher stays byte for byte, only standard error hears.
rm -rf "$scratch/self"
mkdir -p "$scratch/self"
cp "$fixtures/flash.exe" "$scratch/self/"
printf '@%s\r\n' "$quoted_exe flash.exe fw.bin >>flash.exe 2>err.txt" 'echo %errorlevel% >status.txt' \
  "$quoted_exe flash.exe >>flash.exe 2>&1" 'echo %errorlevel% >>status.txt' >"$scratch/self.bat"
(cd "$scratch/self" && "$wine" cmd /c "Z:${scratch//\//\\}\\self.bat" </dev/null >/dev/null) || true
if cmp -s "$scratch/self/flash.exe" "$fixtures/flash.exe" && [[ ! -e $scratch/self/fw.bin ]] &&
  [[ $(tr -d '\r ' <"$scratch/self/status.txt") == $'55\n55' ]] &&
  [[ $(cat "$scratch/self/err.txt") == $'romsift: standard output is the source file; nothing was done\r' ]]; then
  passed=$((passed + 1))
  echo "same: standard output into the flasher stops the run (55), the flasher unchanged"
else
  failed=$((failed + 1))
  echo "DIFFERENT: standard output into the flasher"
  ls -l "$scratch/self"
  cat -v "$scratch/self/status.txt" "$scratch/self/err.txt" 2>/dev/null || true
fi

step "romsift.exe on a console (Wine's, in a pseudo-terminal)"
# Wine shows SetConsoleTextAttribute as terminal colour sequences: yellow for "Done OK.", and
# none at all with NO_COLOR set.
on_console() {
  rm -rf "$scratch/tty"
  mkdir -p "$scratch/tty"
  cp "$fixtures/flash.exe" "$scratch/tty/"
  (cd "$scratch/tty" && env "$@" script -qec "'$wine' '$exe' flash.exe fw.bin" /dev/null \
    </dev/null | tr -d '\r' | cat -v)
}
coloured=$(on_console NO_COLOR=)
plain=$(on_console NO_COLOR=1)
if grep -q '\^\[\[93mDone OK\.' <<<"$coloured" && grep -q '\^\[\[97mROMSIFT' <<<"$coloured" &&
  grep -q 'Done OK\.' <<<"$plain" && ! grep -qE '\^\[\[[39][0-7]m' <<<"$plain"; then
  passed=$((passed + 1))
  echo "same: colours on the console, none with NO_COLOR"
else
  failed=$((failed + 1))
  echo "DIFFERENT: console colours"
  echo "$coloured" | head -12
  echo "$plain" | head -12
fi

step "packages"
(cd "$root/release" && cpack -G DEB >/dev/null)
(cd "$root/windows" && cpack -G ZIP >/dev/null)
deb=$(ls "$root"/release/romsift_*.deb)
zip=$(ls "$root"/windows/romsift-*-win64.zip)
echo "$deb"
dpkg-deb -c "$deb"
echo "$zip"
unzip -l "$zip"

check_listing() {
  local what=$1 listing=$2
  shift 2
  for entry in "$@"; do
    if grep -qxF "$entry" <<<"$listing"; then
      passed=$((passed + 1))
      echo "in the $what: $entry"
    else
      failed=$((failed + 1))
      echo "MISSING from the $what: $entry"
    fi
  done
}
check_listing .deb "$(dpkg-deb -c "$deb" | awk '{print $NF}')" ./usr/bin/romsift \
  ./usr/share/man/man1/romsift.1.gz ./usr/share/doc/romsift/README.md \
  ./usr/share/doc/romsift/LICENSE
check_listing .zip "$(unzip -Z1 "$zip")" romsift.exe README.md LICENSE

# The installed programs on the sample, against the native build's run.
expect_same_run() {
  local what=$1
  shift
  rm -rf "$scratch/run"
  mkdir -p "$scratch/run"
  cp "$fixtures/flash.exe" "$scratch/run/"
  local status=0
  (cd "$scratch/run" && "$@" flash.exe fw.bin >../installed.out </dev/null) || status=$?
  (cd "$scratch/run" && "$source_dir/$root/release/romsift" flash.exe ref.bin >../native.out)
  if ((status == 0)) && cmp -s "$scratch/run/fw.bin" "$scratch/run/ref.bin" &&
    cmp -s <(sed 's/FW\.BIN/REF.BIN/' "$scratch/installed.out") "$scratch/native.out"; then
    passed=$((passed + 1))
    echo "same: $what"
  else
    failed=$((failed + 1))
    echo "DIFFERENT: $what (status $status)"
  fi
}

step "the .deb installed into a scratch root"
dpkg -x "$deb" "$scratch/debroot"
expect_same_run "installed /usr/bin/romsift" "$scratch/debroot/usr/bin/romsift"
manual=$(zcat "$scratch/debroot/usr/share/man/man1/romsift.1.gz" | groff -ww -man -z 2>&1 || true)
if [[ -z $manual ]] && zcat "$scratch/debroot/usr/share/man/man1/romsift.1.gz" |
  MANWIDTH=80 man -l - >/dev/null 2>"$scratch/man.err" && [[ ! -s $scratch/man.err ]]; then
  passed=$((passed + 1))
  echo "same: the installed manual page renders without warnings"
else
  failed=$((failed + 1))
  echo "WARNINGS from the installed manual page:"
  echo "$manual"
  cat "$scratch/man.err" 2>/dev/null || true
fi

# Every text the program prints (each string literal of six bytes or more in the code that
# prints messages, trailing spaces aside) stands in the rendered manual page.
zcat "$scratch/debroot/usr/share/man/man1/romsift.1.gz" |
  MANWIDTH=1000 man -E ascii -l - 2>/dev/null >"$scratch/man.txt"
missing_texts=$(perl -ne 'next if /^\s*(#|\/\/)/;
    while (/"((?:[^"\\]|\\.)*)"/g) { my $t = $1; $t =~ s/ +$//; print "$t\n" if length($t) >= 6 }' \
  src/frontend/*.cpp src/generic/*.cpp src/typed/*.cpp src/benq/*.cpp | sort -u |
  while IFS= read -r text; do grep -qF -- "$text" "$scratch/man.txt" || echo "  $text"; done)
if [[ -z $missing_texts ]]; then
  passed=$((passed + 1))
  echo "same: the manual page quotes every message"
else
  failed=$((failed + 1))
  echo "MISSING from the manual page:"
  echo "$missing_texts"
fi

step "the .zip unpacked"
unzip -q "$zip" -d "$scratch/ziproot"
expect_same_run "unzipped romsift.exe under Wine" "$wine" "$scratch/ziproot/romsift.exe"

step "cmake --install with a prefix"
cmake --install "$root/release" --prefix "$scratch/prefix" >/dev/null
expect_same_run "romsift installed under a prefix" "$scratch/prefix/bin/romsift"
if [[ -f $scratch/prefix/share/man/man1/romsift.1.gz ]]; then
  passed=$((passed + 1))
  echo "in the prefix: share/man/man1/romsift.1.gz"
else
  failed=$((failed + 1))
  echo "MISSING from the prefix: share/man/man1/romsift.1.gz"
fi

step "done"
echo "windows: $passed passed, $failed failed"
((failed == 0))
