# deadline_run <lumi-inspect> <arguments...>: runs a statement that is meant to meet its deadline
# inside an algorithm. On a loaded machine the process can lose the whole budget before the
# algorithm starts, and then the engine's own time-out answers first; such a run says nothing
# about the algorithm, so it is tried again (three runs at most) and the last answer is printed.
deadline_run() {
  local out attempt
  for attempt in 1 2 3; do
    out="$("$@")"
    case "$out" in
      *"query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)"*) ;;
      *) break ;;
    esac
  done
  printf '%s' "$out"
}
