# Every state of a place: the shared part of the tables that walk each file and folder the
# programs keep through the states they may find it in (absent, another user's, another mode,
# the other kind in its place, a link) and judge what each program did there. Sourced by a
# table's script (POSIX sh), which runs the programs; nothing here runs a program of ours.
#
# The caller sets PLACE_OTHER, the user who makes "another user's" states (and owns what a
# link points to), and PLACE_ELSEWHERE, a folder of root's where those link targets go.

# The states, in the order a table walks them.
PLACE_STATES="absent other_user other_mode other_kind link"

# place_set PATH KIND STATE OTHER_MODE [OWNER]
# Puts the place at PATH (KIND: folder or file) into STATE. OTHER_MODE is the mode of the
# "other_mode" state (one the installation does not give it); OWNER, the user whose the
# place is in the "other_user" state (PLACE_OTHER when not given). A place that is absent
# is made first where the state needs one (an empty folder, a file of one line).
place_set() {
  _path=$1 _kind=$2 _state=$3 _mode=$4 _owner=${5:-$PLACE_OTHER}
  case "$_state" in
    absent) rm -rf "$_path" ;;
    other_user)
      place_make "$_path" "$_kind"
      chown -h "$_owner" "$_path"
      ;;
    other_mode)
      place_make "$_path" "$_kind"
      chmod "$_mode" "$_path"
      ;;
    other_kind)
      rm -rf "$_path"
      if [ "$_kind" = folder ]; then
        echo "not a folder" > "$_path"
      else
        mkdir "$_path"
      fi
      ;;
    link)
      _target=$PLACE_ELSEWHERE/$(echo "$_path" | tr / _)
      rm -rf "$_path" "$_target"
      place_make "$_target" "$_kind"
      chown "$PLACE_OTHER" "$_target"
      ln -s "$_target" "$_path"
      ;;
  esac
}

# A folder, or a file of one line, where nothing is (what is there stays).
place_make() {
  [ -e "$1" ] || [ -L "$1" ] && return 0
  if [ "$2" = folder ]; then mkdir -p "$1"; else echo "made by the table" > "$1"; fi
}

# refusal_named TEXT: "yes" when a refusal names whose a place is ("root's", "kvother's"),
# what it is (a mode, or a link) and what to do about it; "no" otherwise.
refusal_named() {
  _said=$1
  if printf '%s' "$_said" | grep -q "[a-z0-9_-]'s" &&
     printf '%s' "$_said" | grep -Eq "mode [0-7]{3,4}|a link of" &&
     printf '%s' "$_said" | grep -Eiq "remove it|rm -r|systemd-tmpfiles|reinstall|dpkg-reconfigure|login session|members of the group|chmod|chown"; then
    echo yes
  else
    echo no
  fi
}

# judged WORKED SAID: "ok" when the program did its work, or refused and said whose the place
# is, its mode and the fix; otherwise what it said, on one line.
judged() {
  if [ "$1" = yes ] || [ "$(refusal_named "$2")" = yes ]; then
    echo ok
  else
    printf 'neither worked nor named owner, mode and fix: %s\n' "$(printf '%s' "$2" | tr '\n' ' ' | cut -c1-300)"
  fi
}
