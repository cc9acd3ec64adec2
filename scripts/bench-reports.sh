#!/usr/bin/env bash
# Measures `vantor-standalone reports financial download` of one large object against
# `curl -o` of the same object from the same server: the median wall time of each over RUNS
# runs, their ratio (goal: at most 1.5), and vantor's peak resident memory (goal: under
# 50 MiB for a 1 GiB object).
#
# A small stand-in of the storage API (python3's http.server on 127.0.0.1, an ephemeral port)
# answers the token request, the listing of "earnings/" and the media download of one object
# of SIZE_MB MiB, kept in WORK (delete it to rebuild). The standalone build reads the API's
# address from VANTOR_TEST_GCS_BASE_URL; the service-account key is made with openssl.
#
# Usage: scripts/bench-reports.sh [path/to/vantor-standalone]   (env: RUNS, SIZE_MB, WORK)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/vantor-standalone}
runs=${RUNS:-5}
size_mb=${SIZE_MB:-1024}
work=$(realpath -m "${WORK:-build/bench-reports}")
object_file="$work/object.zip"
object_name="earnings/earnings_202401_0123456789.zip"

source scripts/bench-lib.sh
require_tools bench-reports python3 curl openssl /usr/bin/time
require_built bench-reports "$bin"
bin=$(realpath "$bin")
mkdir -p "$work"

if [ ! -f "$object_file" ] || [ "$(stat -c %s "$object_file")" -ne $((size_mb << 20)) ]; then
  echo "bench-reports: writing a ${size_mb} MiB object to $object_file ..." >&2
  # A zipped report is a ZIP archive: one stored entry of random bytes, the whole of the size.
  python3 - "$object_file.tmp" $((size_mb << 20)) <<'PY'
import os, sys, zipfile
path, size = sys.argv[1], int(sys.argv[2])
name = "report.csv"
frame = 30 + 46 + 2 * len(name) + 22
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z, z.open(name, "w", force_zip64=False) as e:
    left = size - frame
    while left > 0:
        n = min(left, 1 << 20)
        e.write(os.urandom(n))
        left -= n
PY
  mv "$object_file.tmp" "$object_file"
fi
if [ ! -f "$work/key.pem" ]; then
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key.pem" 2>/dev/null
fi

server_log="$work/server.log"
python3 - "$object_file" "$object_name" >"$work/port" 2>"$server_log" <<'PY' &
import json, os, sys, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

path, name = sys.argv[1], sys.argv[2]
size = os.path.getsize(path)

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_json(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_json({"access_token": "bench-token", "token_type": "Bearer", "expires_in": 3600})

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/b/bench/o":
            self.send_json({"kind": "storage#objects",
                            "items": [{"name": name, "size": str(size), "updated": "2024-02-01T00:00:00Z"}]})
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as f:
            self.connection.sendfile(f)

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
[ -n "$port" ] || { echo "bench-reports: the stand-in server did not start" >&2; cat "$server_log" >&2; exit 1; }
base="http://127.0.0.1:$port/"

python3 - "$work/key.pem" "$base" >"$work/key.json" <<'PY'
import json, sys
print(json.dumps({"type": "service_account", "project_id": "bench", "private_key_id": "k1",
                  "private_key": open(sys.argv[1]).read(), "client_email": "bench@bench.iam.gserviceaccount.com",
                  "token_uri": sys.argv[2] + "token"}))
PY

media_url="${base}b/bench/o/$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$object_name")?alt=media"
download=(env -i PATH="$PATH" HOME="$work" VANTOR_AUDIT=off VANTOR_CONFIG_PATH="$work/none.json"
  VANTOR_SERVICE_ACCOUNT_JSON="$work/key.json" VANTOR_TEST_GCS_BASE_URL="$base"
  "$bin" reports financial download --bucket-id gs://bench --from 2024-01 --dir "$work/out")
fetch=(curl -sS --noproxy '*' -o "$work/curl.bin" "$media_url")

"${download[@]}" >/dev/null || { echo "bench-reports: vantor download failed" >&2; exit 1; }
cmp -s "$object_file" "$work/out/${object_name##*/}" || { echo "bench-reports: downloaded file differs" >&2; exit 1; }
echo "object: $object_name (${size_mb} MiB) from $base"

curl_ms=$(median_ms "${fetch[@]}")
vantor_ms=$(median_ms "${download[@]}")
ratio=$(awk -v a="$vantor_ms" -v b="$curl_ms" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
printf '%-40s %8s ms   peak %7s KB\n' "curl -o" "$curl_ms" "$(peak_kb "${fetch[@]}")"
printf '%-40s %8s ms   peak %7s KB   ratio %s\n' "vantor reports financial download" "$vantor_ms" \
  "$(peak_kb "${download[@]}")" "$ratio"
rm -f "$work/curl.bin"
rm -rf "$work/out"
