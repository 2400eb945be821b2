#!/bin/sh
# The Debian package's life on a machine, as an administrator goes through it: a registry made
# before the package came, dpkg -i, the service registered and running, dpkg -i again (an
# upgrade), dpkg -r and dpkg -P. Run as root inside a mount and network namespace of its own
# (unshare --mount --net): /usr, /etc and /var are overlays on a file system of the
# namespace's own and /run is empty, so the machine itself sees none of it.
#   package_lifecycle.sh DEB KELVANE_REG WORK
# Prints what it finds as NAME=VALUE lines; dpkg's own output goes to WORK/dpkg.log. Exit
# status 77 when the namespace's file systems cannot be made.
set -u
deb=$1
reg=$2
work=$3
log=$work/dpkg.log
settings='HKLM\System\CurrentControlSet\Services\KelvaneSync\Settings'
service='HKLM\System\CurrentControlSet\Services\KelvaneSync'

mkdir -p "$work/layers" || exit 77
mount -t tmpfs tmpfs "$work/layers" || exit 77
for dir in usr etc var; do
  mkdir -p "$work/layers/$dir/upper" "$work/layers/$dir/work"
  mount -t overlay overlay \
    -o "lowerdir=/$dir,upperdir=$work/layers/$dir/upper,workdir=$work/layers/$dir/work" "/$dir" ||
    exit 77
done
mount -t tmpfs tmpfs /run || exit 77
ip link set lo up 2>/dev/null

# The machine's own places, not a stage's; the built-in service control (no systemd here).
unset KELVANE_ROOT
export KELVANE_SCM_BACKEND=builtin
started=""
cleanup() {
  for pid in $started; do kill -9 "$pid" 2>/dev/null; done
}
trap cleanup EXIT

say() { echo "$1=$2"; }
mode() { stat -c '%a %G' "$1" 2>/dev/null || echo absent; }
exists() { if [ -e "$1" ] || [ -L "$1" ]; then echo yes; else echo no; fi; }
service_pid() {
  kelvane-sc query KelvaneSync 2>/dev/null | sed -n 's/^PID: //p'
}
service_state() {
  kelvane-sc query KelvaneSync 2>/dev/null | sed -n 's/^STATE: [0-9]* //p'
}
# A process that ended but that no one has reaped yet (the test's own process may be the
# reaper of everything started below it) counts as gone.
alive() {
  if [ -n "$1" ] && [ -r "/proc/$1/stat" ] &&
     [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]; then
    echo yes
  else
    echo no
  fi
}
# Whether a process is still there once it had ten seconds to finish ending: a stopped
# service reports itself stopped a moment before its process is gone.
lingers() {
  for _ in $(seq 100); do
    [ "$(alive "$1")" = no ] && { echo no; return; }
    sleep 0.1
  done
  echo yes
}
# Whether a process runs the program from a file that is no longer there.
runs_deleted() {
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      /usr/lib/kelvane/*"(deleted)") echo yes; return ;;
    esac
  done
  echo no
}
dpkg_run() {
  echo "---- dpkg $*" >> "$log"
  dpkg "$@" >> "$log" 2>&1
  echo $?
}

# A registry made before the package came, by root alone.
"$reg" add "$settings" LogPath sz /var/log/kelvane >> "$log" 2>&1
chmod 600 /var/lib/kelvane/machine.db

say install "$(dpkg_run -i "$deb")"
say group "$(getent group kelvane >/dev/null && echo yes || echo no)"
say hive_folder "$(mode /var/lib/kelvane)"
say hive "$(mode /var/lib/kelvane/machine.db)"
say setting_after_install "$("$reg" query "$settings" LogPath 2>&1)"
# A member of the group, who is no user of the machine's own: reads the registry and keeps
# the machine's copy of the server list in its folder.
gid=$(getent group kelvane | cut -d: -f3)
member() { setpriv --reuid=64720 --regid=64720 --groups="$gid" "$@"; }
say member_reads "$(member "$reg" query "$settings" LogPath 2>&1)"
say member_writes "$(member sh -c 'printf "[SNTP]\n" > /var/lib/kelvane/hosts.dat' 2>&1 && echo yes)"

# Registered and running, with the unit and autostart entries the programs write.
KelvaneSync -install -silent >> "$log" 2>&1
kelvane-sc start KelvaneSync >> "$log" 2>&1
first=$(service_pid)
started="$started $first"
say running_before_upgrade "$(service_state)"
mkdir -p /etc/systemd/system/multi-user.target.wants /etc/xdg/autostart
printf '[Unit]\nDescription=Kelvane\n' > /etc/systemd/system/KelvaneSync.service
ln -sf ../KelvaneSync.service /etc/systemd/system/multi-user.target.wants/KelvaneSync.service
for entry in KelvaneSync KelvaneTray; do
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n' "$entry" "$entry" \
    > "/etc/xdg/autostart/$entry.desktop"
done

say upgrade "$(dpkg_run -i "$deb")"
second=$(service_pid)
started="$started $second"
say running_after_upgrade "$(service_state)"
say old_process_after_upgrade "$(lingers "$first")"
say new_process_after_upgrade "$( [ -n "$second" ] && [ "$second" != "$first" ] && echo yes || echo no)"
say runs_deleted_after_upgrade "$(runs_deleted)"

say remove "$(dpkg_run -r kelvane)"
say process_after_remove "$(lingers "$second")"
say runs_deleted_after_remove "$(runs_deleted)"
say unit_after_remove "$(exists /etc/systemd/system/KelvaneSync.service)"
say unit_link_after_remove "$(exists /etc/systemd/system/multi-user.target.wants/KelvaneSync.service)"
say autostart_after_remove "$(exists /etc/xdg/autostart/KelvaneSync.desktop)$(exists /etc/xdg/autostart/KelvaneTray.desktop)"
say registration_after_remove "$("$reg" query "$service" ImagePath >/dev/null 2>&1 && echo yes || echo no)"
say setting_after_remove "$("$reg" query "$settings" LogPath 2>&1)"
say key_after_remove "$(exists /etc/kelvane/cipher.key)"

say purge "$(dpkg_run -P kelvane)"
for path in /etc/kelvane /var/lib/kelvane /var/log/kelvane /run/kelvane; do
  say "after_purge:$path" "$(exists "$path")"
done
say group_after_purge "$(getent group kelvane >/dev/null && echo yes || echo no)"
say end yes
