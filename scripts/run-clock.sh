#!/usr/bin/env bash
# Runs the clock from a build folder.
set -euo pipefail
build=${1:-build/release}
exec "$build/clock/pellamor"
