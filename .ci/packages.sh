#!/usr/bin/env bash
# The packages and the manual page, checked as a distribution and a user would check them:
# - the manual page: mandoc -Tlint, groff -ww, no line over 80 columns, every text the program
#   prints quoted;
# - the .deb: hardened and reproducible, lintian --pedantic without error or warning, installed
#   with dpkg, run from PATH, its manual page read with man -l, then purged without a trace;
# - the static tarball: one folder, a static program that runs the sample;
# - the Windows .zip: built without Wine, one folder, CR LF texts, romsift.exe run under Wine;
# - cmake --install with a prefix, and the documents each installed README links.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

version=$(project_version)
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

step "native release build"
native_release
make_fixtures

step "the manual page"
page=docs/romsift.1
lint=$(mandoc -Tlint -W all "$page" 2>&1 || true)
if [[ -z $lint ]]; then pass "mandoc -Tlint: clean"; else fail "mandoc -Tlint: $lint"; fi
lint=$(groff -ww -man -z "$page" 2>&1 || true)
if [[ -z $lint ]]; then pass "groff -ww: clean"; else fail "groff -ww: $lint"; fi
MANWIDTH=80 man -l "$page" 2>"$scratch/man.err" >"$scratch/man80.txt"
long=$(awk 'length > 80 { printf "  %d columns: %s\n", length, $0 }' "$scratch/man80.txt")
if [[ -z $long && ! -s $scratch/man.err ]]; then
  pass "MANWIDTH=80 man -l $page: no line over 80 columns, no warning"
else
  fail "MANWIDTH=80 man -l $page:"
  echo "$long"
  cat "$scratch/man.err"
fi
# Every text the program prints (each string literal of six bytes or more in the code that prints
# messages, trailing spaces aside) stands in the rendered page.
MANWIDTH=1000 man -E ascii -l "$page" 2>/dev/null >"$scratch/man.txt"
missing_texts=$(perl -ne 'next if /^\s*(#|\/\/)/;
    while (/"((?:[^"\\]|\\.)*)"/g) { my $t = $1; $t =~ s/ +$//; print "$t\n" if length($t) >= 6 }' \
  src/frontend/*.cpp src/generic/*.cpp src/typed/*.cpp src/benq/*.cpp | sort -u |
  while IFS= read -r text; do grep -qF -- "$text" "$scratch/man.txt" || echo "  $text"; done)
if [[ -z $missing_texts ]]; then
  pass "the manual page quotes every message"
else
  fail "missing from the manual page:"
  echo "$missing_texts"
fi

step "hardening and the default build type"
elf=$root/release/romsift
dynamic=$(readelf -d "$elf")
headers=$(readelf -lW "$elf")
sections=$(readelf -SW "$elf")
symbols=$(nm -D "$elf")
if grep -qE 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"; then
  pass "bound at start (-z now)"
else
  fail "no BIND_NOW in $elf"
fi
if grep -q GNU_RELRO <<<"$headers"; then
  pass "read-only relocations (-z relro)"
else
  fail "no GNU_RELRO in $elf"
fi
if grep -qF ' .comment ' <<<"$sections"; then
  fail ".comment left in $elf"
else
  pass "no .comment"
fi
if grep -q __stack_chk_fail <<<"$symbols"; then
  pass "stack protection"
else
  fail "no stack protection"
fi
if grep -q -- '-D_FORTIFY_SOURCE=2' "$root/release/compile_commands.json"; then
  pass "built with -D_FORTIFY_SOURCE=2"
else
  fail "release build without _FORTIFY_SOURCE"
fi
cmake -S . -B "$scratch/plain" -G Ninja -DROMSIFT_TESTS=OFF >/dev/null
if grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$scratch/plain/CMakeCache.txt"; then
  pass "no preset, no build type: Release"
else
  fail "a plain configure is not a Release build"
fi

# check_links WHAT DIR: every relative link of the README and documents installed in DIR leads
# to a file installed there too.
check_links() {
  local what=$1 dir=$2 doc target broken=()
  while IFS= read -r doc; do
    while IFS= read -r target; do
      target=${target%%#*}
      [[ -z $target || $target == *://* || $target == mailto:* ]] && continue
      [[ -e $(dirname "$doc")/$target ]] || broken+=("${doc#"$dir"/} -> $target")
    done < <(grep -oE '\]\([^)]+\)' "$doc" | sed 's/^](\(.*\))$/\1/')
  done < <(find "$dir" -name '*.md')
  if ((${#broken[@]} == 0)); then
    pass "$what: every link of the installed documents leads to an installed file"
  else
    fail "$what: broken links: ${broken[*]}"
  fi
}

# check_listing WHAT LISTING ENTRY...: each ENTRY is a line of LISTING.
check_listing() {
  local what=$1 listing=$2 entry
  shift 2
  for entry in "$@"; do
    if grep -qxF -- "$entry" <<<"$listing"; then
      pass "in the $what: $entry"
    else
      fail "missing from the $what: $entry"
    fi
  done
}

step "the .deb"
(cd "$root/release" && cpack -G DEB >/dev/null)
deb=$root/release/romsift_${version}_amd64.deb
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
deb_files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
check_listing .deb "$deb_files" ./usr/bin/romsift ./usr/share/man/man1/romsift.1.gz \
  ./usr/share/doc/romsift/README.md ./usr/share/doc/romsift/copyright \
  ./usr/share/doc/romsift/changelog.gz
summary=$(dpkg-deb -f "$deb" Description | head -1)
if ((${#summary} < 80)); then
  pass "synopsis of ${#summary} characters"
else
  fail "synopsis too long"
fi
# Every tag shown, infos and overrides included; the run fails on an error or a warning.
lintian_status=0
lintian --pedantic -I -E --show-overrides --fail-on error,warning "$deb" >"$scratch/lintian.txt" \
  2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$scratch/lintian.txt" || true
if ((lintian_status == 0)); then
  pass "lintian --pedantic: no error, no warning"
else
  fail "lintian --pedantic found errors or warnings (status $lintian_status)"
fi
dpkg -x "$deb" "$scratch/debroot"
check_links .deb "$scratch/debroot/usr/share/doc/romsift"
# The package's README is the user's: what to do with a verdict, usage, statuses, messages and
# the differences, without the build instructions and the map of the code.
user_readme=$scratch/debroot/usr/share/doc/romsift/README.md
sections=$(grep '^## ' "$user_readme" || true)
missing_sections=()
for section in "Is it safe to flash?" Usage Messages "Error numbers" "Exit status" \
  "Many flashers" "Differences from the DOS program" "Reporting a problem"; do
  grep -qxF "## $section" <<<"$sections" || missing_sections+=("$section")
done
for section in Requirements "Quick start" Packages "How the code is laid out"; do
  grep -qxF "## $section" <<<"$sections" && missing_sections+=("not: $section")
done
if ((${#missing_sections[@]} == 0)) && ! grep -q 'cmake --workflow' "$user_readme"; then
  pass ".deb: a user's README, without the build instructions and the code's map"
else
  fail ".deb: the README's sections: ${missing_sections[*]}"
fi

step "the .deb again, from a second build of the same commit"
cmake --preset release -B "$root/release-again" >/dev/null
cmake --build "$root/release-again" -j "$jobs" --target romsift package_docs >/dev/null
(cd "$root/release-again" && cpack -G DEB >/dev/null)
first=$(sha256sum <"$deb")
second=$(sha256sum <"$root/release-again/romsift_${version}_amd64.deb")
if [[ $first == "$second" ]]; then
  pass "reproducible .deb: SHA-256 ${first%% *}"
else
  fail "two builds gave two .deb files: ${first%% *} and ${second%% *}"
fi

step "the .deb installed, run from PATH, and purged"
if dpkg -s romsift >/dev/null 2>&1; then
  echo "romsift is installed already: purging it first"
  dpkg --purge romsift >/dev/null
fi
# The folders the package would make that are not there yet must be gone after the purge.
new_dirs=()
while IFS= read -r entry; do
  [[ $entry == */ && ! -d ${entry#.} ]] && new_dirs+=("${entry#.}")
done <<<"$deb_files"
purge_romsift() { if dpkg -s romsift >/dev/null 2>&1; then dpkg --purge romsift >/dev/null; fi; }
cleanup_hooks+=(purge_romsift)
dpkg -i "$deb" >/dev/null
if [[ $(command -v romsift) == /usr/bin/romsift ]]; then
  pass "romsift in PATH"
else
  fail "romsift not in PATH"
fi
expect_same_run "romsift from PATH" romsift
if MANWIDTH=80 man -l /usr/share/man/man1/romsift.1.gz >/dev/null 2>"$scratch/man.err" &&
  [[ ! -s $scratch/man.err ]]; then
  pass "man -l /usr/share/man/man1/romsift.1.gz renders without warnings"
else
  fail "the installed manual page: $(cat "$scratch/man.err")"
fi
dpkg --purge romsift >/dev/null
left=()
dpkg -s romsift >/dev/null 2>&1 && left+=("the package itself")
while IFS= read -r entry; do
  [[ $entry == */ ]] && continue
  [[ -e ${entry#.} || -L ${entry#.} ]] && left+=("${entry#.}")
done <<<"$deb_files"
for dir in "${new_dirs[@]}"; do [[ -d $dir ]] && left+=("$dir"); done
if ((${#left[@]} == 0)); then
  pass "purged: nothing is left"
else
  fail "left after the purge: ${left[*]}"
fi

step "the static tarball"
cmake --preset static -B "$root/static" >/dev/null
cmake --build "$root/static" -j "$jobs" --target romsift package_docs
(cd "$root/static" && cpack -G TGZ >/dev/null)
tarball=$root/static/romsift-$version-linux-x86_64.tar.gz
tar -tzvf "$tarball"
top=romsift-$version-linux-x86_64
tar_files=$(tar -tzf "$tarball")
check_listing tarball "$tar_files" "$top/romsift" "$top/romsift.1" "$top/README.md" "$top/LICENSE"
outside=$(grep -v "^$top/" <<<"$tar_files" || true)
if [[ -z $outside ]]; then
  pass "tarball: one top-level folder $top/"
else
  fail "tarball entries outside $top/: $outside"
fi
tar -xzf "$tarball" -C "$scratch"
static=$scratch/$top/romsift
file "$static"
file_out=$(file -b "$static")
if grep -q 'statically linked' <<<"$file_out"; then
  pass "file: statically linked"
else
  fail "file: not static"
fi
ldd_out=$(ldd "$static" 2>&1 || true)
if grep -q 'not a dynamic executable' <<<"$ldd_out"; then
  pass "ldd: not a dynamic executable"
else
  fail "ldd lists libraries: $ldd_out"
fi
expect_same_run "the static romsift from the tarball" "$static"
if MANWIDTH=80 man -l "$scratch/$top/romsift.1" >/dev/null 2>"$scratch/man.err" &&
  [[ ! -s $scratch/man.err ]]; then
  pass "tarball: man -l romsift.1"
else
  fail "tarball: man -l romsift.1: $(cat "$scratch/man.err")"
fi
check_links tarball "$scratch/$top"
cmake --preset static -B "$root/static-again" >/dev/null
cmake --build "$root/static-again" -j "$jobs" --target romsift package_docs >/dev/null
(cd "$root/static-again" && cpack -G TGZ >/dev/null)
first=$(sha256sum <"$tarball")
second=$(sha256sum <"$root/static-again/romsift-$version-linux-x86_64.tar.gz")
if [[ $first == "$second" ]]; then
  pass "reproducible tarball: SHA-256 ${first%% *}"
else
  fail "two builds gave two tarballs: ${first%% *} and ${second%% *}"
fi

step "the Windows .zip, built without Wine"
# Its emulator is false(1): were a Windows program run to build or pack romsift.exe, the build would
# fail here. No fixture maker is built either.
windows_pkg=$root/windows-package
cmake --preset windows -B "$windows_pkg" -DROMSIFT_WINE="$(command -v false)" >/dev/null
if cmake --build "$windows_pkg" -j "$jobs" && (cd "$windows_pkg" && cpack -G ZIP >/dev/null) &&
  [[ ! -e $windows_pkg/tests/support/make_sample.exe ]]; then
  pass "the .zip built and packed with no Windows program run"
else
  fail "building the .zip needs a Windows program run"
fi
zip=$windows_pkg/romsift-$version-win64.zip
unzip -l "$zip"
top=romsift-$version-win64
zip_files=$(unzip -Z1 "$zip")
check_listing .zip "$zip_files" "$top/romsift.exe" "$top/README.txt" "$top/LICENSE.txt"
outside=$(grep -v "^$top/" <<<"$zip_files" || true)
if [[ -z $outside ]]; then
  pass ".zip: one top-level folder $top/"
else
  fail ".zip entries outside $top/: $outside"
fi
unzip -q "$zip" -d "$scratch/ziproot"
for text in README.txt LICENSE.txt; do
  # Every line ends in CR LF: no LF without its CR.
  unpacked=$scratch/ziproot/$top/$text
  if [[ -s $unpacked ]] && ! grep -q $'[^\r]$\|^$' "$unpacked"; then
    pass ".zip: $text has CR LF line ends"
  else
    fail ".zip: $text has a line without CR LF"
  fi
done
wine_init
expect_same_run "romsift.exe from the .zip under Wine" "$wine" "$scratch/ziproot/$top/romsift.exe"

step "cmake --install with a prefix"
cmake --install "$root/release" --prefix "$scratch/prefix" >/dev/null
expect_same_run "romsift installed under a prefix" "$scratch/prefix/bin/romsift"
check_listing prefix "$(cd "$scratch/prefix" && find . -type f)" ./share/man/man1/romsift.1.gz \
  ./share/doc/romsift/README.md ./share/doc/romsift/copyright
check_links prefix "$scratch/prefix/share/doc/romsift"

step "README's recipes for many flashers, on the fixtures"
# Each sh block of "Many flashers" as README shows it, run by the installed romsift in a fresh
# copy of the fixtures (a name with a space and a "!" among them); each flasher's status is the
# one a run of its own gives.
recipes=$scratch/recipes
mkdir -p "$recipes"
awk -v dir="$recipes" '/^## Many flashers$/ { in_section = 1; next }
  /^## / { in_section = 0 }
  in_section && /^```sh$/ { block++; in_block = 1; next }
  in_section && /^```$/ { in_block = 0; next }
  in_section && in_block { print > (dir "/recipe" block ".sh") }' README.md
fresh_flashers() {
  rm -rf "${recipes:?}/${1:?}"
  mkdir -p "$recipes/$1"
  cp "$fixtures"/*.exe "$recipes/$1/"
  cp "$fixtures/pieces.exe" "$recipes/$1/my pieces!.exe"
}
# same_outputs DIR: DIR holds the outputs the runs of their own wrote in ref, byte for byte.
same_outputs() {
  local name
  for name in "$recipes/ref"/*; do
    [[ $name == *.exe || $name == *.log ]] && continue
    cmp -s "$name" "$recipes/$1/${name##*/}" || return 1
  done
}
fresh_flashers ref
expected=$(cd "$recipes/ref" && for f in *.exe; do
  status=0
  "$native" "$f" "${f%.*}.bin" >/dev/null 2>&1 || status=$?
  echo "$status ./$f"
done | sort)
statuses=$(cut -d' ' -f1 <<<"$expected" | sort -nu | tr '\n' ' ')
if [[ $statuses == "0 1 2 3 " ]]; then
  pass "the fixtures end with 0, 1, 2 and 3"
else
  fail "the fixtures' statuses: $statuses"
fi
for recipe in 1 2; do
  fresh_flashers "run$recipe"
  raw=$(cd "$recipes/run$recipe" && PATH=$scratch/prefix/bin:$PATH bash "$recipes/recipe$recipe.sh")
  got=$(printf '%s\n' "$raw" | sed 's|^\([0-9]*\) \([^.]\)|\1 ./\2|' | sort)
  if [[ $got == "$expected" ]] && cut -d' ' -f1 <<<"$raw" | sort -nc &&
    same_outputs "run$recipe" && [[ -s "$recipes/run$recipe/my pieces!.log" ]]; then
    pass "recipe $recipe: each flasher's status, sorted; its outputs and its log"
  else
    fail "recipe $recipe"
    diff <(echo "$expected") <(echo "$got") || true
  fi
done
fresh_flashers run3
xargs_said=$(cd "$recipes/run3" && PATH=$scratch/prefix/bin:$PATH bash "$recipes/recipe3.sh")
if [[ $xargs_said == "xargs: 123" ]] && same_outputs run3 &&
  ! grep -qv '^romsift: ' "$recipes/run3/errors.log"; then
  pass "recipe 3 (xargs, no shell per flasher): every output, 123 for the runs that did not end with 0"
else
  fail "recipe 3: $xargs_said"
  cat "$recipes/run3/errors.log" || true
fi

finish
