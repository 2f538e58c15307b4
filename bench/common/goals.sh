# Shared by the benchmarks' run.sh scripts (sourced): the load average beside every figure and
# the verdict of each goal computed, not left to the reader.
#   goal LABEL VALUE OP TARGET UNIT   prints "LABEL  VALUE UNIT  goal OP TARGET UNIT  met|NOT met
#                                     (load a b c)" and counts the goals missed in GOALS_MISSED.
#   goals_summary                     prints every goal line again and how many were missed.
GOALS_MISSED=0
GOAL_LINES=()

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# holds VALUE OP TARGET: exit status 0 when the figure meets the goal (OP one of < <= > >= ==).
holds() {
  awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN {
    if (v !~ /^-?[0-9.]+$/) exit 1
    v += 0; t += 0; ok = 0
    if (op == "<") ok = v < t
    if (op == "<=") ok = v <= t
    if (op == ">") ok = v > t
    if (op == ">=") ok = v >= t
    if (op == "==") ok = v == t
    exit ok ? 0 : 1 }'
}

goal() {
  local label="$1" value="$2" op="$3" target="$4" unit="${5:-}" verdict line
  if holds "$value" "$op" "$target"; then verdict="met"; else verdict="NOT met"; GOALS_MISSED=$((GOALS_MISSED + 1)); fi
  line="$(printf '%-46s %12s %-5s goal %-2s %-8s %-5s %-7s (load %s)' \
    "$label" "$value" "$unit" "$op" "$target" "$unit" "$verdict" "$(load_average)")"
  GOAL_LINES+=("$line")
  echo "  $line"
}

goals_summary() {
  echo "== goals"
  local line
  for line in "${GOAL_LINES[@]}"; do echo "  $line"; done
  if [ "$GOALS_MISSED" -eq 0 ]; then
    echo "  all ${#GOAL_LINES[@]} goals met"
  else
    echo "  $GOALS_MISSED of ${#GOAL_LINES[@]} goals NOT met"
  fi
}
