#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Smoke test of the demo server: starts it on free ports and checks every endpoint.
# usage: smoke.sh [path/to/tovanu-demo-server]
set -u

SERVER=${1:-$(dirname "$0")/../../build/tools/demo-server/tovanu-demo-server}
command -v jq >/dev/null || { echo "smoke.sh needs jq (apt-get install jq)"; exit 2; }
[ -x "$SERVER" ] || { echo "no server binary at $SERVER"; exit 2; }

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

FAILED=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; FAILED=1; }
check() { # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# start NAME ARGS...: runs the server, waits for its address lines.
start() {
  local name=$1; shift
  "$SERVER" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PIDS+=($!)
  eval "${name}_PID=$!"
  for _ in $(seq 50); do
    grep -q '^demo server: ' "$WORK/$name.out" 2>/dev/null && break
    sleep 0.1
  done
}
address() { grep '^demo server: ' "$WORK/$1.out" | sed -n "${2}p" | cut -d' ' -f3; }
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

start main --instances 2 --port 0 --build b1 --delay-ms 1500
A=$(address main 1)
B=$(address main 2)
check "two instances printed" test -n "$A" -a -n "$B" -a "$A" != "$B"
[ -n "$A" ] || { cat "$WORK/main.err"; exit 1; }

# Instance endpoint
INSTANCE=$(curl -s "$A/api/v1/instance")
check "instance title" test "$(jq -r .title <<<"$INSTANCE")" = "Demo One"
check "second instance title" test "$(curl -s "$B/api/v1/instance" | jq -r .title)" = "Demo Two"
check "instance thumbnail is absolute" test "$(jq -r .thumbnail <<<"$INSTANCE")" = "$A/files/cover.svg"
check "description is markdown" grep -q '\*\*first\*\*' <<<"$(jq -r .short_description <<<"$INSTANCE")"
check "cover served as svg" grep -qi '^content-type: image/svg+xml' <<<"$(curl -s -D - -o /dev/null "$A/files/cover.svg")"

# Web app pages
check "root page carries the build" grep -q '"toolbarBuild":"b1"' <<<"$(curl -s "$A/")"
check "build changes at run time" test "$(status -X POST "$A/demo/build?id=b2")" = 200
check "root page carries the new build" grep -q '"toolbarBuild":"b2"' <<<"$(curl -s "$A/")"
check "a build id with a quote is refused" test "$(status -X POST "$A/demo/build?id=a%22b")" = 400
check "refused build id leaves the page alone" grep -q '"toolbarBuild":"b2"' <<<"$(curl -s "$A/")"
check "other instance keeps its build" grep -q '"toolbarBuild":"b1"' <<<"$(curl -s "$B/")"
PAGE=$(curl -s "$A/")
for id in switcher server-count window-controls link-same-blank link-same link-external \
          link-mailto link-tel link-tel-here link-download link-cover link-next-server link-external-here; do
  check "root page has #$id" grep -q "id=\"$id\"" <<<"$PAGE"
done
check "title bar is a drag region" grep -q '<header id="titlebar"[^>]*data-drag-region' <<<"$PAGE"
for path in /about /heavy /signin /app.js /app.css; do
  check "GET $path" test "$(status "$A$path")" = 200
done
check "heavy page has thousands of nodes" test "$(curl -s "$A/heavy" | grep -o '<td>' | wc -l)" -ge 3000
check "heavy page reports its load" grep -q 'data-report-load' <<<"$(curl -s "$A/heavy")"
check "report is a download" grep -qi '^content-disposition: attachment' <<<"$(curl -s -D - -o /dev/null "$A/files/report.txt")"
check "unknown path is 404" test "$(status "$A/nope")" = 404

# Sign-in and profile
PROFILE="$A/api/v1/accounts/profile?htmlContent=false"
check "profile without token is 401" test "$(status "$PROFILE")" = 401
check "profile with unknown token is 401" test "$(status -H 'Authorization: Bearer nope' "$PROFILE")" = 401
SIGNIN_FORM=$(curl -s "$A/signin")
check "sign-in form fields" grep -q 'id="username".*id="signin"' <<<"$SIGNIN_FORM"
check "bad user name is refused" test "$(status -X POST --data-urlencode 'username=<b>' "$A/signin")" = 400
HEADERS=$(curl -s -D - -o /dev/null -X POST -d username=Alice "$A/signin")
check "sign-in redirects home" grep -qi '^location: /\s*$' <<<"$HEADERS"
COOKIE=$(grep -i '^set-cookie: auth_token=' <<<"$HEADERS" | tr -d '\r')
check "cookie is HttpOnly, Path=/, SameSite=Lax" \
  bash -c '[[ "$1" == *HttpOnly* && "$1" == *"Path=/"* && "$1" == *SameSite=Lax* ]]' _ "$COOKIE"
TOKEN=$(sed -E 's/^[^=]*=([^;]*);.*/\1/' <<<"$COOKIE")
check "token is long and random" test "${#TOKEN}" -ge 32
USERS=$(curl -s -H "Authorization: Bearer $TOKEN" "$PROFILE")
check "profile answers for the token" test "$(status -H "Authorization: Bearer $TOKEN" "$PROFILE")" = 200
check "profile user" test "$(jq -c '[.selectedUserId, .users[0].id, .users[0].displayName, .users[0].username]' <<<"$USERS")" = '["1","1","Alice","alice"]'
check "avatar widths in order" test "$(jq -c '[.users[0].avatar.files[].meta.width]' <<<"$USERS")" = '[32,128,64]'
check "second user has no avatar" test "$(jq -c '.users[1]' <<<"$USERS")" = '{"id":"2","displayName":"Second","username":"second","avatar":null}'
for uri in $(jq -r '.users[0].avatar.files[].uri' <<<"$USERS"); do
  check "avatar served: $uri" test "$(status "$uri")" = 200
done
check "page shows the signed-in user" grep -q 'Signed in as <strong id="user-name">Alice' <<<"$(curl -s -H "Cookie: auth_token=$TOKEN" "$A/")"
check "token is not valid on another instance" test "$(status -H "Authorization: Bearer $TOKEN" "$B/api/v1/accounts/profile")" = 401

# Failure modes
mode() { curl -s -o /dev/null -X POST "$A/demo/mode?value=$1"; }
check "unknown mode is refused" test "$(status -X POST "$A/demo/mode?value=broken")" = 400
mode error500
check "error500: instance" test "$(status "$A/api/v1/instance")" = 500
check "error500: profile" test "$(status -H "Authorization: Bearer $TOKEN" "$PROFILE")" = 500
mode badjson
check "badjson: instance is not JSON" bash -c '! curl -s "$1" | jq . >/dev/null 2>&1' _ "$A/api/v1/instance"
check "badjson: profile is not JSON" bash -c '! curl -s -H "Authorization: Bearer $2" "$1" | jq . >/dev/null 2>&1' _ "$PROFILE" "$TOKEN"
mode redirect
check "redirect: to the next instance" grep -qi "^location: $B/api/v1/instance" <<<"$(curl -s -D - -o /dev/null "$A/api/v1/instance")"
check "redirect: followed, the next instance answers" test "$(curl -sL "$A/api/v1/instance" | jq -r .title)" = "Demo Two"
mode slow
START=$(date +%s%N)
curl -s -o /dev/null "$A/api/v1/instance"
ELAPSED=$(( ($(date +%s%N) - START) / 1000000 ))
check "slow: instance waits the delay (${ELAPSED} ms)" test "$ELAPSED" -ge 1400
check "slow: web app still fast" test "$(curl -s -o /dev/null -m 1 -w '%{http_code}' "$A/")" = 200
mode normal
check "normal again" test "$(status "$A/api/v1/instance")" = 200

# Page events
check "event accepted" test "$(status -X POST "$A/demo/event?name=load&t=1234.5&page=/heavy")" = 204
check "unknown event refused" test "$(status -X POST "$A/demo/event?name=exploded")" = 400
check "bad timestamp refused" test "$(status -X POST "$A/demo/event?name=hidden&t=soon")" = 400
check "events listed" test "$(curl -s "$A/demo/events" | jq -c '.[0] | [.name, .t, .page]')" = '["load",1234.5,"/heavy"]'

# Request log
REQUESTS=$(curl -s "$A/demo/requests")
check "request log is a JSON array" test "$(jq -r 'type' <<<"$REQUESTS")" = array
check "request log keeps the query" jq -e 'index("GET /api/v1/accounts/profile?htmlContent=false") != null' <<<"$REQUESTS" >/dev/null
check "request log lines on stdout" grep -qx 'POST /signin' "$WORK/main.out"
check "no token in the logs" bash -c '! grep -q "$1" "$2" && ! grep -q "$1" <<<"$3"' _ "$TOKEN" "$WORK/main.out" "$REQUESTS"

# --log FILE, a title of our own, and a slow answer cut short by SIGTERM
start logged --title "Test Server" --log "$WORK/requests.log" --mode slow --delay-ms 60000
L=$(address logged 1)
check "own title" test "$(curl -s "$L/" | grep -o '<title>[^<]*' )" = "<title>Home · Test Server"
curl -s -o /dev/null -m 70 "$L/api/v1/instance" &
# Logged on arrival, long before the slow answer.
for _ in $(seq 50); do grep -qx 'GET /api/v1/instance' "$WORK/requests.log" && break; sleep 0.1; done
check "log file gets the lines" grep -qx 'GET /api/v1/instance' "$WORK/requests.log"
check "stdout has only the address" test "$(wc -l <"$WORK/logged.out")" -eq 1
kill -TERM "$logged_PID"
START=$(date +%s)
wait "$logged_PID"; RC=$?
check "SIGTERM ends at once, exit 0" test "$RC" -eq 0 -a $(( $(date +%s) - START )) -le 3

# Hosts of their own: sign-ins stay apart, as cookies go by host
start own --instances 2 --own-hosts
O1=$(address own 1)
O2=$(address own 2)
check "own hosts: 127.0.0.2 and 127.0.0.3" \
  bash -c '[[ "$1" == http://127.0.0.2:* && "$2" == http://127.0.0.3:* ]]' _ "$O1" "$O2"
check "own hosts: both answer" test "$(curl -s "$O1/api/v1/instance" | jq -r .title),$(curl -s "$O2/api/v1/instance" | jq -r .title)" = "Demo One,Demo Two"
check "own hosts: the next server's link names its host" grep -q "href=\"$O2/\"" <<<"$(curl -s "$O1/")"
check "own hosts and --bind are refused together" \
  bash -c '"$1" --own-hosts --bind 127.0.0.1 >/dev/null 2>&1; test $? -eq 2' _ "$SERVER"

# A busy port is an error, not a silently shared socket
check "busy port exits 1" bash -c 'timeout 5 "$1" --port "${2##*:}" >/dev/null 2>&1; test $? -eq 1' _ "$SERVER" "$A"

# Command-line errors
check "unknown option exits 2" bash -c '"$1" --frobnicate >/dev/null 2>&1; test $? -eq 2' _ "$SERVER"
check "port range overflow exits 2" bash -c '"$1" --port 65535 --instances 2 >/dev/null 2>&1; test $? -eq 2' _ "$SERVER"

[ "$FAILED" -eq 0 ] && echo "all passed" || echo "some checks FAILED"
exit "$FAILED"
