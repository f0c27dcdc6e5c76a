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
if [ -n "$need" ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $need >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bin/V7X.KBX" "$bin/KBXTRM.KBX" "$work/"
conf="$work/cfg/tramik"
mkdir -p "$conf"

# $1: picture, $2: the view's choices
shoot() {
    printf '[Scope]\nTriggerOn=true\nFullScaleVolts=3.3\n%b' "$2" >"$conf/tramik.conf"
    cat >"$work/shot.sh" <<EOS
#!/bin/sh
cd "$work"
XDG_CONFIG_HOME="$work/cfg" QT_SCALE_FACTOR=$scale "$bin/tramik" &
pid=\$!
sleep 3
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
