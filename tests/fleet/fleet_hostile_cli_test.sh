#!/usr/bin/env bash
# The fleet commands as people run them, against the hostile S3 server of the
# tests (fake_s3.py; run_with_fake_s3.sh starts it): each bucket of that
# server is one way of lying, and the program must say what it refused, exit
# with the right code, and leave nothing behind.
#   tests/fleet/fleet_hostile_cli_test.sh VXBAK_PROGRAM
set -uo pipefail
vxbak=$1
: "${VXBAK_FAKE_S3_ENDPOINT:?}"
work=$(mktemp -d "${TMPDIR:-/tmp}/vxbak-hostile.XXXXXX")
tls_server=
trap '[ -n "$tls_server" ] && kill "$tls_server" 2>/dev/null; rm -rf "$work"' EXIT
export VXBAK_S3_ENDPOINT=$VXBAK_FAKE_S3_ENDPOINT AWS_ACCESS_KEY_ID=fake AWS_SECRET_ACCESS_KEY=fake-s3cr3t
unset AWS_PROFILE AWS_SHARED_CREDENTIALS_FILE AWS_CA_BUNDLE VXBAK_S3_TIMEOUT VXBAK_S3_MIN_RATE
passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: one case
  if "${@:2}"; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAILED: $1" >&2
  fi
}
# run BUCKET ARGS...: the program against one case; out, err and status kept.
run() {
  local bucket=$1
  shift
  VXBAK_S3_BUCKET=$bucket "$vxbak" --data-dir "$work/data" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
has_part() { compgen -G "$work/to/.*.part" >/dev/null; }
log() { curl -s "$VXBAK_FAKE_S3_ENDPOINT/_log/$1"; }
# No byte that steers a terminal: C0 controls but the line ends, C1 in UTF-8,
# bidirectional overrides and isolates.
safe_text() {
  ! grep -q $'\x1b' "$1" && ! grep -qP '\xC2[\x80-\x9F]|\xE2\x80[\xAA-\xAE]|\xE2\x81[\xA6-\xA9]|\r' "$1"
}

echo "== keys with dot segments are skipped, never requested"
run dots remote list --host evil
check "exit 0" test "$status" = 0
check "one content from the one sound manifest" test "$(wc -l <"$work/out")" = 1
check "both foreign keys named in a warning" test "$(grep -c 'warning: skipped hosts/evil/' "$work/err")" = 2
check "no request for a key with dot segments" test "$(log dots | grep -c '^GET /dots/hosts/evil/\.')" = 0
check "the sound manifest was read" grep -q '^GET /dots/hosts/evil/1.json' <(log dots)

echo "== manifests that lie are refused, each named"
run lying remote list
check "exit 1" test "$status" = 1
check "the sound manifest counted alone" grep -q 'hosts 1  backups 1 ' "$work/out"
for n in 1 2 3 4; do check "hosts/h/$n.json named" grep -q "hosts/h/$n.json: refused" "$work/err"; done
check "the host id that differs from the key is said" grep -q 'host_id "not-h"' "$work/err"
check "its threat name shown without terminal controls" safe_text "$work/out"
run lying remote list --json
check "--json: no terminal controls either" safe_text "$work/out"
check "--json: exit 1" test "$status" = 1
# One document: the array, and no error document after it.
check "--json: only the sound manifest" test "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/out")" = 1

echo "== remote list --json that fails before its array gives the error document"
# json_error FILE EXIT CODE: {"error": {"message", "code", "exit_code"}}, code
# a hex HRESULT or null.
json_error() {
  python3 - "$@" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
error = doc["error"]
assert list(doc) == ["error"] and error["message"] and error["exit_code"] == int(sys.argv[2]), doc
assert error["code"] is None if sys.argv[3] == "null" else error["code"].startswith("0x"), doc
PY
}
run hostile-error remote list --json
check "a failed listing: exit 1" test "$status" = 1
check "a failed listing: the error document" json_error "$work/out" 1 null
check "its message tamed too" safe_text "$work/out"
VXBAK_S3_ENDPOINT= run dots remote list --json
check "a missing endpoint: exit 2" test "$status" = 2
check "a missing endpoint: the error document" json_error "$work/out" 2 null
check "naming the variable" grep -q VXBAK_S3_ENDPOINT "$work/out"

echo "== server text reaches the terminal tamed"
run hostile-error remote list
check "exit 1" test "$status" = 1
check "one line of message" test "$(wc -l <"$work/err")" = 1
check "no terminal controls in it" safe_text "$work/err"
check "cut to a sane length" test "$(wc -c <"$work/err")" -lt 400
run endless-listing remote list
check "an endless listing fails, exit 1" test "$status" = 1
check "and says why" grep -q 'larger than' "$work/err"
run repeat-token remote list
check "a listing that repeats its token fails" grep -q 'repeats a continuation token' "$work/err"

echo "== a push gives up on a gateway that keeps failing"
mkdir -p "$work/files"
for i in 1 2 3 4 5 6; do
  head -c 2000 /dev/urandom >"$work/files/f$i.exe"
  "$vxbak" --data-dir "$work/data" backup "$work/files/f$i.exe" --threat Test.Fail --level 1 >/dev/null
done
start=$(date +%s)
VXBAK_HOST_ID=h run failing push --jobs 1
took=$(($(date +%s) - start))
check "exit 1" test "$status" = 1
check "says it gives up" grep -q 'the gateway keeps failing' "$work/err"
check "three backups tried, three not" grep -q 'failed 3, not tried 3' "$work/out"
check "no manifest written" test "$(log failing | grep -c '^PUT /failing/hosts/')" = 0
check "well before 5 tries of each of 6 backups ($took s)" test "$took" -lt 40

echo "== remote fetch: a stop request leaves nothing behind"
name=00112233445566778899aabbccddeeff0a0b0c0d.zqb
mkdir -p "$work/to"
for signal in INT TERM; do
  VXBAK_S3_BUCKET=slow-archive "$vxbak" remote fetch "$name" --to "$work/to" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 100); do
    has_part && break
    sleep 0.05
  done
  check "$signal: the download had begun" has_part
  part=$(compgen -G "$work/to/.*.part" | head -1)
  check "$signal: the partial file is its owner's only" test "$(stat -c %a "$part" 2>/dev/null)" = 600
  kill -s "$signal" "$pid"
  wait "$pid"
  status=$?
  expected=130
  [ "$signal" = TERM ] && expected=143
  check "$signal: exit $expected" test "$status" = "$expected"
  check "$signal: says so" grep -q 'interrupted; nothing was kept' "$work/err"
  check "$signal: no partial file left" test -z "$(ls -A "$work/to")"
done
touch "$work/to/$name"
run slow-archive remote fetch "$name" --to "$work/to"
check "an existing target is refused" test "$status" = 1
check "naming --overwrite" grep -q -- '--overwrite' "$work/err"
check "before any request" test "$(log slow-archive | wc -l)" = 2

echo "== https with a private certificate authority"
tls="$work/tls"
mkdir -p "$tls"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 -subj "/CN=vxbak test authority" 2>/dev/null
openssl req "${ec[@]}" -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$tls/ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext" -out "$tls/server.pem" 2>/dev/null
python3 "$(dirname "$0")/fake_s3.py" "$tls/port" "$tls/server.pem" "$tls/server.key" &
tls_server=$!
for _ in $(seq 100); do
  [ -s "$tls/port" ] && break
  sleep 0.05
done
https="https://127.0.0.1:$(cat "$tls/port")"
VXBAK_S3_ENDPOINT=$https run dots remote list --host evil
check "an unknown authority is refused" test "$status" = 1
check "and the failure is about the certificate" grep -qi 'certificate' "$work/err"
VXBAK_S3_ENDPOINT=$https run dots remote list --host evil --ca-file "$tls/ca.pem"
check "--ca-file: the endpoint is trusted" test "$status" = 0
VXBAK_S3_ENDPOINT=$https AWS_CA_BUNDLE="$tls/ca.pem" run dots remote list --host evil
check "AWS_CA_BUNDLE: the endpoint is trusted" test "$status" = 0
VXBAK_S3_ENDPOINT=https://localhost:$(cat "$tls/port") run dots remote list --host evil --ca-file "$tls/ca.pem"
check "a name the certificate does not hold is refused" test "$status" = 1
kill "$tls_server"
wait "$tls_server" 2>/dev/null

echo "fleet hostile cli: $passed passed, $failed failed"
test "$failed" = 0
