#!/usr/bin/env bash
# Installs what the libFuzzer targets need besides the ordinary build: clang and its runtime.
set -euo pipefail
exec bash "$(dirname "$0")/install-deps.sh" --fuzz
