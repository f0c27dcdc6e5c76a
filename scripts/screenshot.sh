#!/bin/sh
# Draws the README's pictures: the scope on the simulated board under a
# virtual X server, with the trigger, the measurements and the cursors on;
# the front panel with the axes and the trigger's state and place; and the
# spectrum. Needs a build (scripts/run.sh or test.sh).
#   scripts/screenshot.sh [SCALE]    # Qt's scale factor, default 1; build/ or $KBX_BUILD_DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KBX_BUILD_DIR:-$root/build}/bin"
scale=${1:-1}
[ -x "$bin/tramik" ] || { echo "screenshot.sh: build first: $bin/tramik is missing" >&2; exit 1; }
need=""
command -v xvfb-run >/dev/null || need="$need xvfb xauth"
command -v import >/dev/null || need="$need imagemagick"
command -v xdotool >/dev/null || need="$need xdotool"
if [ -n "$need" ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bin/V7X.KBX" "$bin/KBXTRM.KBX" "$work/"
conf="$work/cfg/tramik"
mkdir -p "$conf"

# $1: picture, $2: the view's choices, $3: keys typed once it runs (xdotool)
shoot() {
    printf '[Scope]\nTriggerOn=true\nFullScaleVolts=3.3\n%b' "$2" >"$conf/tramik.conf"
    cat >"$work/shot.sh" <<EOS
#!/bin/sh
cd "$work"
XDG_CONFIG_HOME="$work/cfg" QT_SCALE_FACTOR=$scale "$bin/tramik" --board sim:signal=sine:700Hz:0.6:0.01 &
pid=\$!
sleep 3
if [ -n "${3:-}" ]; then
    # no window manager: the keys go to the window once it has the focus
    xdotool search --sync --name " - tramik" windowfocus --sync
    for k in ${3:-}; do xdotool key --delay 150 "\$k"; sleep 0.3; done
fi
sleep 1
import -window root "$work/root.png"
kill \$pid
wait \$pid 2>/dev/null || true
EOS
    chmod +x "$work/shot.sh"
    xvfb-run -a -s "-screen 0 1600x1400x24" "$work/shot.sh" >/dev/null 2>&1
    convert "$work/root.png" -trim +repage "$1"
    echo "wrote $1"
}

suffix=""; [ "$scale" = 1 ] || suffix="@$scale"
shoot "$root/docs/tramik$suffix.png" 'Measurements=true\nCursors=true\n'
shoot "$root/docs/tramik-front-panel$suffix.png" 'Axes=true\nTriggerPosition=0.3\nMeasurements=true\n'
shoot "$root/docs/tramik-spectrum$suffix.png" 'Spectrum=true\n'
# the board's sawtooth kept as a reference (Analysis > Store Reference), then
# its sine input live beside it (Setup > Loopback), and their difference
shoot "$root/docs/tramik-reference$suffix.png" 'Measurements=false\n' 'alt+n r alt+s l alt+n d'
