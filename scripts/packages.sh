# shellcheck shell=bash
# Sourced by the scripts: installs the Debian packages named as arguments that are missing.
# As root it uses apt-get; otherwise it names what is missing and fails. While another package
# manager holds its locks (an unattended upgrade, a second install), it waits for them, at most
# BRIVANE_PACKAGE_LOCK_WAIT seconds (default 300), saying so, and then fails with a clear message.

package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
  /var/cache/apt/archives/lock)

# lock_holder FILE: prints "PID (COMMAND)" of a process holding a lock on FILE; fails when none
# does. Reads the kernel's table of locks, so that no tool is needed.
lock_holder() {
  local inode pid
  inode=$(stat -c %i "$1" 2>/dev/null) || return 1
  # Fields from the end: end, start, MAJOR:MINOR:INODE, pid (a waiting lock has one more field).
  pid=$(awk -v inode="$inode" '{ n = split($(NF - 2), id, ":") }
    n == 3 && id[3] == inode { print $(NF - 3); exit }' /proc/locks 2>/dev/null)
  [ -n "$pid" ] || return 1
  printf '%s (%s)' "$pid" "$(cat "/proc/$pid/comm" 2>/dev/null || echo gone)"
}

# wait_for_package_locks DEADLINE: returns once no package-manager lock is held, or fails when
# one still is at DEADLINE (in $SECONDS).
wait_for_package_locks() {
  local deadline=$1 lock holder said=""
  while :; do
    holder=""
    for lock in "${package_locks[@]}"; do
      holder=$(lock_holder "$lock") && break
    done
    [ -z "$holder" ] && return 0
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "the package manager is busy: $lock is still held by process $holder; let it finish" \
        "(or stop it), then run this again" >&2
      return 1
    fi
    if [ "$said" != "$lock $holder" ]; then
      printf '==> waiting for the package manager: %s is held by process %s (at most %s s more)\n' \
        "$lock" "$holder" $((deadline - SECONDS))
      said="$lock $holder"
    fi
    sleep 2
  done
}

# apt_get_waiting DEADLINE ARGS...: apt-get ARGS once the locks are free. A lock taken by another
# process in between makes apt-get fail at once; that is waited out too, up to DEADLINE.
apt_get_waiting() {
  local deadline=$1 errors
  shift
  errors=$(mktemp) || return 1
  while :; do
    wait_for_package_locks "$deadline" || break
    if apt-get -q -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" \
      >/dev/null 2>"$errors"; then
      rm -f "$errors"
      return 0
    fi
    if grep -q 'Could not get lock' "$errors" && [ "$SECONDS" -lt "$deadline" ]; then
      sleep 2
      continue
    fi
    cat "$errors" >&2
    break
  done
  rm -f "$errors"
  return 1
}

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    return 1
  fi
  printf '==> installing %s\n' "${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  local deadline=$((SECONDS + ${BRIVANE_PACKAGE_LOCK_WAIT:-300}))
  apt_get_waiting "$deadline" update &&
    apt_get_waiting "$deadline" install -y --no-install-recommends "${missing[@]}"
}
