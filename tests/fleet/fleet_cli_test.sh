#!/usr/bin/env bash
# The fleet commands as people run them: several machines (data folders and
# host ids) pushing to one bucket of the real gateway, checked with s3cmd as an
# independent client. Needs the gateway's settings in the environment
# (run_with_gateway.sh) and the fixture script to stop and restart it.
#   tests/fleet/fleet_cli_test.sh VXBAK_PROGRAM
set -uo pipefail
vxbak=$1
: "${VXBAK_S3_FIXTURE:?}" "${VXBAK_S3_FIXTURE_DIR:?}" "${VXBAK_S3CMD_CONFIG:?}"
work=$(mktemp -d "$VXBAK_S3_FIXTURE_DIR/cli.XXXXXX")
passed=0
failed=0

s3() { s3cmd -c "$VXBAK_S3CMD_CONFIG" "$@"; }
check() {  # check DESCRIPTION COMMAND...: one case
  if "${@:2}"; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAILED: $1" >&2
  fi
}
# Objects under a prefix of the current bucket, one key a line.
# keys PREFIX: the archives and manifests under it (the hosts' index.json left out).
keys() { s3 ls -r "s3://$VXBAK_S3_BUCKET/$1" | awk '{print $4}' | sed "s|^s3://$VXBAK_S3_BUCKET/||" | grep -v '/index\.json$'; }
count_keys() { keys "$1" | grep -c . || true; }
new_bucket() {
  export VXBAK_S3_BUCKET="$1"
  s3 mb "s3://$1" >/dev/null
}
# backup HOST FILE THREAT: a backup on one machine (its own data folder).
backup() { "$vxbak" --data-dir "$work/$1" backup "$2" --threat "$3" --level 2 >/dev/null; }
push() {
  local host=$1
  shift
  VXBAK_HOST_ID=$host "$vxbak" --data-dir "$work/$host" push "$@"
}
content() { head -c "$2" /dev/urandom >"$work/files/$1"; }
mkdir -p "$work/files"

echo "== three machines with overlapping content"
new_bucket three-hosts
for f in shared pair only-c; do content "$f.exe" 50000; done
for h in host-a host-b host-c; do backup "$h" "$work/files/shared.exe" Trojan.Shared; done
backup host-a "$work/files/pair.exe" Worm.Pair
backup host-b "$work/files/pair.exe" Worm.Pair
backup host-c "$work/files/only-c.exe" Adware.C
for h in host-a host-b host-c; do check "push from $h" push "$h" --jobs 3; done
check "each content stored once" test "$(count_keys archives/)" = 3
check "one manifest per backup" test "$(count_keys hosts/)" = 6
for h in host-a host-b host-c; do
  for m in $(keys "hosts/$h/"); do
    s3 get --force "s3://$VXBAK_S3_BUCKET/$m" "$work/m.json" >/dev/null 2>&1
    archive=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["archive_key"])' "$work/m.json")
    check "$m names a stored archive" test "$(count_keys "$archive")" = 1
  done
done
list=$("$vxbak" remote list)
check "remote list: the shared content on three hosts" grep -q "hosts 3  backups 3 .*threats Trojan.Shared" <<<"$list"
check "remote list: the pair on two hosts" grep -q "hosts 2  backups 2 .*threats Worm.Pair" <<<"$list"
check "remote list: one line per content" test "$(wc -l <<<"$list")" = 3
check "remote list --host host-c" test "$("$vxbak" remote list --host host-c | wc -l)" = 2
check "remote list --json: every manifest" test \
  "$("$vxbak" remote list --json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" = 6
before=$(s3 ls -r "s3://$VXBAK_S3_BUCKET" | md5sum)
out=$(push host-a)
check "a second push changes nothing" test "$(s3 ls -r "s3://$VXBAK_S3_BUCKET" | md5sum)" = "$before"
check "a second push says so" grep -q "pushed 0, already there 2, failed 0" <<<"$out"

echo "== eight processes push the same content at once"
new_bucket race
content race.exe 3000000
for i in 1 2 3 4 5 6 7 8; do backup "racer-$i" "$work/files/race.exe" Trojan.Race; done
pids=()
for i in 1 2 3 4 5 6 7 8; do
  push "racer-$i" >"$work/race-$i.out" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do check "racing push $pid succeeds" wait "$pid"; done
check "one archive object" test "$(count_keys archives/)" = 1
check "eight manifests" test "$(count_keys hosts/)" = 8

echo "== failures: credentials, bucket, gateway"
new_bucket faults
content fault.exe 20000
backup faulty "$work/files/fault.exe" Trojan.Fault
out=$(AWS_SECRET_ACCESS_KEY=wrong-secret push faulty 2>&1)
check "wrong credentials: exit 1" test $? = 1
check "wrong credentials: named" grep -q "403" <<<"$out"
check "the secret is never shown" bash -c '! grep -qF -- "$1" <<<"$2"' _ "$AWS_SECRET_ACCESS_KEY" "$out"
out=$(VXBAK_S3_BUCKET=no-such-bucket push faulty 2>&1)
check "missing bucket: exit 1" test $? = 1
check "missing bucket: named" grep -q "NoSuchBucket" <<<"$out"
out=$(env -u VXBAK_S3_ENDPOINT VXBAK_HOST_ID=faulty "$vxbak" --data-dir "$work/faulty" push 2>&1)
check "missing endpoint: usage error" test $? = 2
check "missing endpoint: named" grep -q "VXBAK_S3_ENDPOINT" <<<"$out"
bash "$VXBAK_S3_FIXTURE" stop-gateway "$VXBAK_S3_FIXTURE_DIR"
out=$(push faulty 2>&1)
check "stopped gateway: exit 1" test $? = 1
check "stopped gateway: named" grep -q "no answer from the endpoint" <<<"$out"
bash "$VXBAK_S3_FIXTURE" start-gateway "$VXBAK_S3_FIXTURE_DIR"
check "after the gateway is back, the push completes" push faulty
check "and stored the backup" test "$(count_keys hosts/faulty/)" = 1

echo "== a damaged archive in the bucket is refused by remote fetch"
name=$(keys archives/ | head -1 | sed 's|^archives/||')
mkdir -p "$work/fetched" "$work/refused"
check "a sound archive is fetched" "$vxbak" remote fetch "$name" --to "$work/fetched"
check "and kept under its name" test -f "$work/fetched/$name"
head -c 20000 /dev/urandom >"$work/garbage"
python3 - "$work/fetched/$name" "$work/damaged" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
s3 put "$work/damaged" "s3://$VXBAK_S3_BUCKET/archives/$name" >/dev/null
out=$("$vxbak" remote fetch "$name" --to "$work/refused" 2>&1)
check "a damaged archive: exit 1" test $? = 1
check "a damaged archive: refused" grep -q "refused" <<<"$out"
check "a damaged archive: nothing kept" test -z "$(ls -A "$work/refused")"

echo "== remote fetch keeps an existing file unless told, and keeps what it fetched private"
s3 put "$work/fetched/$name" "s3://$VXBAK_S3_BUCKET/archives/$name" >/dev/null  # the sound one again
out=$("$vxbak" remote fetch "$name" --to "$work/fetched" 2>&1)
check "an existing target: exit 1" test $? = 1
check "an existing target: --overwrite named" grep -q -- "--overwrite" <<<"$out"
check "with --overwrite it is replaced" "$vxbak" remote fetch "$name" --to "$work/fetched" --overwrite
check "the fetched archive is its owner's only" test "$(stat -c %a "$work/fetched/$name")" = 600

echo "== a squatted archive key is reported, and replaced with --repair"
new_bucket squat
content squat.exe 30000
backup squatter "$work/files/squat.exe" Trojan.Squat
name=$(python3 -c 'import hashlib,sys,zlib; d=open(sys.argv[1],"rb").read(); print("%s%08x.zqb" % (hashlib.md5(d).hexdigest(), zlib.crc32(d)))' "$work/files/squat.exe")
printf abc >"$work/squat"
s3 put "$work/squat" "s3://$VXBAK_S3_BUCKET/archives/$name" >/dev/null
out=$(push squatter 2>&1)
check "a squatted key: exit 1" test $? = 1
check "a squatted key: reported as damaged" grep -q "archives/$name in the bucket is damaged: 3 bytes" <<<"$out"
check "a squatted key: --repair named" grep -q -- "--repair" <<<"$out"
check "a squatted key: no manifest names it" test "$(count_keys hosts/squatter/)" = 0
out=$(push squatter --repair 2>&1)
check "push --repair: exit 0" test $? = 0
check "push --repair: says so" grep -q "repaired 1" <<<"$out"
check "push --repair: the manifest is there" test "$(count_keys hosts/squatter/)" = 1
mkdir -p "$work/squat-fetched"
check "the repaired archive is fetched and checked" "$vxbak" remote fetch "$name" --to "$work/squat-fetched"

echo "== credentials from the shared credentials file and a secret key file"
printf '[default]\naws_access_key_id = wrong\naws_secret_access_key = wrong\n[fleet]\naws_access_key_id = %s\naws_secret_access_key = %s\n' \
  "$AWS_ACCESS_KEY_ID" "$AWS_SECRET_ACCESS_KEY" >"$work/credentials"
printf '%s\n' "$AWS_SECRET_ACCESS_KEY" >"$work/secret"
nokeys() { env -u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY AWS_SHARED_CREDENTIALS_FILE="$work/credentials" "$@"; }
check "AWS_PROFILE picks the profile" nokeys AWS_PROFILE=fleet "$vxbak" remote list
check "--profile picks the profile" nokeys "$vxbak" remote list --profile fleet
out=$(nokeys "$vxbak" remote list 2>&1)
check "the default profile's wrong keys: exit 1" test $? = 1
check "--secret-key-file gives the secret" env -u AWS_SECRET_ACCESS_KEY "$vxbak" remote list --secret-key-file "$work/secret"
out=$("$vxbak" push --help; "$vxbak" remote --help)
for name in VXBAK_S3_ENDPOINT VXBAK_S3_BUCKET AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_PROFILE \
  AWS_SHARED_CREDENTIALS_FILE AWS_CA_BUNDLE AWS_REGION VXBAK_S3_TIMEOUT VXBAK_S3_MIN_RATE; do
  check "--help names $name" grep -q "$name" <<<"$out"
done

echo "== 100 MiB archives; a push killed midway and run again"
new_bucket large
for i in 1 2 3; do
  content "large-$i.exe" 104857600
  backup big "$work/files/large-$i.exe" Trojan.Large
done
push big --jobs 1 >"$work/killed.out" 2>&1 &
victim=$!
# Kill it while the uploads are under way: once the first backup is stored.
for _ in $(seq 1200); do
  [ "$(count_keys hosts/big/)" -ge 1 ] && break
  sleep 0.05
done
kill -9 "$victim" 2>/dev/null
wait "$victim" 2>/dev/null
check "the killed push left fewer than three manifests" test "$(count_keys hosts/big/)" -lt 3
for m in $(keys hosts/big/); do
  s3 get --force "s3://$VXBAK_S3_BUCKET/$m" "$work/m.json" >/dev/null 2>&1
  archive=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["archive_key"])' "$work/m.json")
  check "after the kill, $m names a stored archive" test "$(count_keys "$archive")" = 1
done
check "the push run again completes" push big --jobs 2
check "three archives" test "$(count_keys archives/)" = 3
check "three manifests" test "$(count_keys hosts/big/)" = 3
mkdir -p "$work/large-fetched"
name=$(keys archives/ | head -1 | sed 's|^archives/||')
check "a 100 MiB archive is fetched and checked" "$vxbak" remote fetch "$name" --to "$work/large-fetched"

rm -rf "$work"
echo "fleet cli: $passed passed, $failed failed"
[ "$failed" = 0 ]
