#!/usr/bin/env bash
# romsift.exe under Wine against the native romsift: both run every command line of the table on
# the fixture flashers, each in a fresh copy of them, and must end with the same exit status,
# print the same bytes and leave the same files. Then the command line as cmd hands it on, and
# the colours on Wine's console.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

wine_init

step "native and Windows release builds"
native_release
cmake --preset windows -B "$root/windows" >/dev/null
cmake --build "$root/windows" -j "$jobs"
exe=$source_dir/$root/windows/romsift.exe
make_fixtures

# A fresh copy of the fixtures for each program of one case, in $case_dir/native and /windows.
fresh_case() {
  case_dir=$scratch/case
  rm -rf "$case_dir"
  mkdir -p "$case_dir/native" "$case_dir/windows"
  cp "$fixtures"/* "$case_dir/native/"
  cp "$fixtures"/* "$case_dir/windows/"
}

# compare_case LABEL NATIVE_STATUS WINDOWS_STATUS: the two runs of one case must end with the same
# status, print the same bytes and leave the same files.
compare_case() {
  local label=$1 native_status=$2 windows_status=$3
  local problems=()
  ((native_status == windows_status)) ||
    problems+=("exit status $native_status native, $windows_status Windows")
  cmp -s "$case_dir/native.out" "$case_dir/windows.out" || problems+=("output differs")
  diff -r "$case_dir/native" "$case_dir/windows" >/dev/null || problems+=("files differ")
  if ((${#problems[@]} == 0)); then
    pass "$(printf 'same: romsift %-22s status %d' "$label" "$native_status")"
  else
    fail "romsift $label: $(
      IFS=';'
      echo "${problems[*]}"
    )"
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
  # Standard error holds the host's own messages, which differ: kept apart, not compared.
  (cd "$case_dir/native" && "$native" $tail >../native.out 2>../native.err </dev/null) ||
    native_status=$?
  # shellcheck disable=SC2086
  (cd "$case_dir/windows" && "$wine" "$exe" $tail >../windows.out 2>../windows.err </dev/null) ||
    windows_status=$?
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

step "romsift.exe opens every name as typed (names outside any code page)"
# Both builds on names that a code page's "best fit" would turn into another: the same status,
# the same bytes printed, the same files; the unrelated fo.bin and fw.bin keep their bytes.
compare_unicode() {
  local source=$1 output=$2
  fresh_case
  local native_status=0 windows_status=0 dir
  for dir in native windows; do
    printf 'old' >"$case_dir/$dir/fo.bin"
    printf 'old' >"$case_dir/$dir/fw.bin"
    [[ $source == flash.exe ]] || cp "$case_dir/$dir/flash.exe" "$case_dir/$dir/$source"
  done
  (cd "$case_dir/native" && LC_ALL=C.UTF-8 "$native" "$source" "$output" >../native.out \
    2>../native.err </dev/null) || native_status=$?
  (cd "$case_dir/windows" && LC_ALL=C.UTF-8 "$wine" "$exe" "$source" "$output" >../windows.out \
    2>../windows.err </dev/null) || windows_status=$?
  compare_case "$source $output" "$native_status" "$windows_status"
  local untouched=1
  for dir in native windows; do
    [[ $(cat "$case_dir/$dir/fo.bin") == old && $(cat "$case_dir/$dir/fw.bin") == old ]] ||
      untouched=0
  done
  if ((untouched)) && [[ -s $case_dir/windows/$output ]]; then
    pass "romsift $source $output: written under its own name, fo.bin and fw.bin untouched"
  else
    fail "romsift $source $output reached another file"
    ls "$case_dir/windows"
  fi
}
compare_unicode flash.exe fő.bin
compare_unicode flash.exe ｆｗ.bin
compare_unicode flash.exe sub＼fw.bin
compare_unicode flash.exe sub∕fw.bin
compare_unicode flash.exe ＂fw.bin＂
compare_unicode flash.exe fw😀.bin
compare_unicode прошивка.exe fw.bi1
compare_unicode 固件.exe fw.bi1

step "romsift.exe never replaces a program (the two names swapped)"
# The sample made a program: it begins with MZ. Its image is found in fw.bin again, and neither
# build writes it over the flasher; each tells why on standard error, in its own line end.
for build in native windows; do
  swapped=$scratch/swapped-$build
  rm -rf "$swapped"
  mkdir -p "$swapped"
  cp "$fixtures/flash.exe" "$swapped/flash.exe"
  printf 'MZ' | dd of="$swapped/flash.exe" bs=1 conv=notrunc status=none
  cp "$swapped/flash.exe" "$scratch/program.exe"
  if [[ $build == native ]]; then
    run=("$native")
    line_end=$'\n'
  else
    run=("$wine" "$exe")
    line_end=$'\r\n'
  fi
  first_status=0 swapped_status=0
  (cd "$swapped" && "${run[@]}" flash.exe fw.bin >first.out 2>first.err </dev/null) ||
    first_status=$?
  (cd "$swapped" && "${run[@]}" fw.bin flash.exe >swapped.out 2>swapped.err </dev/null) ||
    swapped_status=$?
  expected_cause="romsift: error 75 (Path/File access error): \"flash.exe\" is a program (it begins with MZ); it is never replaced$line_end"
  if ((first_status == 0 && swapped_status == 75)) &&
    cmp -s "$swapped/flash.exe" "$scratch/program.exe" &&
    [[ $(cat "$swapped/swapped.err"; printf x) == "${expected_cause}x" ]] &&
    grep -qxF $'Error 75 has occured. \r' "$swapped/swapped.out"; then
    pass "$build: romsift fw.bin flash.exe refused with 75, the flasher unchanged"
  else
    fail "$build: romsift fw.bin flash.exe: status $first_status then $swapped_status"
    cat -v "$swapped/swapped.err" || true
  fi
done

step "romsift.exe tells the cause of an error on standard error"
# One line behind the report: the number, its standard text, what was being done to the name as
# typed, and Windows' own message, ended by CR LF.
rm -rf "$scratch/cause"
mkdir -p "$scratch/cause"
cause_status=0
(cd "$scratch/cause" && "$wine" "$exe" Missing.exe fw.bin >cause.out 2>cause.err </dev/null) ||
  cause_status=$?
cause=$(cat "$scratch/cause/cause.err"; printf x)
if ((cause_status == 53)) && [[ $cause == 'romsift: error 53 (File not found): cannot open "Missing.exe": '*$'\r\nx' ]] &&
  [[ $(tr -cd '\n' <"$scratch/cause/cause.err" | wc -c) == 1 ]] && [[ $cause != *$'.\r\nx' ]]; then
  pass "a missing flasher: one cause line in CR LF"
else
  fail "the cause line of a missing flasher: status $cause_status"
  cat -v "$scratch/cause/cause.err" || true
fi

step "romsift.exe refuses outputs named after devices"
# On Windows these names are devices in every folder and under every extension, and with the
# spaces that end them dropped: the bytes would go to the device and no file would exist. Each
# must end in error 75 with nothing written.
for device in nul.bin NUL aux.bin con.bin Prn.txt com1.bin LPT9.X sub/Nul.x "nul .bin" "nul " \
  'CONOUT$' 'conout$.bin' 'CONIN$' "lpt1 .txt" 'COM¹.bin' 'lpt³ .txt' 'Com²'; do
  rm -rf "$scratch/device"
  mkdir -p "$scratch/device/sub"
  cp "$fixtures/flash.exe" "$scratch/device/"
  device_status=0
  (cd "$scratch/device" && "$wine" "$exe" flash.exe "$device" >device.out </dev/null) ||
    device_status=$?
  if ((device_status == 75)) && grep -qxF $'Error 75 has occured. \r' "$scratch/device/device.out" &&
    [[ $(find "$scratch/device" -type f | wc -l) == 2 ]]; then
    pass "romsift flash.exe '$device' refused with 75"
  else
    fail "romsift flash.exe '$device': status $device_status"
    tail -8 "$scratch/device/device.out" | cat -v
  fi
done

step "romsift.exe reads its command line as typed (through cmd)"
# cmd hands the line on unchanged: the spaces between and behind the names, the inner space of
# the output name and its letter case reach the program as typed.
typed=$scratch/typed
mkdir -p "$typed"
cp "$fixtures/flash.exe" "$exe" "$typed/"
(cd "$typed" && "$wine" cmd /c 'romsift.exe   flash.exe   my fw.bin  ' >typed.out </dev/null)
(cd "$typed" && "$native" flash.exe ref.bin >/dev/null)
if grep -qxF $'Writing to MY FW.BIN\r' "$typed/typed.out" &&
  cmp -s "$typed/my fw.bin" "$typed/ref.bin"; then
  pass "the tail as typed, inner space and case of the output name kept"
else
  fail "the command line through cmd"
  cat -v "$typed/typed.out" | tail -5
  ls "$typed"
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
  (cd "$case_dir/native" && "$native" "$@" >../native.out) || native_status=$?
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
    pass "romsift $device fw.bin refused with 75, nothing created"
  else
    fail "romsift $device fw.bin: status $device_status"
  fi
done

step "romsift.exe with standard output into the flasher (cmd's redirection)"
# Redirected by cmd, as on Windows: the flasher stays byte for byte, only standard error hears.
self=$scratch/self
mkdir -p "$self"
cp "$fixtures/flash.exe" "$self/"
printf '@%s\r\n' "$quoted_exe flash.exe fw.bin >>flash.exe 2>err.txt" \
  'echo %errorlevel% >status.txt' "$quoted_exe flash.exe >>flash.exe 2>&1" \
  'echo %errorlevel% >>status.txt' >"$scratch/self.bat"
(cd "$self" && "$wine" cmd /c "Z:${scratch//\//\\}\\self.bat" </dev/null >/dev/null) || true
expected_error=$'romsift: standard output is the source file; nothing was done\r'
if cmp -s "$self/flash.exe" "$fixtures/flash.exe" && [[ ! -e $self/fw.bin ]] &&
  [[ $(tr -d '\r ' <"$self/status.txt") == $'55\n55' ]] &&
  [[ $(cat "$self/err.txt") == "$expected_error" ]]; then
  pass "standard output into the flasher stops the run (55), the flasher unchanged"
else
  fail "standard output into the flasher"
  ls -l "$self"
  cat -v "$self/status.txt" "$self/err.txt" 2>/dev/null || true
fi
# Redirected by a Linux shell, whose files Wine's handles tell only by their index: the same.
for redirect in '1<>' '>>'; do
  cp "$fixtures/flash.exe" "$self/flash.exe"
  rm -f "$self/fw.bin"
  status=0
  if [[ $redirect == '1<>' ]]; then
    (cd "$self" && "$wine" "$exe" flash.exe fw.bin </dev/null 1<>flash.exe 2>err.txt) || status=$?
  else
    # shellcheck disable=SC2094 # writing into the file read is what the run must refuse
    (cd "$self" && "$wine" "$exe" flash.exe fw.bin </dev/null >>flash.exe 2>err.txt) || status=$?
  fi
  if ((status == 55)) && cmp -s "$self/flash.exe" "$fixtures/flash.exe" && [[ ! -e $self/fw.bin ]] &&
    [[ $(cat "$self/err.txt") == "$expected_error" ]]; then
    pass "standard output into the flasher by the shell's ${redirect}: 55, the flasher unchanged"
  else
    fail "standard output into the flasher by the shell's ${redirect}: status $status"
    cat -v "$self/err.txt" 2>/dev/null || true
  fi
done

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
  pass "colours on the console, none with NO_COLOR"
else
  fail "console colours"
  echo "$coloured" | head -12
  echo "$plain" | head -12
fi

step "romsift.exe notes the files of an earlier run, in CR LF"
# Behind a verdict, one note for each older file under the names the run could write: the same
# lines as the native build's, in the host's line end.
for tail in "pieces.exe pieces.bin" "plain.exe plain.bin" "flash.exe fw.bin"; do
  fresh_case
  for build in native windows; do
    printf 'old' >"$case_dir/$build/pieces.bi5"
    printf 'old' >"$case_dir/$build/plain.bin"
    printf 'old' >"$case_dir/$build/fw.bi1"
  done
  native_status=0 windows_status=0
  # shellcheck disable=SC2086 # the tail is split into words as a shell would
  (cd "$case_dir/native" && "$native" $tail >../native.out 2>../native.err </dev/null) ||
    native_status=$?
  # shellcheck disable=SC2086
  (cd "$case_dir/windows" && "$wine" "$exe" $tail >../windows.out 2>../windows.err </dev/null) ||
    windows_status=$?
  compare_case "$tail (notes)" "$native_status" "$windows_status"
  if [[ -s $case_dir/native.err ]] && grep -q '^romsift: note: ' "$case_dir/native.err" &&
    cmp -s <(sed 's/$/\r/' "$case_dir/native.err") "$case_dir/windows.err"; then
    pass "romsift $tail: the notes, in CR LF"
  else
    fail "romsift $tail: the notes"
    cat -v "$case_dir/native.err" "$case_dir/windows.err" || true
  fi
done

step "README's batch file for many flashers, under Wine's cmd"
# many.bat as README shows it (README.txt in the .zip holds the same lines), run in a copy of the
# fixtures with romsift.exe beside them and a name that holds "!": each flasher's exit status as
# a run of its own gives it, and its outputs.
batch=$scratch/batch
rm -rf "$batch"
mkdir -p "$batch/run" "$batch/ref"
awk '/^## Many flashers$/ { in_section = 1; next } /^## / { in_section = 0 }
  in_section && /^```bat$/ { in_block = 1; next } in_section && /^```$/ { in_block = 0; next }
  in_section && in_block' README.md >"$batch/many.txt"
awk '/^    @echo off$/ { in_block = 1 } in_block && /^$/ { in_block = 0 }
  in_block { print substr($0, 5) }' docs/README-windows.txt >"$batch/readme-txt.txt"
if [[ -s $batch/many.txt ]] && cmp -s "$batch/many.txt" "$batch/readme-txt.txt"; then
  pass "README.txt carries README's batch file"
else
  fail "README.txt does not carry README's batch file"
fi
sed 's/$/\r/' "$batch/many.txt" >"$batch/run/many.bat"
for dir in run ref; do
  cp "$fixtures"/*.exe "$batch/$dir/"
  cp "$fixtures/pieces.exe" "$batch/$dir/my pieces!.exe"
done
cp "$exe" "$batch/run/romsift.exe"
expected=$(cd "$batch/ref" && for f in *.exe; do
  status=0
  "$native" "$f" "${f%.*}.bin" >/dev/null 2>&1 || status=$?
  echo "$status $f"
done | sort)
(cd "$batch/run" && "$wine" cmd /c many.bat </dev/null | tr -d '\r' | sort >../got.txt) || true
same_outputs=yes
for name in "$batch/ref"/*; do
  [[ $name == *.exe ]] && continue
  cmp -s "$name" "$batch/run/${name##*/}" || same_outputs=no
done
if [[ $(cat "$batch/got.txt") == "$expected" && $same_outputs == yes ]] &&
  grep -q '^3 my pieces!.exe$' "$batch/got.txt" && [[ -s "$batch/run/my pieces!.log" ]]; then
  pass "many.bat: each flasher's exit status, a name with ! kept whole, the outputs"
else
  fail "many.bat under Wine (outputs the same: $same_outputs)"
  diff <(echo "$expected") "$batch/got.txt" || true
fi

step "romsift.exe in a console of its own waits for a key (Wine's console, in a pseudo-terminal)"
# Wine gives a program started from a pseudo-terminal a console it alone uses, as Explorer does:
# the run ends with the line and waits for a key (one typed after two seconds); its status is
# the run's. With standard input redirected, or under cmd, which shares the console, no line.
own_console() {
  rm -rf "$scratch/own"
  mkdir -p "$scratch/own"
  cp "$fixtures/flash.exe" "$exe" "$scratch/own/"
  own_status=0
  (cd "$scratch/own" && (trap '' PIPE && sleep 2 && printf 'x' 2>/dev/null || true) | "$@" >own.out) || own_status=$?
  tr -d '\r' <"$scratch/own/own.out" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' >"$scratch/own/own.txt"
}
pause_line='Press any key to close this window.'
own_console script -qec "'$wine' '$exe' flash.exe fw.bin" /dev/null
if ((own_status == 0)) && [[ $(grep -v '^$' "$scratch/own/own.txt" | tail -1) == "$pause_line" ]] &&
  grep -qxF 'Done OK.' "$scratch/own/own.txt"; then
  pass "alone on its console: the pause line last, status 0"
else
  fail "alone on its console: status $own_status"
  tail -5 "$scratch/own/own.txt"
fi
own_console script -qec "'$wine' '$exe' flash.exe" /dev/null
if ((own_status == 6)) && [[ $(grep -v '^$' "$scratch/own/own.txt" | tail -1) == "$pause_line" ]] &&
  grep -q '^romsift: error 6 ' "$scratch/own/own.txt"; then
  pass "alone on its console, one name: error 6, its cause line, then the pause line"
else
  fail "alone on its console, one name: status $own_status"
  tail -5 "$scratch/own/own.txt"
fi
own_console script -qec "'$wine' '$exe' flash.exe fw.bin </dev/null" /dev/null
if ((own_status == 0)) && ! grep -qF "$pause_line" "$scratch/own/own.txt"; then
  pass "standard input redirected: no pause"
else
  fail "standard input redirected: status $own_status"
fi
own_console script -qec "'$wine' cmd /c romsift.exe -V" /dev/null
if ! grep -qF "$pause_line" "$scratch/own/own.txt"; then
  pass "started from cmd: no pause"
else
  fail "started from cmd: the pause line"
fi

step "romsift.exe /? and -V through a batch file"
# The help and version screens: plain text in CR LF line ends, no escape byte, and ERRORLEVEL 0
# as a batch file reads it, with the redirections first and behind the word (cmd keeps the space
# before a trailing one in the tail: "/? " is the help all the same).
screens=$scratch/screens
mkdir -p "$screens"
printf '@%s\r\n' ">help.out $quoted_exe /?" 'echo %errorlevel% >status.txt' \
  ">version.out $quoted_exe -V" 'echo %errorlevel% >>status.txt' \
  "$quoted_exe /? >help.txt" 'echo %errorlevel% >>status.txt' \
  "$quoted_exe -V >v.txt" 'echo %errorlevel% >>status.txt' >"$scratch/screens.bat"
(cd "$screens" && "$wine" cmd /c "Z:${scratch//\//\\}\\screens.bat" </dev/null >/dev/null) || true
version=$(project_version)
if [[ $(tr -d '\r ' <"$screens/status.txt") == $'0\n0\n0\n0' ]] &&
  cmp -s "$screens/help.txt" "$screens/help.out" && cmp -s "$screens/v.txt" "$screens/version.out" &&
  head -1 "$screens/help.out" | cmp -s - <(printf 'Usage: romsift <exefile> <epromfile>\r\n') &&
  ! grep -q $'\x1b' "$screens/help.out" && [[ $(grep -c $'\r$' "$screens/help.out") -gt 2 &&
  $(grep -c $'\r$' "$screens/help.out") == $(wc -l <"$screens/help.out") ]] &&
  cmp -s "$screens/version.out" <(printf 'romsift %s\r\n' "$version") &&
  [[ $(tail -1 "$screens/help.out") == $'The manual: README.txt, beside romsift.exe.\r' ]] &&
  [[ $("$native" --help | tail -1) == 'The manual: man romsift, or the README that comes with the program.' ]]; then
  pass "romsift.exe /? and -V, and romsift /? >help.txt, romsift -V >v.txt: plain text in CR LF, ERRORLEVEL 0; the help's last line per host"
else
  fail "romsift.exe /? and -V"
  cat -v "$screens/status.txt" "$screens/help.out" "$screens/version.out" 2>/dev/null |
    head -30 || true
fi

finish
