# The virtual X server the window tests run under: `start_xvfb LOGDIR` starts one and exports DISPLAY, `stop_xvfb`
# ends it. Sourced, not run.
#
# The server picks a free display number itself and writes it once it takes connections (-displayfd), so another
# X server starting at the same moment (another clone's tests) cannot take the same number, as it can when a free
# number is looked up first.
#
# -noreset: by default an X server resets itself each time its last client disconnects, and a client that
# connects while it does is dropped before the connection is set up, with no reason given: the program then finds
# no display at all ("No available video device"). Window tests start and end their programs one after another
# and side by side, so the number of clients often falls to zero between two runs; kept up, the server never
# resets.
#
# LOGDIR/xvfb.log keeps the server's own output; LOGDIR/xvfb-clients.log the number of clients connected, a line
# with the time whenever it changes (sampled every half second), so a window test that lost its display can be
# read against what the server held at that moment.
xvfb_pid=
xvfb_watch_pid=
start_xvfb() {
  local logdir=$1 fifo_dir display_number
  fifo_dir=$(mktemp -d)
  mkfifo "$fifo_dir/display"
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo_dir/display" >"$logdir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # Ends with the number, or empty when the server stopped without one.
  read -r display_number <"$fifo_dir/display" || true
  rm -rf "$fifo_dir"
  if [ -z "$display_number" ]; then
    xvfb_pid=
    return 1
  fi
  export DISPLAY=":$display_number"
  # The server's sockets less the ones it listens on (counted now, before any client) are its clients.
  local listening
  listening=$(find "/proc/$xvfb_pid/fd" -lname 'socket:*' 2>/dev/null | wc -l)
  (
    last=
    while kill -0 "$xvfb_pid" 2>/dev/null; do
      count=$(($(find "/proc/$xvfb_pid/fd" -lname 'socket:*' 2>/dev/null | wc -l) - listening))
      if [ "$count" != "$last" ]; then
        echo "$(date +%T.%N | cut -c1-12) $count"
        last=$count
      fi
      sleep 0.5
    done
  ) >"$logdir/xvfb-clients.log" 2>/dev/null &
  xvfb_watch_pid=$!
}
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_watch_pid" ]; then
    kill "$xvfb_watch_pid" 2>/dev/null || true
    wait "$xvfb_watch_pid" 2>/dev/null || true
  fi
  xvfb_pid=
  xvfb_watch_pid=
}
