#!/usr/bin/env bash
# Builds the system and solves one model end to end, the way a modeler's solve runs: the
# modeling-system stand-in `luvo` reads an AMPL .nl model, writes the control file and the model
# instance, and starts `qorallink`, which writes QORAL's problem file and runs the QORAL
# stand-in (on Clp/Cbc, Ipopt and Bonmin); `luvo` then prints the listing lines, the statuses and
# the solution that came back.
#
#   scripts/demo.sh [MODEL.nl] [--keep]
#
# MODEL.nl defaults to ex1221, a small MINLP of the shared MINLPLib models (proven optimum
# 7.66718007). With --keep the scratch directory with every file of the solve is kept and its
# place is printed; otherwise it is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
model=../shared/models/minlplib/ex1221.nl
keep=0
for a in "$@"; do
  case "$a" in
    --keep) keep=1 ;;
    *) model=$a ;;
  esac
done
if [ ! -f "$model" ]; then
  echo "demo: no model $model (the shared models lie in ../shared/models/minlplib; name a .nl file)" >&2
  exit 2
fi
bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target qorallink luvo qoral lvxcclib lvoptlib_standin lvdctlib_standin
# Without --keep, luvo solves in a temporary directory of its own and removes it.
scratch=()
if [ "$keep" = 1 ]; then
  scratch=(--scratch "$(mktemp -d /tmp/qoral-demo-XXXXXX)")
fi
echo "--- solving $model (time limit 30 s, gap tolerances 1e-9)"
set +e
"$build/outside/bin/luvo" solve "${scratch[@]}" --reslim 30 --optca 1e-9 --optcr 1e-9 "$model"
rc=$?
set -e
echo "--- luvo exit code: $rc (0: a solution came back)"
if [ "$keep" = 1 ]; then
  echo "--- the files of the solve: control file lcntr.scr, log qoral.log, QORAL's problem file"
  echo "    myqoral.scr, its result files tim.scr, sum.scr, res.scr, the solution file lsolu.scr"
fi
