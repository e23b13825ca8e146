#!/usr/bin/env bash
# Builds the system and runs one solve the way the modeling system does: the modeling-system
# stand-in writes a control file and the model instance into a scratch directory, qorallink
# runs on it with the scripted QORAL stand-in of the system directory, and the log, the status
# file and the solution file it wrote are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target qorallink luvo qoral
sysdir=$build/sysdir
scratch=$(mktemp -d /tmp/qoral-demo-XXXXXX)
"$build/outside/bin/luvo" control --sysdir "$sysdir" --log-option 2 --model-type NLP "$scratch/qoralcntr.scr"
echo "--- control file: $scratch/qoralcntr.scr"
# What the QORAL stand-in reports for the example (variables in problem-file order i2, x1, x3;
# equations e1, e2): an optimum of 1.5 with its duals. Format: outside/qoral/SCRIPT.md.
cat >"$scratch/qoral-script.txt" <<'SCRIPT'
qorstatus 1
modelstatus 1
nodeopt 3
itera 12
nodes 1
times 0.02 0.03
solution 1.5 0 1.5 1.5
vardual 0 0 0
equdual 1 -1
SCRIPT
export QORAL_SCRIPT="$scratch/qoral-script.txt"
# LUVO puts its system directory first on the search path before it starts a solver.
export PATH="$(cd "$sysdir" && pwd):$PATH"
set +e
"$sysdir/qorallink" "$scratch/qoralcntr.scr"
rc=$?
set -e
echo "--- qorallink exit code: $rc"
echo "--- log file ($scratch/qoral.log):"
cat "$scratch/qoral.log"
echo "--- status file ($scratch/lstatus.scr):"
cat "$scratch/lstatus.scr"
echo "--- solution file ($scratch/lsolu.scr), as the stand-in reads it:"
"$build/outside/bin/luvo" solution --format 0 --rows 2 --cols 3 "$scratch/lsolu.scr"
