#!/usr/bin/env bash
# The Debian packages on a Debian 12 that has never seen this project: a
# minbase bookworm tree from the host's mirror, the packages installed there
# with apt as a user would, and kbx, tramik and kbxhost run from what that
# pulled in. A Depends the build host happens to satisfy shows up here.
# Usage: fresh_tree.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
# The base tree is kept as a tarball in KBX_FRESH_TREE_CACHE (default:
# SCRATCH_DIR/cache); every run unpacks a new copy of it. Needs root (or sudo).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR SOURCE_DIR SCRATCH_DIR" >&2; exit 2; }
build=$(realpath "$1") source=$(realpath "$2") work=$(realpath -m "$3")
cache=$(realpath -m "${KBX_FRESH_TREE_CACHE:-$work/cache}")
run=$work/run logs=$work/logs

fail() { echo "fresh_tree: $*" >&2; exit 1; }
# the end of a step's log, then the failure
fail_log() { tail -n 25 "$1" >&2; fail "$2 (all of it in $1)"; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
as_root() { "${sudo[@]}" "$@"; }
# A long step, at most $1 seconds, run in the background: a signal then ends
# this script at once, not when the step is done, and cleanup ends the step.
step=
bounded() {
  local limit=$1 rc=0
  shift
  "${sudo[@]}" timeout -k 10 "$limit" "$@" <&0 &
  step=$!
  wait "$step" || rc=$?
  step=
  return "$rc"
}

trees=()
cleanup() {
  local t
  if [ -n "$step" ]; then
    as_root kill -TERM "$step" 2> /dev/null || true
    timeout 20 tail --pid="$step" -f /dev/null || as_root kill -KILL "$step" 2> /dev/null || true
  fi
  # ours and those of a debootstrap cut short, the deepest first
  for t in "${trees[@]}"; do
    awk -v t="$t/" 'index($2, t) == 1 { print $2 }' /proc/self/mounts | sort -ru | while read -r m; do
      as_root umount "$m" 2> /dev/null || as_root umount -l "$m" 2> /dev/null || true
    done
  done
  # never into a mount left behind: that would be the host's /dev
  if grep -q " $run/" /proc/self/mounts; then
    echo "fresh_tree: still mounted under $run, not removed" >&2
  else
    as_root rm -rf --one-file-system "$run"
  fi
}
trap cleanup EXIT
trap 'echo "fresh_tree: interrupted" >&2; exit 130' INT TERM

[ -f "$build/CMakeCache.txt" ] || fail "$build is no build folder"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -d "$run" ] && { cleanup; [ ! -e "$run" ] || exit 1; }
mkdir -p "$run/deb" "$logs" "$cache"

# The mirror apt on this host uses for bookworm, one-line or deb822 sources.
host_mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                       if ($(i + 1) == "bookworm") print $i }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         { deb = 0; suite = 0; uri = ""
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^#/) continue
             if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
             if ($i ~ /^Suites:/ && $i ~ /[ \t]bookworm([ \t]|$)/) suite = 1
             if ($i ~ /^Enabled:[ \t]*no/) deb = 0
             if ($i ~ /^URIs:/) { split($i, w, /[ \t]+/); uri = w[2] } }
           if (deb && suite && uri != "") print uri }' "$f"
  done
}
mirror=$(host_mirror | grep -E '^https?://' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
mirror=${mirror%/}
include=()
# apt in a minbase tree trusts no https server without the CA list
[[ $mirror == https://* ]] && include=(--include=ca-certificates)

started=$SECONDS
python3 "$source/scripts/debian_packages.py" "$build" "$run/deb" > "$logs/packages.log" 2>&1 \
  || fail_log "$logs/packages.log" "the packages were not built"
packages_time=$((SECONDS - started))
debs=("$run"/deb/*.deb)
names=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | sort | tr '\n' ' ')
for p in kbx libkbxhost1 libkbxboard1; do
  [ -f "$run/deb/${p}_${version}_${arch}.deb" ] || fail "no package $p among $names"
done

# The base tree, once per mirror and architecture.
started=$SECONDS
base=$cache/bookworm-minbase-$arch-$(printf %s "$mirror" | sha1sum | cut -c1-12).tar.gz
base_how=cached
if [ ! -s "$base" ]; then
  base_how=debootstrap
  debootstrap=$(command -v debootstrap || echo /usr/sbin/debootstrap)
  if [ ! -x "$debootstrap" ]; then
    echo "installing: debootstrap"
    { as_root timeout 300 apt-get update -qq &&
      as_root env DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -qq debootstrap; } \
      > "$logs/setup.log" 2>&1 || fail_log "$logs/setup.log" "debootstrap could not be installed"
    debootstrap=/usr/sbin/debootstrap
  fi
  trees+=("$run/base")
  bounded 1800 "$debootstrap" --variant=minbase "${include[@]}" bookworm "$run/base" "$mirror" \
    > "$logs/debootstrap.log" 2>&1 || fail_log "$logs/debootstrap.log" "debootstrap from $mirror failed"
  if ! as_root tar --numeric-owner -C "$run/base" -czf "$base.part" . || ! as_root mv "$base.part" "$base"; then
    as_root rm -f "$base.part"
    fail "the base tree could not be kept in $base"
  fi
  as_root rm -rf --one-file-system "$run/base"
fi
base_time=$((SECONDS - started))

# A new tree from the base, with the host's resolver and /proc and /dev for apt and dpkg.
new_tree() {
  local t=$1
  mkdir -p "$t"
  as_root tar --numeric-owner -C "$t" -xpzf "$base" || fail "$base does not unpack"
  as_root cp -L --remove-destination /etc/resolv.conf "$t/etc/resolv.conf" || fail "no resolver for $t"
  trees+=("$t")
  # a slave, so that unmounting it here leaves the host's /dev alone
  if ! as_root mount -t proc proc "$t/proc" || ! as_root mount --rbind /dev "$t/dev" ||
    ! as_root mount --make-rslave "$t/dev"; then
    fail "/proc and /dev cannot be mounted in $t"
  fi
}
# Runs in tree $1 for at most $2 seconds, with nothing of this shell's environment.
in_tree() {
  local t=$1 limit=$2
  shift 2
  bounded "$limit" env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
    LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive chroot "$t" "$@"
}
installed() { in_tree "$1" 60 dpkg-query -W -f "\${Package}\n" | sort; }
# apt-get install of the given .deb files in tree $1; log $2. Recommends stay
# out: they would hide a dependency that only a Recommends brings in.
install_debs() {
  local t=$1 log=$2
  shift 2
  as_root mkdir -p "$t/root/debs"
  as_root cp "$@" "$t/root/debs/"
  # the mirror's files from an earlier run: apt checks them against the lists it fetches
  if [ -d "$cache/archives" ]; then as_root cp "$cache/archives/"*.deb "$t/var/cache/apt/archives/" 2> /dev/null || true; fi
  in_tree "$t" 300 apt-get update -qq > "$log" 2>&1 || fail_log "$log" "apt-get update in the fresh tree failed"
  # the tree is thrown away: dpkg need not sync each file
  in_tree "$t" 1200 sh -c 'cd /root/debs && apt-get install -y --no-install-recommends \
                             -o DPkg::Options::=--force-unsafe-io ./*.deb' >> "$log" 2>&1 \
    || fail_log "$log" "apt-get install in the fresh tree failed"
}
# kbx on its default simulated board, from an empty folder it must leave empty.
check_kbx() {
  local t=$1 out
  out=$(in_tree "$t" 60 kbx --version 2>&1) || fail "kbx --version failed in the fresh tree: $out"
  [ "$out" = "kbx $version" ] || fail "kbx --version: $out"
  out=$(in_tree "$t" 120 sh -c 'rm -rf /tmp/empty /tmp/state && mkdir /tmp/empty /tmp/state && cd /tmp/empty &&
                                 XDG_STATE_HOME=/tmp/state kbx attach < /dev/null' 2>&1) \
    || fail "kbx attach failed in the fresh tree: $out"
  grep -q "^SIZELOC " <<< "$out" || fail "kbx attach shows no kernel symbols: $out"
  [ -z "$(as_root ls -A "$t/tmp/empty")" ] || fail "kbx left files where it ran: $(as_root ls -A "$t/tmp/empty")"
}

# Everything, as one apt-get install.
started=$SECONDS
all=$run/all
new_tree "$all"
before=$(installed "$all") || fail "dpkg-query failed in the fresh tree"
install_debs "$all" "$logs/install-all.log" "${debs[@]}"
after=$(installed "$all") || fail "dpkg-query failed in the fresh tree"
comm -13 <(echo "$before") <(echo "$after") > "$logs/pulled-all.txt"
install_time=$((SECONDS - started))
started=$SECONDS
for d in "${debs[@]}"; do
  p=$(dpkg-deb -f "$d" Package)
  status=$(in_tree "$all" 60 dpkg-query -W -f "\${db:Status-Abbrev}\${Version}" "$p" 2>&1 || true)
  [ "$status" = "ii $version" ] || fail "$p is not installed in the fresh tree: $status"
done
check_kbx "$all"
out=$(in_tree "$all" 60 tramik --version 2>&1) || fail "tramik does not start in the fresh tree: $out"
[ "$out" = "tramik $version" ] || fail "tramik --version: $out"
if [ -f "$run/deb/python3-kbxhost_${version}_${arch}.deb" ]; then
  out=$(in_tree "$all" 120 sh -c 'cd /tmp/empty && python3 -' 2>&1 <<'PY'
import kbxhost
assert kbxhost.__file__.startswith("/usr/lib/python3/dist-packages/"), kbxhost.__file__
with kbxhost.open("sim:clock=bus") as board:
    board.poke(0x809F00, [5, 0xDEADBEEF])
    assert list(board.peek(0x809F00, 2)) == [5, 0xDEADBEEF], board.peek(0x809F00, 2)
    buffer = board.capture()
    assert buffer.dtype == "int16" and buffer.shape == (512,), (buffer.dtype, buffer.shape)
    assert len(set(buffer.tolist())) > 1, "a capture of one value"
    assert buffer.program == "/usr/share/tramik/KBXTRM.KBX", buffer.program
PY
  ) || fail "kbxhost does not work in the fresh tree: $out"
fi
check_time=$((SECONDS - started))
as_root mkdir -p "$cache/archives.new"
as_root cp "$all/var/cache/apt/archives/"*.deb "$cache/archives.new/" 2> /dev/null || true
as_root rm -rf "$cache/archives" && as_root mv "$cache/archives.new" "$cache/archives"

# kbx alone: a terminal tool, which must bring no window toolkit, graphics, desktop or init system.
started=$SECONDS
alone=$run/kbx
new_tree "$alone"
before=$(installed "$alone") || fail "dpkg-query failed in the fresh tree"
install_debs "$alone" "$logs/install-kbx.log" "$run"/deb/{kbx,libkbxhost1,libkbxboard1}_"${version}_$arch.deb"
after=$(installed "$alone") || fail "dpkg-query failed in the fresh tree"
comm -13 <(echo "$before") <(echo "$after") > "$logs/pulled-kbx.txt"
unwanted=$(grep -Ei 'qt|libgl|libegl|mesa|libdrm|systemd|x11|xcb|xkb|wayland' "$logs/pulled-kbx.txt" | tr '\n' ' ' || true)
[ -z "$unwanted" ] || fail "kbx alone pulls in ${unwanted% }"
check_kbx "$alone"
alone_time=$((SECONDS - started))

echo "fresh_tree: packages built ${packages_time}s; bookworm from $mirror: base tree ${base_time}s ($base_how);" \
  "${names% } installed ${install_time}s (+$(wc -l < "$logs/pulled-all.txt") packages), checked ${check_time}s;" \
  "kbx alone ${alone_time}s (+$(wc -l < "$logs/pulled-kbx.txt") packages, none graphical)"
