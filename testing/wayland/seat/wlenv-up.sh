#!/bin/bash
# wlenv-up.sh DIR -- start one headless Wayland test seat in DIR (created; must not be running).
#
# Starts, in a new session/process group of its own (so wlenv-down.sh can end exactly these):
#   sway (headless, pixman)  -> $DIR/run/wayland-N, $DIR/run/sway-ipc.*.sock
#   dbus-daemon (private)    -> $DIR/run/bus
#   pipewire, wireplumber    -> $DIR/run/pipewire-0
#   xdg-desktop-portal-wlr   (chooser_type=none, output HEADLESS-1, LD_PRELOAD shim, see xdpw-shm-only.c)
#   xdg-desktop-portal       (ScreenCast portal on the private bus)
# and writes $DIR/env (source it), $DIR/pgid, $DIR/timings, $DIR/xdpw.sh (starts the back-end
# again), logs in $DIR/log/.
#
# Environment knobs:
#   WLENV_SIZE=1280x720   WLENV_BG='#ff0000'
#   WLENV_XWAYLAND=disable|enable  (enable: X clients start XWayland at their first connection;
#                         its DISPLAY is written to $DIR/run/xwayland-display)
#   WLENV_SHIM=<xdpw-shm-only.so> (required: built by the project as orbenvaile-xdpw-shm-shim)
#   WLENV_WIREPLUMBER=1   (0 = do not start it; then nothing links the screencast node, see RECIPE.md)
#   WLENV_SERVICES_USER=self|nobody  (as root: run dbus/pipewire/wireplumber/portals as yourself
#                         (default) or as 65534 like sway; both tested)
#   WLENV_TIMEOUT=10      seconds allowed for each readiness wait
set -euo pipefail

if [ -z "${WLENV_IN_SESSION:-}" ]; then
	# New session => new process group; everything below (and whatever dbus-daemon activates)
	# inherits it. -w: wait for this script and return its status.
	WLENV_IN_SESSION=1 exec setsid -w "$0" "$@"
fi

[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
SHIM=${WLENV_SHIM:-}
SIZE=${WLENV_SIZE:-1280x720}
BG=${WLENV_BG:-#ff0000}
TMO=${WLENV_TIMEOUT:-10}
RUN=$DIR/run
LOG=$DIR/log
HOMEDIR=$DIR/home
[ -e "$DIR/pgid" ] && { echo "wlenv: $DIR already in use (pgid file exists)" >&2; exit 1; }
[ -n "$SHIM" ] && [ -e "$SHIM" ] || { echo "wlenv: the xdpw shim (WLENV_SHIM) is missing" >&2; exit 1; }
for p in sway dbus-daemon pipewire wireplumber busctl swaymsg pw-cli /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr; do
	command -v "$p" >/dev/null 2>&1 || { echo "wlenv: $p is not installed" >&2; exit 3; }
done
# sun_path holds 107 bytes; the longest name we create is sway-ipc.<uid>.<pid>.sock
if [ $(( ${#RUN} + 32 )) -gt 107 ]; then echo "wlenv: $RUN too long for unix sockets" >&2; exit 1; fi

echo $$ > "$DIR/pgid"          # we are the session and group leader
# On failure stop what was started. wlenv-down.sh runs in a session of its own (setsid), so its
# helper processes are not members of the group it ends; this script is spared as its ancestor.
trap 'rc=$?; if [ $rc -ne 0 ]; then echo "wlenv: start failed, stopping (logs in $LOG)" >&2; setsid "$HERE/wlenv-down.sh" "$DIR" --keep >&2 || true; fi' EXIT

rm -rf "$RUN" "$HOMEDIR" "$LOG"
mkdir -p "$RUN" "$HOMEDIR/.config" "$LOG"

ME=$(id -u)
if [ "$ME" = 0 ]; then
	NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
	SWAY_AS=("${NOBODY[@]}")             # sway refuses to run as root
	chown 65534:65534 "$RUN"             # sway creates its sockets here
	if [ "${WLENV_SERVICES_USER:-self}" = nobody ]; then
		SVC_AS=("${NOBODY[@]}"); chown -R 65534:65534 "$HOMEDIR"
	else
		SVC_AS=()
	fi
else
	SWAY_AS=(); SVC_AS=()
fi
chmod 700 "$RUN"

now() { date +%s%N; }
T_START=$(now)
: > "$DIR/timings"
mark() { echo "$1 $(( ($(now) - $2) / 1000000 ))ms" >> "$DIR/timings"; }
wait_for() { # description, command...
	local what=$1; shift
	local end=$(( $(date +%s) + TMO ))
	until "$@" >/dev/null 2>&1; do
		if [ "$(date +%s)" -ge "$end" ]; then echo "wlenv: timeout waiting for $what" >&2; return 1; fi
		sleep 0.02
	done
}

# ---- sway -------------------------------------------------------------------------------
sed -e "s/@SIZE@/$SIZE/" -e "s/@BG@/$BG/" -e "s/@XWAYLAND@/${WLENV_XWAYLAND:-disable}/" "$HERE/sway.config.in" > "$DIR/sway.config"
t=$(now)
env -i PATH=/usr/bin:/bin HOME="$HOMEDIR" XDG_RUNTIME_DIR="$RUN" \
	WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
	"${SWAY_AS[@]}" sway -c "$DIR/sway.config" > "$LOG/sway.log" 2>&1 &
echo "sway $!" > "$DIR/pids"
sway_sock() { ls "$RUN"/sway-ipc.*.sock 2>/dev/null | head -1; }
have_sway_sock() { [ -n "$(sway_sock)" ]; }
wait_for "sway IPC socket" have_sway_sock
SWAYSOCK=$(sway_sock)
WAYLAND_DISPLAY=$(cd "$RUN" && ls -d wayland-[0-9]* | grep -v lock | head -1)
wait_for "sway outputs" env SWAYSOCK="$SWAYSOCK" swaymsg -t get_outputs
mark sway "$t"

# Environment every other process gets (nothing inherited from the caller).
ENVV=(PATH=/usr/bin:/bin HOME="$HOMEDIR" XDG_RUNTIME_DIR="$RUN" WAYLAND_DISPLAY="$WAYLAND_DISPLAY"
	XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
	XDG_CONFIG_HOME="$HOMEDIR/.config" XDG_DATA_HOME="$HOMEDIR/.local/share"
	XDG_STATE_HOME="$HOMEDIR/.local/state" XDG_CACHE_HOME="$HOMEDIR/.cache"
	DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/bus")
spawn() { # name, command...
	local name=$1; shift
	env -i "${ENVV[@]}" "${SVC_AS[@]}" "$@" > "$LOG/$name.log" 2>&1 &
	echo "$name $!" >> "$DIR/pids"
}
in_env() { env -i "${ENVV[@]}" "$@"; }

# ---- private session bus -----------------------------------------------------------------
sed -e "s|@RUN@|$RUN|" -e "s|@SERVICEDIR@|$HERE/dbus-services|" "$HERE/session-bus.conf.in" > "$DIR/session-bus.conf"
t=$(now)
spawn dbus dbus-daemon --config-file="$DIR/session-bus.conf" --nofork --nopidfile
wait_for "session bus" in_env busctl --user status org.freedesktop.DBus
mark dbus "$t"

# ---- PipeWire + WirePlumber --------------------------------------------------------------
t=$(now)
spawn pipewire pipewire
wait_for "pipewire socket" test -S "$RUN/pipewire-0"
mark pipewire "$t"
if [ "${WLENV_WIREPLUMBER:-1}" = 1 ]; then
	mkdir -p "$HOMEDIR/.config/wireplumber"
	cp -r "$HERE/wireplumber/." "$HOMEDIR/.config/wireplumber/"
	t=$(now)
	spawn wireplumber wireplumber
	wait_for "wireplumber" sh -c "env -i ${ENVV[*]@Q} pw-cli ls Client | grep -q '\"WirePlumber\"'"
	mark wireplumber "$t"
fi

# ---- portals -------------------------------------------------------------------------------
t=$(now)
# Kept as a script: a test starts the back-end again after it ended it.
{
	echo '#!/bin/bash'
	echo "exec env -i ${ENVV[*]@Q} LD_PRELOAD=${SHIM@Q} ${SVC_AS[*]@Q} /usr/libexec/xdg-desktop-portal-wlr -l INFO -c ${HERE@Q}/xdpw.config"
} > "$DIR/xdpw.sh"
bash "$DIR/xdpw.sh" > "$LOG/xdpw.log" 2>&1 &
echo "xdpw $!" >> "$DIR/pids"
wait_for "xdg-desktop-portal-wlr on the bus" in_env busctl --user status org.freedesktop.impl.portal.desktop.wlr
mark xdpw "$t"
t=$(now)
# 1.16 picks backends by UseIn= (matched against XDG_CURRENT_DESKTOP) in *.portal files; it
# has no portals.conf (that came in 1.17). XDG_DESKTOP_PORTAL_DIR limits it to wlr.portal even
# if -gtk/-gnome/-kde backends are installed on the host.
ENVV+=(XDG_DESKTOP_PORTAL_DIR="$HERE/portals")
spawn xdp /usr/libexec/xdg-desktop-portal -v
wait_for "xdg-desktop-portal on the bus" in_env busctl --user status org.freedesktop.portal.Desktop
mark xdg-desktop-portal "$t"

cat > "$DIR/env" <<EOF
export XDG_RUNTIME_DIR='$RUN'
export WAYLAND_DISPLAY='$WAYLAND_DISPLAY'
export DBUS_SESSION_BUS_ADDRESS='unix:path=$RUN/bus'
export SWAYSOCK='$SWAYSOCK'
export XDG_CURRENT_DESKTOP=sway
export XDG_SESSION_TYPE=wayland
EOF
mark total "$T_START"
trap - EXIT
echo "wlenv: ready in $DIR ($(tail -1 "$DIR/timings"))"
