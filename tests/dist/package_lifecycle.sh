#!/bin/sh
# The Debian package's life on a machine, as an administrator goes through it. Run as root
# inside a mount and network namespace of its own (unshare --mount --net): /usr, /etc, /var and
# root's home are overlays on a file system of the namespace's own and /run is empty, so the machine
# itself sees none of it.
#   package_lifecycle.sh DEB KELVANE_REG WORK [SCENARIO]
# SCENARIO is one of
#   lifecycle  a registry made before the package came, dpkg -i, the service registered and
#              running, dpkg -i again (an upgrade), dpkg -r, and dpkg -P with root's panel open
#   damaged    a group kelvane the administrator made before, with a member; the hive cut in
#              its last page under the running service; dpkg -r and dpkg -P
#   member     after a boot (a fresh /run) root starts the service, then a member of the group
#              opens the panel and the wizard; the service stopped, by a member and by the
#              wizard, with the hive deleted, emptied or its key deleted under it
#   states     upgrades keep a paused service paused and say why they could not start one
#              again; a stop leaves nothing beside a damaged hive
#   oldbuild   an upgrade from a build laid out as the builds before the package had a prerm
#              (made here from DEB: no preinst or prerm, version 1.0.0-1), with the service
#              running and the server list edited where those builds kept it, in /usr/share
#   boot       the service registered but not started when the machine boots (a fresh /run,
#              which the boot fills from the package's tmpfiles.d entry alone): a member's
#              panel and wizard open, a member controls the service but starts it not, and
#              no program ended by a signal leaves its window behind; and a boot that did not
#              read the entry, where the member's programs say what is missing
#   earlier:KIND  upgrades from an earlier build (made here from DEB with the maintainer
#              scripts and version of tests/dist/earlier/KIND) with the service paused, and
#              with it hung (SIGSTOP): each is given back, or dpkg's output says what was not
#   hung       an upgrade and a removal of this build with the service hung: the stop's wait
#              is bounded and said, against an upgrade of a running service in the same run
#   wiped      the runtime folder, or its services' folder, wiped under the running service:
#              it is still the one found, asked and stopped, a start is refused, an upgrade
#              and a removal leave no old process; another user's folders at root's and the
#              member's names of named mutexes; a removal that fails under the running
#              service says it stopped it
#   places, places:all  every state of every place the programs keep (tests/dist/places.sh)
# Prints what it finds as NAME=VALUE lines; dpkg's own output goes to WORK/dpkg.log. Exit
# status 77 when the namespace's file systems cannot be made.
set -u
deb=$1
reg=$2
work=$3
scenario=${4:-lifecycle}
log=$work/dpkg.log
settings='HKLM\System\CurrentControlSet\Services\KelvaneSync\Settings'
service='HKLM\System\CurrentControlSet\Services\KelvaneSync'

mkdir -p "$work/layers" || exit 77
mount -t tmpfs tmpfs "$work/layers" || exit 77
for dir in usr etc var root; do
  mkdir -p "$work/layers/$dir/upper" "$work/layers/$dir/work"
  mount -t overlay overlay \
    -o "lowerdir=/$dir,upperdir=$work/layers/$dir/upper,workdir=$work/layers/$dir/work" "/$dir" ||
    exit 77
done
mount -t tmpfs -o mode=0755 tmpfs /run || exit 77
ip link set lo up 2>/dev/null

# The machine's own places, not a stage's; the built-in service control (no systemd here).
unset KELVANE_ROOT
export KELVANE_SCM_BACKEND=builtin
started=""
cleanup() {
  # A service that was not running has PID 0, and "kill 0" would end this script's own
  # process group, the test that runs it among them.
  for pid in $started; do [ "$pid" -gt 0 ] 2>/dev/null && kill -9 "$pid" 2>/dev/null; done
  for pid in $(lock_holder); do kill -9 "$pid" 2>/dev/null; done
  # Whatever else of ours runs in this namespace (a program a step started and lost).
  ours=$(readlink /proc/self/ns/mnt)
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "${exe%/exe}/ns/mnt" 2>/dev/null)" = "$ours" ] || continue
    case "$(readlink "$exe" 2>/dev/null)" in
      /usr/lib/kelvane/*) kill -9 "$(basename "${exe%/exe}")" 2>/dev/null ;;
    esac
  done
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
# Whether a program has opened its window (its endpoint in the runtime folder), waiting up to
# a minute: a loaded machine stretches a start of the sanitized build to seconds.
window_opened() {
  for _ in $(seq 600); do
    ls /run/kelvane/windows/"$1".* >/dev/null 2>&1 && { echo yes; return; }
    [ "$(alive "$1")" = no ] && break
    sleep 0.1
  done
  echo no
}
# Whether a service process runs the program from a file that is no longer there; only
# processes of this namespace count (the machine may run other tests' namespaces at once).
runs_deleted() {
  ours=$(readlink /proc/self/ns/mnt)
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "${exe%/exe}/ns/mnt" 2>/dev/null)" = "$ours" ] || continue
    case "$(readlink "$exe" 2>/dev/null)" in
      /usr/lib/kelvane/KelvaneSync*"(deleted)") echo yes; return ;;
    esac
  done
  echo no
}
# The service processes of this namespace, whatever file they run from (a zombie is none).
# A process the service itself started is none: the sanitized build's leak check, as the
# service ends, runs in a process of its own that bears the service's name.
service_processes() {
  for pid in $(pgrep --ns $$ --nslist mnt -x KelvaneSync -r R,S,D,T,t,W,I 2>/dev/null); do
    parent=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f2)
    [ -n "$parent" ] || continue
    [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = KelvaneSync ] && continue
    echo "$pid"
  done
}
running_count() { service_processes | grep -c .; }
# Whatever holds the service's lock (the service, whichever build started it).
lock_holder() {
  file=$(stat -L -c '%Hd %Ld %i' /run/kelvane/services/KelvaneSync.lock 2>/dev/null) || return 0
  file=$(printf '%02x:%02x:%s' $file)
  sed -n "s/^[0-9]*: POSIX *ADVISORY *WRITE *\([0-9][0-9]*\) $file .*/\1/p" /proc/locks
}
# The registered service, started and running.
register_and_start() {
  KelvaneSync -install -silent >> "$log" 2>&1
  kelvane-sc start KelvaneSync >> "$log" 2>&1
}
dpkg_run() {
  echo "---- dpkg $*" >> "$log"
  dpkg "$@" >> "$log" 2>&1
  echo $?
}
# dpkg as dpkg_run, its output also in WORK/last.log and its time in seconds in $took.
dpkg_timed() {
  began=$(date +%s)
  echo "---- dpkg $*" >> "$log"
  dpkg "$@" > "$work/last.log" 2>&1
  status=$?
  took=$(($(date +%s) - began))
  cat "$work/last.log" >> "$log"
  echo $status > "$work/last.status"
}
# A member of the group, who is no user of the machine's own, with a home in the overlay.
add_member() {
  useradd -M -N -g users -G kelvane -s /usr/sbin/nologin kvmember
  mkdir -p /var/tmp/kvmember/runtime
  chown -R kvmember:users /var/tmp/kvmember
  chmod 0700 /var/tmp/kvmember/runtime
}
# The signals that end a program take their default action, as in a desktop session (a
# background job of this script would ignore SIGINT).
as_member() {
  setpriv --reuid=kvmember --regid=users --init-groups \
    env --default-signal=TERM,INT,HUP,QUIT,USR1 HOME=/var/tmp/kvmember \
    XDG_RUNTIME_DIR=/var/tmp/kvmember/runtime QT_QPA_PLATFORM=offscreen "$@"
}
# The same in the background, with the program's own process id in $!.
start_as_member() {
  setpriv --reuid=kvmember --regid=users --init-groups \
    env --default-signal=TERM,INT,HUP,QUIT,USR1 HOME=/var/tmp/kvmember \
    XDG_RUNTIME_DIR=/var/tmp/kvmember/runtime QT_QPA_PLATFORM=offscreen "$@" &
}
# What the boot does with the package's tmpfiles.d entry: systemd-tmpfiles --boot --create
# with every entry of the machine, of which only ours is taken here.
boot() {
  umount /run 2>/dev/null
  mount -t tmpfs -o mode=0755 tmpfs /run || exit 77
  [ "${1:-}" = without_entry ] || systemd-tmpfiles --boot --create /usr/lib/tmpfiles.d/kelvane.conf
}
runtime_modes() {
  for dir in /run/kelvane /run/kelvane/mutex /run/kelvane/windows /run/kelvane/mailslot \
             /run/kelvane/services; do
    stat -c '%a:%U' "$dir" 2>/dev/null || echo absent
  done | xargs
}
# The package of an earlier build: this build's programs with that build's maintainer scripts,
# kelvane-stop and version (tests/dist/earlier/KIND).
earlier_package() {
  from=$(dirname "$0")/earlier/$1
  rm -rf "$work/earlier"
  dpkg-deb -R "$deb" "$work/earlier" || exit 1
  rm -f "$work/earlier/DEBIAN/preinst"
  cp "$from/prerm" "$from/postinst" "$work/earlier/DEBIAN/"
  chmod 0755 "$work/earlier/DEBIAN/prerm" "$work/earlier/DEBIAN/postinst"
  cp "$from/kelvane-stop" "$work/earlier/usr/lib/kelvane/kelvane-stop"
  rm -f "$work/earlier/usr/lib/kelvane/kelvane-runtime" "$work/earlier/usr/lib/tmpfiles.d/kelvane.conf"
  rmdir "$work/earlier/usr/lib/tmpfiles.d" 2>/dev/null
  sed -i "s/^Version: .*/Version: $(cat "$from/version")/" "$work/earlier/DEBIAN/control"
  (cd "$work/earlier" && find usr -type f -exec md5sum {} + > DEBIAN/md5sums)
  dpkg-deb --root-owner-group -b "$work/earlier" "$work/earlier.deb" >> "$log" 2>&1 || exit 1
}
# Holds the service's process stopped, as a debugger or SIGSTOP does.
freeze() {
  kill -STOP "$1"
  for _ in $(seq 50); do
    [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" = T ] && return
    sleep 0.1
  done
}


case "$scenario" in
lifecycle)
# A registry made before the package came, by root alone (in a folder of its own: the
# programs never make the machine's).
mkdir -m 700 -p /var/lib/kelvane
"$reg" add "$settings" LogPath sz /var/log/kelvane >> "$log" 2>&1
chmod 600 /var/lib/kelvane/machine.db

say install "$(dpkg_run -i "$deb")"
say group "$(getent group kelvane >/dev/null && echo yes || echo no)"
say hive_folder "$(mode /var/lib/kelvane)"
say hive "$(mode /var/lib/kelvane/machine.db)"
say setting_after_install "$("$reg" query "$settings" LogPath 2>&1)"
# The machine's own passphrase: root's and the group's to read, 48 hexadecimal digits.
key=/etc/kelvane/cipher.key
say key "$(stat -c '%a %U %G %s' "$key") $(grep -c '^[0-9a-f]*$' "$key")"
key_before=$(cat "$key")
# A member of the group, who is no user of the machine's own: reads the registry and keeps
# the machine's copy of the server list in its folder.
gid=$(getent group kelvane | cut -d: -f3)
member() { setpriv --reuid=64720 --regid=64720 --groups="$gid" "$@"; }
say member_reads "$(member "$reg" query "$settings" LogPath 2>&1)"
say member_writes "$(member sh -c 'printf "[SNTP]\n" > /var/lib/kelvane/hosts.dat' 2>&1 && echo yes)"

# Registered and running, with the unit and autostart entries the programs write.
register_and_start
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
say key_after_upgrade "$( [ "$(cat "$key")" = "$key_before" ] && echo kept || echo changed)"
second=$(service_pid)
started="$started $second"
say running_after_upgrade "$(service_state)"
say old_process_after_upgrade "$(lingers "$first")"
say new_process_after_upgrade "$( [ -n "$second" ] && [ "$second" != "$first" ] && echo yes || echo no)"
say runs_deleted_after_upgrade "$(runs_deleted)"

# Root's panel, open from here on through the removal and the purge, reading the hive as it
# always does.
QT_QPA_PLATFORM=offscreen /usr/lib/kelvane/KelvaneCfg -tray >> "$work/panel.log" 2>&1 &
panel=$!
started="$started $panel"
say panel_opened "$(window_opened "$panel")"
sleep 3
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
# Whatever the panel does next, it makes nothing again.
sleep 3
say panel_runs "$(alive "$panel")"
for path in /etc/kelvane /var/lib/kelvane /var/log/kelvane /run/kelvane; do
  say "after_purge:$path" "$(exists "$path")"
done
say group_after_purge "$(getent group kelvane >/dev/null && echo yes || echo no)"
  ;;

damaged)
  # The administrator's own group, made before the package came, with a member.
  groupadd -g 1500 kelvane
  useradd -M -N -g users -G kelvane -s /usr/sbin/nologin kvadmin
  say install "$(dpkg_run -i "$deb")"
  register_and_start
  first=$(service_pid)
  started="$started $first"
  say running "$(service_state)"
  hive=/var/lib/kelvane/machine.db
  # Settings enough to fill some pages (a server list, written at once), then the hive cut
  # in its last page.
  "$reg" add "$settings\\Hosts" Item0 sz time0.example.org=0 >> "$log" 2>&1
  sqlite3 /var/lib/kelvane/machine.db "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1
    FROM n WHERE i < 300) INSERT INTO vals(key, name, fold, type, data) SELECT
    (SELECT id FROM keys WHERE fold = 'HOSTS'), 'Item' || i, 'ITEM' || i, 1,
    CAST('time' || i || '.example.org=0' AS BLOB) FROM n; PRAGMA wal_checkpoint(TRUNCATE)" \
    >> "$log" 2>&1
  size=$(stat -c %s "$hive")
  truncate -s $((size - 2000)) "$hive"
  say hive_damaged "$("$reg" query "$settings" >/dev/null 2>&1; [ $? -eq 3 ] && echo yes || echo no)"
  before=$(wc -l < "$log")
  say remove "$(dpkg_run -r kelvane)"
  tail -n +"$before" "$log" > "$work/remove.log"
  say remove_said "$(grep -c 'registration could not be removed' "$work/remove.log")$(grep -c "is damaged" "$work/remove.log")"
  say process_after_remove "$(lingers "$first")"
  say runs_deleted_after_remove "$(runs_deleted)"
  # Nothing beside the damaged hive, which the removal keeps.
  say beside_hive_after_remove "$(exists "$hive-wal")$(exists "$hive-shm")"
  say purge "$(dpkg_run -P kelvane)"
  for path in /etc/kelvane /var/lib/kelvane /var/log/kelvane /run/kelvane; do
    say "after_purge:$path" "$(exists "$path")"
  done
  say group_after_purge "$(getent group kelvane | cut -d: -f3,4)"
  ;;

member)
  say install "$(dpkg_run -i "$deb")"
  add_member
  # After a boot: /run is empty, and root's service comes first.
  register_and_start
  started="$started $(service_pid)"
  say running "$(service_state)"
  say runtime_modes "$(stat -c %a /run/kelvane /run/kelvane/mutex /run/kelvane/windows | xargs)"
  # The member's panel and wizard each open and stay open.
  for program in KelvaneCfg KelvaneWiz; do
    start_as_member "/usr/lib/kelvane/$program" >> "$work/panel.log" 2>&1
    pid=$!
    started="$started $pid"
    sleep 3
    say "member_opens:$program" "$(alive "$pid")"
    kill "$pid" 2>/dev/null
  done
  # A lock that cannot be had for another reason than another copy's is said, and fails
  # (outside a login session, whose own folder would hold it).
  rm -rf /run/kelvane/mutex/*
  chmod 0755 /run/kelvane/mutex
  for program in KelvaneCfg KelvaneWiz; do
    said=$(as_member env -u XDG_RUNTIME_DIR timeout 30 "/usr/lib/kelvane/$program" 2>&1)
    say "member_blocked:$program" "$? $(echo "$said" | sed "s/$(id -u kvmember)/UID/" | tail -n 1)"
  done
  chmod 1777 /run/kelvane/mutex

  # Whatever became of the hive under the running service, each of them stops it.
  hive=/var/lib/kelvane/machine.db
  kelvane-sc stop KelvaneSync >> "$log" 2>&1
  cp -p "$hive" "$work/hive.copy"
  for damage in deleted emptied key_deleted; do
    for stopper in member_sc wizard_stop wizard_uninst; do
      rm -f "$hive-wal" "$hive-shm"
      cp -p "$work/hive.copy" "$hive"
      kelvane-sc start KelvaneSync >> "$log" 2>&1
      pid=$(service_pid)
      started="$started $pid"
      case "$damage" in
        deleted) rm -f "$hive" "$hive-wal" "$hive-shm" ;;
        emptied) : > "$hive"; rm -f "$hive-wal" "$hive-shm" ;;
        key_deleted) "$reg" delete "$service" >> "$log" 2>&1 ;;
      esac
      case "$stopper" in
        member_sc) as_member kelvane-sc stop KelvaneSync >> "$log" 2>&1 ;;
        wizard_stop) QT_QPA_PLATFORM=offscreen KelvaneWiz -stop >> "$log" 2>&1 ;;
        wizard_uninst) QT_QPA_PLATFORM=offscreen KelvaneWiz -uninst >> "$log" 2>&1 ;;
      esac
      status=$?
      say "stop:$damage:$stopper" "$status $(lingers "$pid")"
      [ -n "$(lock_holder)" ] && kill -9 $(lock_holder)
    done
  done
  ;;

states)
  say install "$(dpkg_run -i "$deb")"
  register_and_start
  started="$started $(service_pid)"
  # A paused service is paused again after an upgrade, by the new program.
  kelvane-sc pause KelvaneSync >> "$log" 2>&1
  say paused_before_upgrade "$(service_state)"
  say upgrade_paused "$(dpkg_run -i "$deb")"
  started="$started $(service_pid)"
  say state_after_upgrade "$(service_state)"
  # With the hive cut, the new program will not start: dpkg's output says so, and why.
  kelvane-sc continue KelvaneSync >> "$log" 2>&1
  hive=/var/lib/kelvane/machine.db
  "$reg" add "$settings\\Hosts" Item0 sz time0.example.org=0 >> "$log" 2>&1
  sqlite3 "$hive" "PRAGMA wal_checkpoint(TRUNCATE)" >> "$log" 2>&1
  truncate -s $(($(stat -c %s "$hive") - 2000)) "$hive"
  before=$(wc -l < "$log")
  say upgrade_damaged "$(dpkg_run -i "$deb")"
  tail -n +"$before" "$log" > "$work/upgrade.log"
  say upgrade_said "$(grep -c 'could not be started again' "$work/upgrade.log")$(grep -c "is damaged" "$work/upgrade.log")"
  started="$started $(service_pid)"
  say beside_hive_after_upgrade "$(exists "$hive-wal")$(exists "$hive-shm")"
  # A member's panel after that upgrade finds the runtime folder whole: it opens, and says no
  # runtime folder's fault in place of the hive's.
  add_member
  start_as_member /usr/lib/kelvane/KelvaneCfg >> "$work/panel.log" 2>&1
  pid=$!
  started="$started $pid"
  say member_panel_after_upgrade "$(window_opened "$pid")"
  say member_panel_runtime_fault "$(grep -c 'cannot make /run/kelvane' "$work/panel.log")"
  # An administrator starting over took the hive's folder away: an install says so.
  rm -rf /var/lib/kelvane
  say install_without_folder "$(KelvaneSync -install 2>&1)"
  ;;

oldbuild)
  # A build of before: the same files, but no preinst or prerm, and every build 1.0.0-1.
  old="$work/old"
  rm -rf "$old"
  dpkg-deb -R "$deb" "$old" || exit 1
  rm -f "$old/DEBIAN/preinst" "$old/DEBIAN/prerm"
  sed -i 's/^Version: .*/Version: 1.0.0-1/' "$old/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$old" "$work/old.deb" >> "$log" 2>&1 || exit 1
  say old_install "$(dpkg_run -i "$work/old.deb")"
  # The passphrase those builds wrote, which the passwords they stored depend on.
  printf '%s' qorPadeLuvX > /etc/kelvane/cipher.key
  register_and_start
  first=$(service_pid)
  started="$started $first"
  say running_before_upgrade "$(service_state)"
  # The users' edit, saved where those builds saved it, with their backup beside it.
  list=/usr/share/kelvane/config/hosts.dat
  cp "$list" /usr/share/kelvane/config/hosts.bak
  printf '[SNTP]\nntp.example.net=Our own;DE;\n' > "$list"
  edited=$(md5sum < "$list")
  say upgrade "$(dpkg_run -i "$deb")"
  say key_after_upgrade "$(cat /etc/kelvane/cipher.key)"
  say version_after_upgrade "$(dpkg-query -W -f '${Version}' kelvane | sed 's/+git.*/+git/')"
  say list_kept "$( [ "$(md5sum < /var/lib/kelvane/hosts.dat 2>/dev/null)" = "$edited" ] && echo yes || echo no)"
  say list_kept_mode "$(mode /var/lib/kelvane/hosts.dat)"
  say shipped_list "$(cmp -s "$list" "$work/old$list" && echo shipped || echo changed)"
  say backup_in_share "$(exists /usr/share/kelvane/config/hosts.bak)"
  second=$(service_pid)
  started="$started $second"
  say running_after_upgrade "$(service_state)"
  say old_process_after_upgrade "$(lingers "$first")"
  say runs_deleted_after_upgrade "$(runs_deleted)"
  say purge "$(dpkg_run -P kelvane)"
  say share_after_purge "$(exists /usr/share/kelvane)"
  say purge_warned "$(grep -c 'not empty' "$log")"
  ;;

boot)
  say install "$(dpkg_run -i "$deb")"
  # The package made the runtime folder at once, with the modes the boot gives it.
  say runtime_after_install "$(runtime_modes)"
  add_member
  KelvaneSync -install -silent >> "$log" 2>&1
  boot
  say runtime_after_boot "$(runtime_modes)"
  # The member's panel and wizard open and stay open; ended by SIGTERM, SIGINT, SIGQUIT or
  # SIGUSR1, each leaves no window behind.
  for program in KelvaneCfg KelvaneWiz; do
    for sig in TERM INT QUIT USR1; do
      start_as_member "/usr/lib/kelvane/$program" >> "$work/panel.log" 2>&1
      pid=$!
      started="$started $pid"
      opened=$(window_opened "$pid")
      sleep 1
      say "member_opens:$program:$sig" "$opened $(alive "$pid")"
      kill -"$sig" "$pid" 2>/dev/null
      [ "$(lingers "$pid")" = no ] || kill -9 "$pid" 2>/dev/null
      say "left_behind:$program:$sig" "$(ls /run/kelvane/windows | grep -c "^$pid\\.")"
    done
  done
  # The member stops, pauses and continues the service root started, and starts it not.
  said=$(as_member kelvane-sc start KelvaneSync 2>&1)
  say member_start "$? $(echo "$said" | grep 'start KelvaneSync failed')"
  kelvane-sc start KelvaneSync >> "$log" 2>&1
  started="$started $(service_pid)"
  for verb in pause continue stop; do
    as_member kelvane-sc "$verb" KelvaneSync >> "$log" 2>&1
    say "member_$verb" "$? $(service_state)"
  done
  # A boot that did not read the entry: what the member's programs cannot do is said, with
  # the cause.
  boot without_entry
  for program in KelvaneCfg KelvaneWiz; do
    said=$(as_member timeout 60 "/usr/lib/kelvane/$program" 2>&1)
    say "member_without_entry:$program" "$? $(echo "$said" | tail -n 1)"
  done
  said=$(as_member kelvane-sc start KelvaneSync 2>&1)
  say member_start_without_entry "$? $(echo "$said" | grep 'start KelvaneSync failed')"
  # A runtime folder made bare, root's alone (an earlier build's prerm made it so, under a
  # umask of 077): the member's panel says whose folder it is; an upgrade makes it whole.
  mkdir -m 700 /run/kelvane
  said=$(as_member timeout 60 /usr/lib/kelvane/KelvaneCfg 2>&1)
  say member_bare_runtime "$? $(echo "$said" | tail -n 1)"
  say upgrade_bare_runtime "$(dpkg_run -i "$deb") $(runtime_modes)"
  start_as_member /usr/lib/kelvane/KelvaneCfg >> "$work/panel.log" 2>&1
  pid=$!
  started="$started $pid"
  say member_opens_after_upgrade "$(window_opened "$pid")"
  # The hive's folder read-only: the wizard's removal and the service program's own say why,
  # alike.
  mount --bind /var/lib/kelvane /var/lib/kelvane && mount -o remount,ro,bind /var/lib/kelvane
  said=$(QT_QPA_PLATFORM=offscreen timeout 120 KelvaneWiz -uninst 2>&1)
  say wizard_uninst_readonly "$(echo "$said" | sed -n 's/^The service KelvaneSync could not be removed: //p')"
  said=$(KelvaneSync -uninstall 2>&1)
  say service_uninstall_readonly "$(echo "$said" | sed -n 's/^Service "KelvaneSync" failed to uninstall with error: "\(.*\)"$/\1/p')"
  umount /var/lib/kelvane
  ;;

earlier:*)
  kind=${scenario#earlier:}
  earlier_package "$kind"
  for how in paused hung; do
    say "earlier_install:$how" "$(dpkg_run -i "$work/earlier.deb")"
    register_and_start
    pid=$(service_pid)
    started="$started $pid"
    case "$how" in
      paused) kelvane-sc pause KelvaneSync >> "$log" 2>&1 ;;
      hung) freeze "$pid" ;;
    esac
    say "before_upgrade:$how" "$(service_state)"
    dpkg_timed -i "$deb"
    say "upgrade:$how" "$(cat "$work/last.status")"
    started="$started $(service_pid)"
    say "after_upgrade:$how" "$(service_state)"
    say "old_process:$how" "$(lingers "$pid")"
    # What dpkg's output says of the service, on one line.
    say "upgrade_said:$how" "$(grep '^kelvane: KelvaneSync is stopped' "$work/last.log" | head -n 1)"
    say "upgrade_seconds:$how" "$took"
    kill -9 $(lock_holder) 2>/dev/null
    say "purge:$how" "$(dpkg_run -P kelvane)"
  done
  ;;

hung)
  say install "$(dpkg_run -i "$deb")"
  register_and_start
  started="$started $(service_pid)"
  # A running service's upgrade, as the measure of the hung one's.
  dpkg_timed -i "$deb"
  say upgrade_running "$(cat "$work/last.status") $(service_state)"
  running_seconds=$took
  pid=$(service_pid)
  started="$started $pid"
  freeze "$pid"
  say frozen "$(service_state)"
  dpkg_timed -i "$deb"
  say upgrade_hung "$(cat "$work/last.status") $(service_state)"
  started="$started $(service_pid)"
  say old_process_after_upgrade "$(lingers "$pid")"
  say upgrade_hung_said "$(grep -c 'was stopped by a signal; it is continued' "$work/last.log")"
  # The stop's wait ends by the service's own end, never by a time-out that passes (a
  # service left stopped outlives kelvane-sc's wait, then SIGTERM's, and is killed).
  say upgrade_hung_timed_out "$(grep -c 'did not stop when asked\|did not end within' "$work/last.log")"
  say upgrade_seconds "$running_seconds $took"
  # A removal of a hung service: as bounded, and said.
  pid=$(service_pid)
  freeze "$pid"
  dpkg_timed -r kelvane
  say remove_hung "$(cat "$work/last.status")"
  say process_after_remove "$(lingers "$pid")"
  say remove_hung_said "$(grep -c 'was stopped by a signal; it is continued' "$work/last.log")"
  say remove_hung_timed_out "$(grep -c 'did not stop when asked\|did not end within' "$work/last.log")"
  say remove_seconds "$took"
  ;;
wiped)
  say install "$(dpkg_run -i "$deb")"
  add_member
  register_and_start
  first=$(service_pid)
  started="$started $first"
  for wipe in /run/kelvane /run/kelvane/services; do
    rm -rf "$wipe"
    say "query:$wipe" "$(service_state) $( [ "$(service_pid)" = "$first" ] && echo same || echo other)"
    say "member_query:$wipe" "$(as_member kelvane-sc query KelvaneSync 2>&1 | sed -n 's/^STATE: [0-9]* //p')"
    said=$(kelvane-sc start KelvaneSync 2>&1)
    status=$?
    # The lock file is there again a moment later, held by the one process.
    for _ in $(seq 50); do [ -n "$(lock_holder)" ] && break; sleep 0.1; done
    say "start:$wipe" "$status $(echo "$said" | grep -c 'already running') $(lock_holder | wc -w)"
    say "processes:$wipe" "$(running_count)"
  done
  # An upgrade and a removal with the runtime folder wiped under the service each time.
  rm -rf /run/kelvane
  say upgrade "$(dpkg_run -i "$deb")"
  second=$(service_pid)
  started="$started $second"
  say old_process_after_upgrade "$(lingers "$first")"
  say running_after_upgrade "$(service_state) $(running_count)"
  rm -rf /run/kelvane/services
  say remove "$(dpkg_run -r kelvane)"
  say process_after_remove "$(lingers "$second")"
  say runs_deleted_after_remove "$(runs_deleted)"
  # Another user's folders at root's and at the member's names of named mutexes, made before
  # either came: root's panel and wizard, and the member's, open all the same.
  say reinstall "$(dpkg_run -i "$deb")"
  useradd -M -N -g users -s /usr/sbin/nologin kvother
  for uid in 0 "$(id -u kvmember)"; do
    setpriv --reuid=kvother --regid=users --clear-groups mkdir -m 700 "/run/kelvane/mutex/$uid"
  done
  for program in KelvaneCfg KelvaneWiz; do
    QT_QPA_PLATFORM=offscreen "/usr/lib/kelvane/$program" >> "$work/panel.log" 2>&1 &
    pid=$!
    started="$started $pid"
    say "root_opens:$program" "$(window_opened "$pid")"
    kill "$pid" 2>/dev/null
    start_as_member "/usr/lib/kelvane/$program" >> "$work/panel.log" 2>&1
    pid=$!
    started="$started $pid"
    say "member_opens:$program" "$(window_opened "$pid")"
    kill "$pid" 2>/dev/null
  done
  # A removal that fails (the hive's folder read-only) under the running service says that
  # it stopped the service, and that it stays stopped.
  KelvaneSync -install -silent >> "$log" 2>&1
  for remover in service wizard; do
    kelvane-sc start KelvaneSync >> "$log" 2>&1
    started="$started $(service_pid)"
    mount --bind /var/lib/kelvane /var/lib/kelvane && mount -o remount,ro,bind /var/lib/kelvane
    case "$remover" in
      service) said=$(KelvaneSync -uninstall 2>&1) ;;
      wizard) said=$(QT_QPA_PLATFORM=offscreen timeout 120 KelvaneWiz -uninst 2>&1) ;;
    esac
    umount /var/lib/kelvane
    say "failed_removal_said:$remover" "$(echo "$said" | grep -c 'was stopped for its removal and stays stopped; "kelvane-sc start KelvaneSync" starts it again')"
    say "failed_removal_left:$remover" "$(service_state)"
  done
  ;;

places|places:all)
  . "$(dirname "$0")/places.sh"
  walk_places "${scenario#places:}"
  ;;
esac
say end yes
