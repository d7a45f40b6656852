#!/usr/bin/env bash
# The main job: builds the bootstrapper against a local description server, publishes a small
# demo Java runtime and launcher on it, runs the bootstrapper with a demo data folder and shows
# what happened. Run it again to see the fast path; --fresh starts from an empty data folder.
# Environment: KORVANE_DEMO_PORT (default 18080); QT_QPA_PLATFORM is kept when set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${KORVANE_DEMO_PORT:-18080}
build="$root/build/demo"
demo="$root/build/demo-run"
appdata="$demo/appdata"
data="$appdata/Korvane"
java_log="$demo/java.log"
server_log="$demo/server.log"

if [ "${1:-}" = --fresh ]; then
    rm -rf "$appdata"
fi

"$root/scripts/install-deps.sh" build

echo "== building with KORVANE_INFO_BASE_URL=http://127.0.0.1:$port"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF \
    -DKORVANE_BUILD_BENCH=OFF -DKORVANE_INFO_BASE_URL="http://127.0.0.1:$port" >/dev/null
cmake --build "$build" -j "$(nproc)" --target KorvaneLauncher korvane-infoserver

# The demo runtime: the same bytes on every run, so a second run finds everything in place.
mkdir -p "$demo/runtime/bin" "$demo/runtime/lib/security" "$appdata"
cat > "$demo/runtime/bin/java.exe" <<'EOF'
#!/bin/sh
# Demo stand-in for the Java runtime: shows that it was started, and with which arguments.
log="${KORVANE_DEMO_LOG:-/tmp/korvane-demo-java.log}"
line="$(date +%T) java.exe started with $# arguments:$(printf ' [%s]' "$@")"
echo "$line" >> "$log"
echo "[demo] $line"
sleep 4
echo "$(date +%T) java.exe finished (it kept running after the bootstrapper closed)" >> "$log"
EOF
head -c 1500000 < <(yes "demo runtime module") > "$demo/runtime/lib/modules"
printf 'grant { permission java.security.AllPermission; };\n' > "$demo/runtime/lib/security/java.policy"
printf 'JAVA_VERSION="0-demo"\n' > "$demo/runtime/release"
printf 'Korvane demo launcher\n' > "$demo/launcher.jar"

echo "== starting the description server on 127.0.0.1:$port"
"$build/tools/infoserver/korvane-infoserver" --runtime "$demo/runtime" \
    --launcher "$demo/launcher.jar" --out "$demo/server" --port "$port" > "$server_log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    grep -q '^serving ' "$server_log" && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.2
done
if ! grep -q '^serving ' "$server_log"; then
    cat "$server_log"
    echo "The description server did not start (is port $port free? set KORVANE_DEMO_PORT)." >&2
    exit 1
fi
head -n 1 "$server_log"

if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "== running the bootstrapper offscreen (no display), APPDATA=$appdata"
else
    echo "== running the bootstrapper in its window, APPDATA=$appdata"
fi
: > "$java_log"
status=0
APPDATA="$appdata" KORVANE_DEMO_LOG="$java_log" \
    timeout 120 "$build/app/KorvaneLauncher" 2> "$demo/bootstrapper.log" || status=$?
if [ "$status" -eq 124 ]; then
    echo "The bootstrapper did not finish within 120 s; its debug lines are in $demo/bootstrapper.log."
elif [ "$status" -ne 0 ]; then
    echo "The bootstrapper ended with status $status; its debug lines are in $demo/bootstrapper.log."
fi
# The launcher outlives the bootstrapper; give it the moment it needs to finish.
for _ in $(seq 60); do
    grep -q 'finished' "$java_log" 2>/dev/null && break
    [ -s "$java_log" ] || break
    sleep 0.2
done

echo
echo "== requests served"
grep -E '^[A-Z]+ /' "$server_log" | sed 's/^/  /' || echo "  (none)"
if grep -qE '^GET /(java\.zip|launcher\.jar) ' "$server_log"; then
    echo "  -> downloads happened: the data folder was missing files or held other ones."
else
    echo "  -> fast path: only the description was fetched, nothing was downloaded."
fi
echo
echo "== the bootstrapper's debug lines"
grep -v '^QStandardPaths:' "$demo/bootstrapper.log" | sed 's/^/  /' || true
echo
echo "== data folder $data"
if [ -d "$data" ]; then
    (cd "$data" && find . -type f -printf '  %-32P %10s bytes\n' | sort)
else
    echo "  (not created)"
fi
echo
echo "== launcher start (the demo java.exe's log)"
if [ -s "$java_log" ]; then
    sed 's/^/  /' "$java_log"
else
    echo "  (the launcher was not started)"
fi
exit "$status"
