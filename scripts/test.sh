#!/usr/bin/env bash
# Sets up the machine, builds every configuration and runs every test:
# the portable core natively (sanitizers on), the Windows programs and tests
# under Wine (x86_64), the 32-bit deliverables (built and checked), and the
# fuzz targets (built).  Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

jobs=$(nproc)
status=0
retries=$(mktemp)
trap 'rm -f "$retries"' EXIT
run() {
  local started=$SECONDS
  echo "== $*"
  "$@" || status=1
  echo "== $((SECONDS - started)) s"
}

for preset in native win64 win32; do
  if cmake --preset "$preset" >"build-$preset.log" 2>&1 || { cat "build-$preset.log"; false; }; then
    run cmake --build --preset "$preset" -j "$jobs"
    # Under Wine a program has been seen, rarely, to end before it printed a
    # line: a Windows test whose run failed without printing anything at all
    # is run once more and named in the summary; any other failure fails.
    # The window tests each have a Wine session of their own, so every
    # configuration's tests run as many at a time as there are cores.
    if [ "$preset" = win64 ]; then
      run /usr/bin/python3 scripts/ctest_retry_silent.py --retries-to="$retries" --preset "$preset" -j "$jobs" \
        --timeout 900
    else
      run ctest --preset "$preset" -j "$jobs" --timeout 900
    fi
  else
    status=1
  fi
done
rm -f build-*.log
if [ -s "$retries" ]; then
  echo "== Windows tests run again, their first run having failed without printing anything:"
  cat "$retries"
else
  echo "== No Windows test was run again."
fi
# The fuzz targets are built so they keep compiling, and replay the inputs
# that once made them fail; longer fuzzing runs are done by hand.
if [ -d fuzz ]; then
  if cmake --preset fuzz >/dev/null; then
    run cmake --build --preset fuzz -j "$jobs"
    run ctest --test-dir build/fuzz --timeout 300
  else
    status=1
  fi
fi
[ -x build/win64/wine-run.sh ] && build/win64/wine-run.sh --stop >/dev/null 2>&1
exit $status
