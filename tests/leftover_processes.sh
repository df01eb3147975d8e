#!/usr/bin/env bash
# The last test of a test pass: fails when a process that a test of this pass started is still running with no test
# runner (ctest) above it any more, that is, when it outlived its test; it then ends those processes, so that they
# do not gather on a machine that runs the tests all day.
#
# usage: leftover_processes.sh KOVRA_TEST_PASS=<build folder>
#
# A process belongs to the pass by the mark that every test has in its environment and hands down to what it starts
# (the build folder; see cmake/KovraHelpers.cmake). Processes of other builds' tests, which other people may be
# running on the same machine at the same time, carry another mark and are never looked at; a process below a
# running ctest (a pass of the same build that is still going) is left alone.
set -uo pipefail
mark=${1:?the mark of the test pass}

# Whether a running ctest is an ancestor of the process.
under_test_runner() {
  local pid=$1 comm parent
  while [ "$pid" -gt 1 ] 2>/dev/null; do
    comm=$(cat "/proc/$pid/comm" 2>/dev/null) || return 1
    [ "$comm" = ctest ] && return 0
    parent=$(awk '{ sub(/^.*\) /, ""); print $2 }' "/proc/$pid/stat" 2>/dev/null) || return 1
    pid=${parent:-0}
  done
  return 1
}

leftovers() {
  local file pid
  for file in $(grep -lzxF -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    under_test_runner "$pid" && continue
    echo "$pid"
  done
}

# A process a test has just ended may still be on its way out.
for _ in $(seq 1 20); do
  left=$(leftovers)
  [ -z "$left" ] && exit 0
  sleep 1
done

echo "Processes started by the tests are still running after their tests ended:"
for pid in $left; do
  echo "  $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
done
for pid in $left; do
  kill -KILL "$pid" 2>/dev/null
done
exit 1
