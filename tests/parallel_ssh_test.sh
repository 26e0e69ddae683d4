#!/usr/bin/env bash
# The README's many-machines recipe run for real: GNU parallel sends a batch of PNGs over ssh to a
# host, runs pelagor there on each and brings the file back.
#   tests/parallel_ssh_test.sh PELAGOR SAME_IMAGE SAMPLES_DIR
# The host is an sshd that this test starts on 127.0.0.1, on a free port of its own, with a host
# key, a client key and an sshd_config made for the run in a temporary folder: no system
# configuration is changed and no system service is started. The daemon is stopped at the end,
# whatever happens (trap). Every returned file must be a valid PNG whose inflated image data is the
# original's (SAME_IMAGE) and must be byte for byte what the local pelagor makes of the same input.
# pelagor reaches the remote PATH through parallel's --env PATH (here the remote is this machine);
# on a real cluster each host has the package installed instead.
set -euo pipefail

pelagor="$(realpath "$1")"
same_image="$(realpath "$2")"
samples="$(realpath "$3")"
for tool in parallel rsync ssh ssh-keygen /usr/sbin/sshd; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/test.sh installs it)"; exit 1; }
done

work="$(mktemp -d)"
# A result store of the test's own for every pelagor it runs, here and over ssh (parallel's
# --env passes it on): nothing goes to the real home, and no other test's store is seen.
export XDG_CACHE_HOME="$work/cache"
sshd_pid=""
stop() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT

user="$(id -un)"
ssh-keygen -q -t ed25519 -N '' -C pelagor-test-host -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -C pelagor-test-client -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
echo "pelagor-test $(cat "$work/host_key.pub")" >"$work/known_hosts"
# sshd needs its privilege-separation folder, which Debian's service makes when it starts; no
# service runs here. An empty root-owned folder in /run, as the service would leave it.
if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
  mkdir -m 0755 /run/sshd
fi

# Starts sshd on `port`; true once it answers, false when it could not listen there.
start_sshd() {
  local port="$1"
  cat >"$work/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile none
AuthorizedKeysFile $work/authorized_keys
AllowUsers $user
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
StrictModes no
LogLevel ERROR
CONFIG
  cat >"$work/ssh_config" <<CONFIG
Host pelagor-test
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $work/client_key
  IdentitiesOnly yes
  HostKeyAlias pelagor-test
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
CONFIG
  /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>>"$work/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 50); do
    if ! kill -0 "$sshd_pid" 2>/dev/null; then  # the port was taken: it gave up
      wait "$sshd_pid" 2>/dev/null || true
      sshd_pid=""
      return 1
    fi
    ssh -F "$work/ssh_config" pelagor-test true 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

started=0
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  if start_sshd "$port"; then
    started=1
    break
  fi
  [ -z "$sshd_pid" ] || { kill "$sshd_pid"; wait "$sshd_pid" 2>/dev/null || true; sshd_pid=""; }
done
if [ "$started" -ne 1 ]; then
  echo "sshd did not start:"
  cat "$work/sshd.log"
  exit 1
fi
echo "sshd on 127.0.0.1:$port (pid $sshd_pid)"

# The batch: the samples, some under names with spaces, in a folder and a subfolder; the same
# files beside it for the local reference run.
mkdir -p "$work/batch/sub folder" "$work/reference"
i=0
for sample in "$samples"/*.png; do
  name="$(basename "$sample" .png)"
  cp "$sample" "$work/batch/$name.png"
  cp "$sample" "$work/batch/sub folder/copy $i of $name.png"
  i=$((i + 1))
done
(cd "$work/batch" && find . -name '*.png' -print0 | sort -z) >"$work/list"
(cd "$work/batch" && cp -r . "$work/original" && cp -r . "$work/reference")
count="$(tr -cd '\0' <"$work/list" | wc -c)"
"$pelagor" --no-backup "$work/reference" >/dev/null

# The recipe, as the README gives it.
echo "parallel: $count files to pelagor-test"
(
  cd "$work/batch"
  RSYNC_OLD_ARGS=1 PATH="$(dirname "$pelagor"):$PATH" parallel --will-cite -0 --ssh "ssh -F $work/ssh_config" \
    -S pelagor-test --env PATH --env XDG_CACHE_HOME --wd ... --joblog "$work/joblog" \
    --transferfile {} --return {} --cleanup pelagor --no-backup {} <"$work/list"
)
echo "joblog:"
cut -f 1,2,7,9 "$work/joblog"

failed=0
while IFS= read -r -d '' file; do
  if ! "$same_image" "$work/batch/$file" "$work/original/$file"; then
    failed=1
  elif ! cmp -s "$work/batch/$file" "$work/reference/$file"; then
    echo "$file: not what the local pelagor makes of it"
    failed=1
  elif cmp -s "$work/batch/$file" "$work/original/$file"; then
    echo "$file: came back unchanged"
    failed=1
  fi
done <"$work/list"
# --cleanup: nothing of the run is left in the remote working folders.
if [ -d "$HOME/.parallel/tmp" ] && [ -n "$(find "$HOME/.parallel/tmp" -name '*.png' -print -quit)" ]; then
  echo "files left behind on the remote side in ~/.parallel/tmp"
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "parallel over ssh FAILED"
  exit 1
fi
echo "parallel over ssh: $count files returned, each a valid PNG with the original's image data and the local pelagor's bytes"
