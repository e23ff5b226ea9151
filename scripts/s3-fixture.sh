#!/usr/bin/env bash
# A throw-away object store with an S3 API for the fleet tests and benchmark:
# a single-node Ceph cluster (one monitor, one OSD on a file-backed bluestore
# image, one S3 gateway, no manager), all on 127.0.0.1 and in one folder.
#
#   scripts/s3-fixture.sh start DIR [OWNER_PID]
#                                        start it in DIR (must not exist yet);
#                                        with OWNER_PID, a watchdog stops it
#                                        when that process is gone, however
#                                        it ended (a test run killed on timeout)
#   scripts/s3-fixture.sh env DIR        print the settings as shell exports
#   scripts/s3-fixture.sh stop DIR       stop what start started, then remove DIR
#   scripts/s3-fixture.sh stop-gateway DIR / start-gateway DIR
#                                        stop or restart only the S3 gateway
#
# start makes a user with random keys and a bucket, and writes DIR/s3.env (the
# VXBAK_S3_* and AWS_* settings) and DIR/s3cfg (an s3cmd configuration).
# Every daemon runs in the foreground of a background job whose pid goes to
# DIR/pids/; stop ends exactly those pids and nothing else.
set -euo pipefail

command=${1:?usage: s3-fixture.sh start|env|stop|stop-gateway|start-gateway DIR}
dir=${2:?usage: s3-fixture.sh $command DIR}
owner=${3:-}

log() { echo "s3-fixture: $*" >&2; }

# A TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Starts a daemon in the background, its output to DIR/log/NAME.log and its
# pid to DIR/pids/NAME.
spawn() {
  local name=$1
  shift
  "$@" </dev/null >"$dir/log/$name.log" 2>&1 &
  echo $! >"$dir/pids/$name"
}

# Ends the daemon whose pid file is given, waiting up to 10 s before SIGKILL.
end_pid_file() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

ceph_cli() { ceph -c "$dir/ceph.conf" --connect-timeout 10 "$@"; }

# Waits until the command succeeds, or fails after `seconds`.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      log "$what did not come up within ${seconds}s; logs in $dir/log"
      return 1
    fi
    sleep 0.2
  done
}

start_gateway() {
  spawn radosgw radosgw -f -c "$dir/ceph.conf" -n client.rgw.a
  wait_for 60 "the S3 gateway" curl -sf -o /dev/null "http://127.0.0.1:$(cat "$dir/rgw_port")/"
}

start() {
  [ ! -e "$dir" ] || { log "$dir exists already"; exit 1; }
  mkdir -p "$dir"/{pids,log,mon,osd0,rgw,run}
  # Whatever fails from here on, nothing that was started stays running.
  started=0
  trap '[ "$started" = 1 ] || stop_all' EXIT

  local fsid mon_port rgw_port osd_uuid
  fsid=$(python3 -c 'import uuid; print(uuid.uuid4())')
  osd_uuid=$(python3 -c 'import uuid; print(uuid.uuid4())')
  mon_port=$(free_port)
  rgw_port=$(free_port)
  echo "$rgw_port" >"$dir/rgw_port"

  cat >"$dir/ceph.conf" <<EOF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$mon_port
public addr = 127.0.0.1
ms bind msgr1 = false
ms bind msgr2 = true
auth cluster required = none
auth service required = none
auth client required = none
# Without authentication a connection can only be checksummed, not encrypted.
ms mon client mode = crc
ms client mode = crc
ms mon service mode = crc
ms service mode = crc
ms cluster mode = crc
ms mon cluster mode = crc
run dir = $dir/run
admin socket = $dir/run/\$name.asok
log file = $dir/log/\$name.daemon.log
pid file = $dir/run/\$name.pid
# One OSD holds every object: pools of one copy, placement across OSDs
# rather than hosts, and no warnings about either.
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
mon max pg per osd = 1000
# The default 1 s makes the first writes wait for many proposal rounds.
paxos propose interval = 0.05
mon data avail warn = 1
mon data avail crit = 0

[mon.a]
mon data = $dir/mon

[osd.0]
osd data = $dir/osd0
osd objectstore = bluestore
bluestore block path = $dir/osd0.img
bluestore block create = true
bluestore block size = 21474836480
bluestore block db create = false
bluestore block wal create = false
osd memory target = 536870912
bluestore cache autotune = false
bluestore cache size = 134217728
osd max object size = 134217728

[client.rgw.a]
rgw data = $dir/rgw
# tcp_nodelay: without it the gateway sends an answer's body only after the
# client acknowledged its headers, which a kept-alive connection delays by
# some 40 ms (delayed acknowledgement): 44 ms a small request instead of 1.
rgw frontends = beast endpoint=127.0.0.1:$rgw_port tcp_nodelay=1
rgw dns name = 127.0.0.1
rgw thread pool size = 64
log file = $dir/log/rgw.daemon.log
EOF

  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port]" "$dir/monmap" >/dev/null
  ceph-mon -c "$dir/ceph.conf" -i a --mkfs --monmap "$dir/monmap" >"$dir/log/mon-mkfs.log" 2>&1
  spawn mon ceph-mon -f -c "$dir/ceph.conf" -i a
  wait_for 30 "the monitor" ceph_cli mon stat

  ceph_cli osd new "$osd_uuid" 0 >/dev/null
  ceph-osd -c "$dir/ceph.conf" -i 0 --mkfs --osd-uuid "$osd_uuid" >"$dir/log/osd-mkfs.log" 2>&1
  spawn osd ceph-osd -f -c "$dir/ceph.conf" -i 0
  wait_for 60 "the OSD" sh -c "ceph -c '$dir/ceph.conf' osd dump 2>/dev/null | grep -q '^osd.0 up'"

  start_gateway

  local access secret bucket
  access=$(python3 -c 'import secrets,string; print("".join(secrets.choice(string.ascii_uppercase+string.digits) for _ in range(20)))')
  secret=$(python3 -c 'import secrets; print(secrets.token_urlsafe(30))')
  bucket=vxbak-fleet
  radosgw-admin -c "$dir/ceph.conf" -n client.rgw.a user create --uid=fleet --display-name=fleet \
    --access-key="$access" --secret-key="$secret" >/dev/null 2>"$dir/log/user-create.log"

  cat >"$dir/s3cfg" <<EOF
[default]
access_key = $access
secret_key = $secret
host_base = 127.0.0.1:$rgw_port
host_bucket = 127.0.0.1:$rgw_port
use_https = False
signature_v2 = False
bucket_location = us-east-1
EOF
  cat >"$dir/s3.env" <<EOF
export VXBAK_S3_ENDPOINT=http://127.0.0.1:$rgw_port
export VXBAK_S3_BUCKET=$bucket
export AWS_ACCESS_KEY_ID=$access
export AWS_SECRET_ACCESS_KEY=$secret
export AWS_REGION=us-east-1
export VXBAK_S3CMD_CONFIG=$dir/s3cfg
EOF
  chmod 600 "$dir/s3cfg" "$dir/s3.env"
  s3cmd -c "$dir/s3cfg" mb "s3://$bucket" >/dev/null
  if [ -n "$owner" ]; then
    # Detached from the caller's output, so that nobody waits for it.
    setsid bash -c 'while kill -0 "$1" 2>/dev/null && [ -d "$2" ]; do sleep 1; done; exec bash "$3" stop "$2"' \
      watchdog "$owner" "$dir" "$(realpath "$0")" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/pids/watchdog"
  fi
  started=1
  log "ready: http://127.0.0.1:$rgw_port, bucket $bucket, folder $dir"
}

# Gateway first, then the OSD, then the monitor, each by the pid start wrote.
stop_all() {
  end_pid_file "$dir/pids/radosgw"
  end_pid_file "$dir/pids/osd"
  end_pid_file "$dir/pids/mon"
}

case "$command" in
  start) start ;;
  env) cat "$dir/s3.env" ;;
  stop)
    [ -d "$dir" ] || exit 0
    stop_all
    rm -rf "$dir"
    # The watchdog (if any) sees the folder gone and ends by itself.
    ;;
  stop-gateway) end_pid_file "$dir/pids/radosgw" ;;
  start-gateway) start_gateway ;;
  *)
    log "unknown command: $command"
    exit 2
    ;;
esac
