#!/usr/bin/env bash
# What trace export costs a run: `kiv --version` and one request with export off, beside another
# build (the one before tracing, say), and one request with export on to a healthy local
# collector beside the same request with export off.
#   bench/telemetry.sh [OTHER_KIV]      default other build: /work/main/build/kiv
set -euo pipefail
cd "$(dirname "$0")/.."
kiv=$PWD/build/kiv
other=${1:-/work/main/build/kiv}
out=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$out"' EXIT

echo '{"id":"m1","type":"model","display_name":"M1","created_at":"2026-01-01T00:00:00Z"}' >"$out/m1.json"
[ -x build/bench/page_server ] || cmake --build build --target page_server
coproc API { exec build/bench/page_server "$out/m1.json"; }
read -r _ api_port <&"${API[0]}"
python3 -c '
import sys; sys.path.insert(0, "tests/telemetry")
from collector import Collector
c = Collector(); print(c.url.rsplit(":", 1)[1], flush=True); c.thread.join()' >"$out/otlp.port" &
until [ -s "$out/otlp.port" ]; do sleep 0.05; done
otlp_port=$(cat "$out/otlp.port")

export QUORVELID_BASE_URL=http://127.0.0.1:$api_port QUORVELID_API_KEY=sk-bench
unset OTEL_EXPORTER_OTLP_ENDPOINT OTEL_EXPORTER_OTLP_TRACES_ENDPOINT
request="models retrieve --model-id m1"
hyperfine -N --warmup 20 --min-runs 200 --export-json "$out/off.json" \
  "$kiv --version" "$other --version" "$kiv $request" "$other $request" >/dev/null
# Both through env, so the only difference is the endpoint.
hyperfine -N --warmup 10 --min-runs 100 --export-json "$out/on.json" \
  "env OTEL_EXPORTER_OTLP_ENDPOINT= $kiv $request" \
  "env OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:$otlp_port $kiv $request" >/dev/null
python3 - "$out/off.json" "$out/on.json" <<'PY'
import json, sys
off = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
on = [r["median"] for r in json.load(open(sys.argv[2]))["results"]]
print("--version      this %.3f ms   other %.3f ms   ratio %.3f" % (off[0]*1e3, off[1]*1e3, off[0]/off[1]))
print("request, off   this %.3f ms   other %.3f ms   ratio %.3f" % (off[2]*1e3, off[3]*1e3, off[2]/off[3]))
print("request, on    %.3f ms   off %.3f ms   added %.3f ms" % (on[1]*1e3, on[0]*1e3, (on[1]-on[0])*1e3))
PY
