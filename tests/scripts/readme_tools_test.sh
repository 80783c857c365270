#!/usr/bin/env bash
# A new user runs the README's commands after scripts/run: every program the README starts from
# the build tree must be one that scripts/run builds (the program itself, or a tool, since
# scripts/run builds them all), and the build must say beforehand when a first build takes
# minutes. Usage: readme_tools_test.sh <source folder>
set -euo pipefail
cd "$1"
built=$(awk '/vantorel_build default/ { found = 1 } found { print } found && !/\\$/ { exit }' scripts/run)
builds() { grep -qw -- "$1" <<<"$built"; }
status=0
fail() {
  echo "$1"
  status=1
}
# The README's commands are its indented lines.
for path in $(grep -E '^    ' README.md | grep -oE 'build/default/[A-Za-z0-9_./-]+' | sort -u); do
  case "$path" in
  build/default/src/app/vantorel)
    builds vantorel || fail "README runs $path, which scripts/run does not build" ;;
  build/default/tools/*/*)
    folder=$(cut -d/ -f3-4 <<<"$path")
    builds vantorel_tools || fail "README runs $path, but scripts/run does not build the tools"
    grep -qw -- "$(basename "$path")" "$folder/CMakeLists.txt" 2>/dev/null \
      || fail "README runs $path, which $folder does not build" ;;
  *)
    fail "README runs $path, which is neither the program nor a tool" ;;
  esac
done
grep -q 'first build .*takes .*minutes' scripts/common.sh \
  || fail "the build does not say that a first build takes minutes"
exit $status
