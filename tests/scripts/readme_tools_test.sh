#!/usr/bin/env bash
# A new user runs the README's commands after scripts/run: every program the README starts from
# the build tree must be one that scripts/run builds, and the build must say beforehand when a
# first build takes minutes. Usage: readme_tools_test.sh <source folder>
set -euo pipefail
cd "$1"
built=$(awk '/vantorel_build default/ { found = 1 } found { print } found && !/\\$/ { exit }' scripts/run)
status=0
# The README's commands are its indented lines.
for path in $(grep -E '^    ' README.md | grep -oE 'build/default/[A-Za-z0-9_./-]+' | sort -u); do
  if ! grep -qw -- "$(basename "$path")" <<<"$built"; then
    echo "README runs $path, which scripts/run does not build"
    status=1
  fi
done
if ! grep -q 'first build .*takes a few minutes' scripts/common.sh; then
  echo "the build does not say that a first build takes a few minutes"
  status=1
fi
exit $status
