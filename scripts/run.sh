#!/usr/bin/env bash
# Builds the service and runs it in the current folder (its database.db lives there).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
cmake --build "$root/build" -j"$(nproc)" --target driver_x64
exec "$root/build/driver_x64"
