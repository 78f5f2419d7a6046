# Phase timing for the build and test scripts: `begin NAME` and `end` around each phase, `print_phases` for the
# table. Sourced, not run. Set phase_width before the first `end` for wider names (default 28).
phases=()
phase_start=0
phase_width=${phase_width:-28}
begin() {
  phase_name=$1
  phase_start=$(date +%s%N)
  echo "==> $phase_name"
}
end() {
  local tenths=$((($(date +%s%N) - phase_start) / 100000000))
  phases+=("$(printf "%-${phase_width}s %6d.%d s" "$phase_name" $((tenths / 10)) $((tenths % 10)))")
}
print_phases() {
  echo
  printf "%-${phase_width}s    time\n" "Phase"
  printf '%s\n' "${phases[@]}"
}
