# Keys for the shell in a tmux pane, shared by the tmux tests (sourced; $sock names the tmux
# socket, the pane is target t).

# Types text literally (a trailing ";" would end a tmux command, so it goes on its own).
type_text() {
  local text="$1"
  if [ "${text%;}" != "$text" ]; then
    [ -n "${text%;}" ] && tmux -S "$sock" send-keys -t t -l -- "${text%;}"
    tmux -S "$sock" send-keys -t t -H 3b
  else
    tmux -S "$sock" send-keys -t t -l -- "$text"
  fi
}
keys() { tmux -S "$sock" send-keys -t t "$@"; }
