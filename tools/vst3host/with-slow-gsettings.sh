#!/bin/sh
# Runs a command with a gsettings that never answers in time standing in for
# /usr/bin/gsettings (JUCE asks that path, and waits 200 ms, for the theme and
# the display's scale): a private mount namespace binds a script over it that
# notes each call and then sleeps for a minute. The command's status is this
# script's; 1 also when the stand-in was never asked (then nothing was tested).
set -eu
usage="usage: with-slow-gsettings.sh COMMAND [ARGS...]"
case "${1-}" in
  "") echo "$usage" >&2; exit 2 ;;
  -h | --help) echo "$usage"; exit 0 ;;
esac
[ -e /usr/bin/gsettings ] || { echo "with-slow-gsettings: /usr/bin/gsettings is missing (libglib2.0-bin)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/slow-gsettings.XXXXXX")
trap 'rm -rf "$work"' EXIT
calls="$work/calls"
: > "$calls"
cat > "$work/gsettings" <<EOF
#!/bin/sh
echo "\$*" >> '$calls'
exec sleep 60
EOF
chmod +x "$work/gsettings"

# A mount namespace of our own; without root, inside a user namespace of our
# own as its root.
as_root=
[ "$(id -u)" -eq 0 ] || as_root=--map-root-user
status=0
unshare --mount $as_root -- sh -c 'mount --bind "$0" /usr/bin/gsettings && exec "$@"' "$work/gsettings" "$@" || status=$?

echo "with-slow-gsettings: gsettings asked $(wc -l < "$calls") time(s):"
sed 's/^/  /' "$calls"
[ -s "$calls" ] || { echo "with-slow-gsettings: the stand-in was never asked; nothing was tested" >&2; exit 1; }
exit "$status"
