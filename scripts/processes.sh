# Process helpers shared by the environment scripts; sourced, not run. The
# caller defines log().

# A process that has exited but was not yet reaped (state Z) counts as gone.
pid_alive() {
  [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null || return 1
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Stops a process that the caller started, by the id recorded in <file> at
# its start, and removes the file; the process name is checked so that a
# recycled id is never killed.
# Usage: stop_recorded <pid-file> <expected process name>
stop_recorded() {
  local file=$1 expected=$2
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  rm -f "$file"
  pid_alive "$pid" || return 0
  local comm
  comm=$(cat "/proc/$pid/comm" 2>/dev/null || true)
  if [ "$comm" != "$expected" ]; then
    log "process $pid is '$comm', not '$expected': left alone"
    return 0
  fi
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    pid_alive "$pid" || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# The fields of /proc/<pid>/stat after the command name, which may itself
# hold spaces and parentheses: field 3 (the state) comes first. Empty when
# the process is gone.
stat_fields() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  echo "${stat##*) }"
}

parent_of() {
  local fields
  read -ra fields <<<"$(stat_fields "$1")"
  echo "${fields[1]:-}"
}

# The start time of a process (clock ticks after boot): with the id it tells
# the process apart from a later one that reuses the id.
start_time_of() {
  local fields
  read -ra fields <<<"$(stat_fields "$1")"
  echo "${fields[19]:-}"
}

# True when <ancestor> is <pid> or one of the processes it descends from.
# Usage: descends_from <pid> <ancestor>
descends_from() {
  local pid=$1 ancestor=$2
  while [ -n "$pid" ] && [ "$pid" != 0 ]; do
    [ "$pid" = "$ancestor" ] && return 0
    pid=$(parent_of "$pid")
  done
  return 1
}

command_of() {
  tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | sed 's/ $//' || true
}
