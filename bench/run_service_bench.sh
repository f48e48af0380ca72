#!/usr/bin/env bash
# Service figures: start-up to listening (empty store, 1,000,000 orders), idle resident memory, and
# requests per second of GET /test and of a 10-row page of orders over 1,000,000 orders (wrk).
# Usage: bash bench/run_service_bench.sh [build folder]   (loopback only; takes about a minute)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" -j2 --target driver_x64 bench_seed_orders >/dev/null
binary="$build/driver_x64"
work="$(mktemp -d)"
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
port=18391
export PELORA_LISTEN="127.0.0.1:$port" PELORA_KEY_FILE="$work/secret.key" PELORA_BASE_URL="http://127.0.0.1:1"
export PELORA_POLL_INTERVAL=3600

start_service() {  # sets pid, and elapsed: milliseconds from exec to the first answered request
  local begin end
  begin=$(date +%s%N)
  (cd "$1" && exec "$binary" >"$1/stdout.txt" 2>&1) &
  pid=$!
  until curl -s -o /dev/null "http://127.0.0.1:$port/test"; do sleep 0.002; done
  end=$(date +%s%N)
  elapsed=$(( (end - begin) / 1000000 ))
}
stop_service() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=0; }
pid=0

mkdir -p "$work/empty" "$work/big"
for i in 1 2 3; do
  rm -f "$work/empty/database.db"
  start_service "$work/empty"
  echo "start-up, empty store (new file), run $i: $elapsed ms"
  stop_service
done
"$build/bench/bench_seed_orders" "$work/big/database.db" 1000000
for i in 1 2 3; do
  start_service "$work/big"
  echo "start-up, 1,000,000 orders, run $i: $elapsed ms"
  [ "$i" -lt 3 ] && stop_service
done
sleep 2
echo "idle resident memory (1,000,000 orders, after start): $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
echo "--- wrk GET /test"
wrk -t2 -c16 -d10s "http://127.0.0.1:$port/test" | grep -E 'Requests/sec|Latency|requests in'
echo "--- wrk GET /api/app/get/pl/orders?pageSize=10&current=2 (1,000,000 orders)"
wrk -t2 -c16 -d10s "http://127.0.0.1:$port/api/app/get/pl/orders?pageSize=10&current=2" | grep -E 'Requests/sec|Latency|requests in'
echo "--- wrk the same, last page (offset 999,990)"
wrk -t2 -c16 -d10s "http://127.0.0.1:$port/api/app/get/pl/orders?pageSize=10&current=100000" | grep -E 'Requests/sec|Latency|requests in'
echo "resident memory after the load: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
