#!/usr/bin/env bash
# The fleet commands of the Windows build, vxbak.exe under Wine, against the
# real gateway (run_with_gateway.sh) and the hostile S3 server (fake_s3.py,
# run_with_fake_s3.sh), both on the Linux side, checked from there with
# s3cmd. The program runs in a Wine prefix of its own, made for this run: its
# quarantine is the prefix's (--data-dir is Linux only), and the shared prefix
# may be in use by other tests meanwhile.
#   tests/fleet/windows_fleet_cli_test.sh VXBAK_EXE
set -uo pipefail
exe=$1
repo=$(realpath "$(dirname "$0")/../..")
: "${VXBAK_S3_FIXTURE_DIR:?}" "${VXBAK_S3CMD_CONFIG:?}" "${VXBAK_FAKE_S3_ENDPOINT:?}"
work=$(mktemp -d "$VXBAK_S3_FIXTURE_DIR/windows.XXXXXX")
export VXBAK_WINEPREFIX=$work/wineprefix
# shellcheck disable=SC1091
source "$repo/scripts/wine-env.sh"
tls_server=
# The prefix's wineserver is this run's own: stop it before its folder goes.
trap '[ -n "$tls_server" ] && kill "$tls_server" 2>/dev/null; wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; rm -rf "$work"' EXIT
passed=0
failed=0
skipped=0

check() {  # check DESCRIPTION COMMAND...: one case
  if "${@:2}"; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAILED: $1" >&2
  fi
}
skip() {  # skip DESCRIPTION REASON
  skipped=$((skipped + 1))
  echo "SKIPPED: $1: $2"
}
# The program's form of a Linux path: on drive Z:, with backslashes.
win() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }
# run ARGS...: the program under Wine (through scripts/wine-run.sh); out, err
# and status kept. The console's line ends (CR LF) become LF, so that a lone
# CR from the server still shows.
run() {
  bash "$repo/scripts/wine-run.sh" "$exe" "$@" >"$work/out.raw" 2>"$work/err.raw"
  status=$?
  sed 's/\r$//' "$work/out.raw" >"$work/out"
  sed 's/\r$//' "$work/err.raw" >"$work/err"
}
s3() { s3cmd -c "$VXBAK_S3CMD_CONFIG" "$@"; }
# keys PREFIX: the archives and manifests under it (the hosts' index.json left out).
keys() { s3 ls -r "s3://$VXBAK_S3_BUCKET/$1" | awk '{print $4}' | sed "s|^s3://$VXBAK_S3_BUCKET/||" | grep -v '/index\.json$'; }
count_keys() { keys "$1" | grep -c . || true; }
json_field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }
content() { head -c "$2" /dev/urandom >"$work/files/$1"; }
mkdir -p "$work/files"

echo "-- a Wine prefix for this run"
vx_wine_ready

echo "== push from two machines, remote list, remote fetch, against the gateway"
export VXBAK_S3_BUCKET=windows-fleet-$$
s3 mb "s3://$VXBAK_S3_BUCKET" >/dev/null
for f in one two three; do content "$f.exe" 40000; done
run backup "$(win "$work/files/one.exe")" "$(win "$work/files/two.exe")" "$(win "$work/files/three.exe")" \
  --threat Trojan.Windows --level 2
check "three backups" test "$status" = 0 -a "$(wc -l <"$work/out")" = 3
VXBAK_HOST_ID=win-a run push --jobs 2
check "push: exit 0" test "$status" = 0
check "push: says what it did" grep -q "pushed 3, already there 0, failed 0 (archives uploaded 3" "$work/out"
check "three archives stored" test "$(count_keys archives/)" = 3
check "three manifests of win-a" test "$(count_keys hosts/win-a/)" = 3
for m in $(keys hosts/win-a/); do
  s3 get --force "s3://$VXBAK_S3_BUCKET/$m" "$work/m.json" >/dev/null 2>&1
  archive=$(json_field "$work/m.json" archive_key)
  check "$m: its archive is stored" test "$(count_keys "$archive")" = 1
  check "$m: the host's path in Windows form" grep -q '"path": *"Z:\\\\' "$work/m.json"
  check "$m: the stored archive's size" test "$(s3 ls "s3://$VXBAK_S3_BUCKET/$archive" | awk '{print $3}')" = \
    "$(json_field "$work/m.json" archive_size)"
done
# Without a host id the push names the machine by the id Windows keeps in
# the registry.
guid=$(sed -n 's/^"MachineGuid"="\(.*\)"$/\1/p' "$WINEPREFIX/system.reg" | head -1)
VXBAK_HOST_ID= run push
check "push under the machine's id: exit 0" test "$status" = 0
check "push under the machine's id: archives already stored" grep -q "pushed 3, .*already stored 3" "$work/out"
check "its manifests under hosts/<MachineGuid>/" test -n "$guid" -a "$(count_keys "hosts/$guid/")" = 3
run remote list
check "remote list: exit 0" test "$status" = 0
check "remote list: one line per content" test "$(wc -l <"$work/out")" = 3
check "remote list: each on two hosts" test "$(grep -c "hosts 2  backups 2 .*threats Trojan.Windows" "$work/out")" = 3
run remote list --host win-a --json
check "remote list --host --json: win-a's three manifests" test \
  "$(python3 -c 'import json,sys; print(sorted({m["host_id"] for m in json.load(open(sys.argv[1]))}), len(json.load(open(sys.argv[1]))))' "$work/out")" = "['win-a'] 3"
before=$(s3 ls -r "s3://$VXBAK_S3_BUCKET" | md5sum)
VXBAK_HOST_ID=win-a run push
check "a second push changes nothing" test "$(s3 ls -r "s3://$VXBAK_S3_BUCKET" | md5sum)" = "$before"
check "a second push says so" grep -q "pushed 0, already there 3, failed 0" "$work/out"

name=$(keys archives/ | head -1 | sed 's|^archives/||')
mkdir -p "$work/fetched" "$work/refused"
run remote fetch "$name" --to "$(win "$work/fetched")"
check "remote fetch: exit 0" test "$status" = 0
s3 get --force "s3://$VXBAK_S3_BUCKET/archives/$name" "$work/reference" >/dev/null 2>&1
check "remote fetch: the stored bytes, under the archive's name" cmp -s "$work/reference" "$work/fetched/$name"
skip "remote fetch: the download is its owner's only" "Wine does not turn the owner-only access list into the Linux file's mode (it stays 0775)"
run remote fetch "$name" --to "$(win "$work/fetched")"
check "an existing target: exit 1" test "$status" = 1
check "an existing target: --overwrite named" grep -q -- "--overwrite" "$work/err"
run remote fetch "$name" --to "$(win "$work/fetched")" --overwrite
check "with --overwrite it is replaced" test "$status" = 0
python3 - "$work/reference" "$work/damaged" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
s3 put "$work/damaged" "s3://$VXBAK_S3_BUCKET/archives/$name" >/dev/null
run remote fetch "$name" --to "$(win "$work/refused")"
check "a damaged archive: exit 1" test "$status" = 1
check "a damaged archive: refused" grep -q "refused" "$work/err"
check "a damaged archive: nothing kept" test -z "$(ls -A "$work/refused")"

echo "== credentials"
AWS_SECRET_ACCESS_KEY=wrong-secret run remote list
check "wrong credentials: exit 1" test "$status" = 1
check "wrong credentials: the 403 named" grep -q "403" "$work/err"
check "the secret is never shown" bash -c '! grep -qF -- wrong-secret "$1" "$2"' _ "$work/out" "$work/err"
printf '[fleet]\naws_access_key_id = %s\naws_secret_access_key = %s\n' "$AWS_ACCESS_KEY_ID" "$AWS_SECRET_ACCESS_KEY" \
  >"$work/credentials"
printf '%s\n' "$AWS_SECRET_ACCESS_KEY" >"$work/secret"
# Each from its source alone: the environment's secret is wrong.
AWS_SECRET_ACCESS_KEY=wrong-secret AWS_SHARED_CREDENTIALS_FILE="$(win "$work/credentials")" run remote list --profile fleet
check "a profile of the shared credentials file" test "$status" = 0
AWS_SECRET_ACCESS_KEY=wrong-secret run remote list --secret-key-file "$(win "$work/secret")"
check "--secret-key-file" test "$status" = 0

echo "== the hostile server"
export VXBAK_S3_ENDPOINT=$VXBAK_FAKE_S3_ENDPOINT AWS_ACCESS_KEY_ID=fake AWS_SECRET_ACCESS_KEY=fake-s3cr3t
unset AWS_PROFILE AWS_SHARED_CREDENTIALS_FILE AWS_CA_BUNDLE VXBAK_S3_TIMEOUT VXBAK_S3_MIN_RATE
log() { curl -s "$VXBAK_FAKE_S3_ENDPOINT/_log/$1"; }
safe_text() {
  ! grep -q $'\x1b' "$1" && ! grep -qP '\xC2[\x80-\x9F]|\xE2\x80[\xAA-\xAE]|\xE2\x81[\xA6-\xA9]|\r' "$1"
}
VXBAK_S3_BUCKET=dots run remote list --host evil
check "dots: exit 0" test "$status" = 0
check "dots: both foreign keys named in a warning" test "$(grep -c 'warning: skipped hosts/evil/' "$work/err")" = 2
check "dots: no request for a key with dot segments" test "$(log dots | grep -c '^GET /dots/hosts/evil/\.')" = 0
VXBAK_S3_BUCKET=lying run remote list
check "lying manifests: exit 1" test "$status" = 1
for n in 1 2 3 4; do check "lying manifests: hosts/h/$n.json refused" grep -q "hosts/h/$n.json: refused" "$work/err"; done
check "lying manifests: no terminal controls" safe_text "$work/out"
VXBAK_S3_BUCKET=hostile-error run remote list
check "hostile error: one line" test "$status" = 1 -a "$(wc -l <"$work/err")" = 1
check "hostile error: no terminal controls" safe_text "$work/err"
check "hostile error: cut to a sane length" test "$(wc -c <"$work/err")" -lt 400
VXBAK_S3_BUCKET=endless-listing run remote list
check "an endless listing fails" grep -q 'larger than' "$work/err"
VXBAK_S3_BUCKET=repeat-token run remote list
check "a listing that repeats its token fails" grep -q 'repeats a continuation token' "$work/err"

run remove --all --yes
for i in 1 2 3 4 5 6; do content "f$i.exe" 2000; done
run backup "$(win "$work/files/f1.exe")" "$(win "$work/files/f2.exe")" "$(win "$work/files/f3.exe")" \
  "$(win "$work/files/f4.exe")" "$(win "$work/files/f5.exe")" "$(win "$work/files/f6.exe")" --threat Test.Fail --level 1
VXBAK_HOST_ID=h VXBAK_S3_BUCKET=failing run push --jobs 1
check "a gateway that keeps failing: the push gives up" grep -q 'the gateway keeps failing' "$work/err"
check "a gateway that keeps failing: three tried, three not" grep -q 'failed 3, not tried 3' "$work/out"

mkdir -p "$work/to"
has_part() { compgen -G "$work/to/.*.part" >/dev/null; }
bash "$repo/scripts/wine-run.sh" "$exe" remote fetch 00112233445566778899aabbccddeeff0a0b0c0d.zqb --to "$(win "$work/to")" \
  --bucket slow-archive >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  has_part && break
  sleep 0.05
done
check "Ctrl-C during remote fetch: the download had begun" has_part
kill -s INT "$pid"
wait "$pid"
check "Ctrl-C during remote fetch: exit 130" test $? = 130
check "Ctrl-C during remote fetch: says so" grep -q 'interrupted; nothing was kept' "$work/err"
check "Ctrl-C during remote fetch: no partial file left" test -z "$(ls -A "$work/to")"
skip "SIGTERM during remote fetch" "Wine ends the program on SIGTERM without a console event, as Windows' TerminateProcess does"

echo "== https with a private certificate authority (Schannel)"
tls="$work/tls"
mkdir -p "$tls"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 -subj "/CN=vxbak test authority" 2>/dev/null
openssl req "${ec[@]}" -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' >"$tls/ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext" -out "$tls/server.pem" 2>/dev/null
python3 "$repo/tests/fleet/fake_s3.py" "$tls/port" "$tls/server.pem" "$tls/server.key" &
tls_server=$!
for _ in $(seq 100); do
  [ -s "$tls/port" ] && break
  sleep 0.05
done
port=$(cat "$tls/port")
# The system's authorities, in a file that lacks the test's authority.
VXBAK_S3_ENDPOINT=https://localhost:$port AWS_CA_BUNDLE="$(win /etc/ssl/certs/ca-certificates.crt)" VXBAK_S3_BUCKET=dots \
  run remote list --host evil
check "an authority the CA file lacks is refused" test "$status" = 1
check "and the failure is about the certificate" grep -qi 'certificate' "$work/err"
skip "an unknown authority without a CA file" \
  "Wine's Schannel does not check the server's chain itself (Windows' does); libcurl checks it against a CA file"
VXBAK_S3_ENDPOINT=https://localhost:$port VXBAK_S3_BUCKET=dots run remote list --host evil --ca-file "$(win "$tls/ca.pem")"
check "--ca-file: the endpoint is trusted" test "$status" = 0
VXBAK_S3_ENDPOINT=https://localhost:$port AWS_CA_BUNDLE="$(win "$tls/ca.pem")" VXBAK_S3_BUCKET=dots run remote list --host evil
check "AWS_CA_BUNDLE: the endpoint is trusted" test "$status" = 0
VXBAK_S3_ENDPOINT=https://127.0.0.1:$port VXBAK_S3_BUCKET=dots run remote list --host evil --ca-file "$(win "$tls/ca.pem")"
check "a name the certificate does not hold is refused" test "$status" = 1
skip "a private authority's certificate for an IP address" \
  "libcurl 7.88 checks the names of a --ca-file chain under Schannel by DNS name only"
kill "$tls_server"
wait "$tls_server" 2>/dev/null
tls_server=

echo "windows fleet cli: $passed passed, $failed failed, $skipped skipped"
test "$failed" = 0
