# Every state of every place the programs keep, with the package installed: sourced by
# package_lifecycle.sh (scenario "places", or "places:all") after its helpers, in its mount
# namespace. Each row puts one file or folder under /run/kelvane or /var/lib/kelvane into one
# state (tests/harness/place_states.sh), once with the service stopped and once under the
# running service, and runs every program that uses it as root, as a member of the group and
# as a user who is none: the service's start, stop and query (kelvane-sc), the panel, the
# wizard and the package's stop (kelvane-stop). Each program works or refuses and says whose
# the place is, its mode and the fix; there is never a second service, and a running one is
# always stopped. Prints "cell:PLACE:STATE:RUNNING:USER:PROGRAM=ok", or what went wrong in
# place of "ok".
#
# "places" walks a fixed sample: every place once, each in another state, and the rows the
# service's own places were mended for; "places:all" walks every state of every place
# (make places).

. "$(dirname "$0")/../harness/place_states.sh"

PLACE_OTHER=kvother
PLACE_ELSEWHERE=/var/tmp/elsewhere

# PLACE KIND OTHER_MODE: the places, and a mode the installation does not give each.
places_table() {
  cat <<EOF
/run/kelvane folder 700
/run/kelvane/mutex folder 755
/run/kelvane/mutex/0 folder 755
/run/kelvane/mutex/$(id -u kvother) folder 755
/run/kelvane/windows folder 755
/run/kelvane/mailslot folder 755
/run/kelvane/services folder 700
/run/kelvane/services/KelvaneSync.sock file 600
/run/kelvane/services/KelvaneSync.lock file 644
/run/kelvane/services/KelvaneSync.pid file 600
/run/kelvane/services/KelvaneSync.start file 644
/var/lib/kelvane folder 700
/var/lib/kelvane/machine.db file 600
/var/lib/kelvane/hosts.dat file 600
EOF
}

# The rows of the fixed sample: every third place of the table, each in the next state in
# turn, and the rows the service's own places were mended for.
places_sample() {
  n=0
  places_table | while read -r place _; do
    n=$((n + 1))
    [ $((n % 3)) -eq 1 ] || continue
    set -- $PLACE_STATES
    shift $(((n / 3) % 5))
    echo "$place $1"
  done
  # Mended for: the runtime folder or the services' folder wiped under the running service,
  # root's folder of named mutexes made first by another user, the service's lock file open
  # to all.
  echo "/run/kelvane absent"
  echo "/run/kelvane/services absent"
  echo "/run/kelvane/mutex/0 other_user"
  echo "/run/kelvane/services/KelvaneSync.lock other_mode"
}

places_rows() {
  if [ "$1" = all ]; then
    places_table | while read -r place _; do
      for state in $PLACE_STATES; do echo "$place $state"; done
    done
  else
    places_sample | sort -u
  fi
}

add_other() {
  useradd -M -N -g users -s /usr/sbin/nologin kvother
  mkdir -p /var/tmp/kvother "$PLACE_ELSEWHERE"
  chown kvother:users /var/tmp/kvother
}
# Root, the member (in a login session of its own: XDG_RUNTIME_DIR) and the user who is no
# member (without one), each with the signals that end a program at their default actions.
as_user() {
  who=$1
  shift
  case "$who" in
    root) env -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen "$@" ;;
    member) as_member "$@" ;;
    other)
      setpriv --reuid=kvother --regid=users --init-groups \
        env -u XDG_RUNTIME_DIR --default-signal=TERM,INT,HUP HOME=/var/tmp/kvother \
        QT_QPA_PLATFORM=offscreen "$@"
      ;;
  esac
}

# Ends whatever of ours still runs, for the next row.
end_everything() {
  pkill -9 --ns $$ --nslist mnt -x 'KelvaneSync|KelvaneCfg|KelvaneWiz' 2>/dev/null
  for _ in $(seq 100); do [ "$(running_count)" -eq 0 ] && break; sleep 0.1; done
}

cell() { say "cell:$row:$running:$1:$2" "$3"; }

# kelvane-sc query: the state the process table shows, or a refusal that names the place.
query_cell() {
  said=$(as_user "$1" kelvane-sc query KelvaneSync 2>&1)
  state=$(printf '%s\n' "$said" | sed -n 's/^STATE: [0-9]* //p')
  # The service started before the change runs on whatever the change was.
  if [ "$running" = yes ]; then want=RUNNING; else want=STOPPED; fi
  worked=no
  case "$state" in
    "$want") worked=yes ;;
    # No registration to read (the hive's folder gone): that is what there is to say.
    NOT_INSTALLED) [ "$want" = STOPPED ] && worked=yes ;;
  esac
  if [ "$want" = RUNNING ] && [ "$worked" = no ]; then
    cell "$1" query "a running service read as ${state:-nothing}: $(echo "$said" | tr '\n' ' ')"
  else
    cell "$1" query "$(judged "$worked" "$said")"
  fi
}

# The process of a program of ours that a user runs in this namespace (one of each at a time).
program_pid() {
  pgrep --ns $$ --nslist mnt -u "$(user_name "$1")" -x "$2" 2>/dev/null | head -n 1
}
user_name() {
  case "$1" in root) echo root ;; member) echo kvmember ;; other) echo kvother ;; esac
}

# The panel and the wizard of all three users at once: each opens its window, or ends and
# says why.
gui_cells() {
  for who in root member other; do
    for program in KelvaneCfg KelvaneWiz; do
      out=$work/gui.$who.$program
      rm -f "$out.status"
      (as_user "$who" timeout 120 "/usr/lib/kelvane/$program" > "$out" 2>&1; echo $? > "$out.status") &
    done
  done
  for who in root member other; do
    for program in KelvaneCfg KelvaneWiz; do
      out=$work/gui.$who.$program
      opened=no
      for _ in $(seq 600); do
        pid=$(program_pid "$who" "$program")
        if [ -n "$pid" ] && ls /run/kelvane/windows/"$pid".* > /dev/null 2>&1; then
          opened=yes
          break
        fi
        [ -e "$out.status" ] && break
        sleep 0.1
      done
      # Without its window folder a program may still run: it works all the same.
      if [ "$opened" = no ] && [ ! -e "$out.status" ]; then
        sleep 2
        [ -e "$out.status" ] || opened=yes
      fi
      cell "$who" "$program" "$(judged "$opened" "$(cat "$out")")"
    done
  done
  for who in root member other; do
    for program in KelvaneCfg KelvaneWiz; do
      pid=$(program_pid "$who" "$program")
      [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
    done
  done
  wait
}

# Root's start: a second one is refused while one runs; otherwise one service runs after it,
# or the refusal names the place.
start_cell() {
  before=$(service_processes)
  said=$(as_user root kelvane-sc start KelvaneSync 2>&1)
  status=$?
  count=$(running_count)
  if [ "$count" -gt 1 ]; then
    cell root start "a second service: $count run"
  elif [ -n "$before" ]; then
    if [ $status -ne 0 ] && [ "$(service_processes)" = "$before" ]; then
      cell root start ok
    else
      cell root start "the running service was not kept: $(echo "$said" | tr '\n' ' ')"
    fi
  else
    worked=no
    [ $status -eq 0 ] && [ "$count" -eq 1 ] && worked=yes
    # With the hive's folder gone, no service is registered: that is what a start says.
    case "$said" in
      *"1060 The specified service does not exist"*)
        as_user root kelvane-sc query KelvaneSync | grep -q "^STATE: NOT_INSTALLED$" && worked=yes ;;
    esac
    cell root start "$(judged "$worked" "$said")"
  fi
}

# The stops, in the order the rights allow: the user who is no member is refused and the
# service runs on; the member's and root's kelvane-sc stop it or name the place; the package's
# stop ends it whatever remains.
stop_cells() {
  [ "$(running_count)" -gt 0 ] || return 0
  as_user other kelvane-sc stop KelvaneSync > "$work/stop.other" 2>&1
  if [ "$(running_count)" -eq 1 ]; then cell other stop ok; else cell other stop "it stopped"; fi
  for who in member root; do
    [ "$(running_count)" -gt 0 ] || break
    said=$(as_user "$who" kelvane-sc stop KelvaneSync --timeout 30 2>&1)
    gone=no
    for _ in $(seq 100); do [ "$(running_count)" -eq 0 ] && gone=yes && break; sleep 0.1; done
    cell "$who" stop "$(judged "$gone" "$said")"
  done
  kelvane_stop_cell
}

kelvane_stop_cell() {
  [ "$(running_count)" -gt 0 ] || return 0
  /usr/lib/kelvane/kelvane-stop > "$work/kelvane-stop" 2>&1
  gone=no
  for _ in $(seq 100); do [ "$(running_count)" -eq 0 ] && gone=yes && break; sleep 0.1; done
  if [ "$gone" = yes ]; then
    cell root kelvane-stop ok
  else
    cell root kelvane-stop "the service runs on: $(tr '\n' ' ' < "$work/kelvane-stop")"
  fi
}

walk_places() {
  dpkg_run -i "$deb" > /dev/null
  add_member
  add_other
  KelvaneSync -install -silent >> "$log" 2>&1
  cp -a /var/lib/kelvane "$work/hives"
  places_table > "$work/places"
  places_rows "$1" > "$work/rows"
  while read -r place state; do
    set -- $(grep "^$place " "$work/places")
    kind=$2
    mode=$3
    # Another user's: the member's where the place is the other user's own.
    owner=kvother
    [ "$place" = "/run/kelvane/mutex/$(id -u kvother)" ] && owner=kvmember
    row="$place:$state"
    for running in no yes; do
      end_everything
      boot
      rm -rf /var/lib/kelvane
      cp -a "$work/hives" /var/lib/kelvane
      if [ "$running" = yes ]; then
        kelvane-sc start KelvaneSync >> "$log" 2>&1
        [ "$(running_count)" -eq 1 ] || { cell root setup "the service did not start"; continue; }
      fi
      place_set "$place" "$kind" "$state" "$mode" "$owner"
      for who in root member other; do query_cell "$who"; done
      # The panel and the wizard keep nothing among the service's own files.
      case "$place" in
        /run/kelvane/services/*) ;;
        *) gui_cells ;;
      esac
      start_cell
      if [ "$running" = yes ]; then stop_cells; else kelvane_stop_cell; fi
      count=$(running_count)
      [ "$count" -eq 0 ] || cell root end "$count service processes left"
    done < /dev/null
  done < "$work/rows"
  end_everything
}
