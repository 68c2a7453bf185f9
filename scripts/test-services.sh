# Sourced by scripts/test (and usable by hand): starts the services the tests need and
# stops them on exit.
#   start_private_pulse  a PulseAudio of our own on a private socket, with one null sink per
#                        supported rate (s16le, 2 channels); exports PULSE_SERVER.
#   start_xvfb           an X server for the end-to-end tests; exports DISPLAY.

SONIVEL_SERVICE_PIDS=()

stop_test_services() {
  for pid in "${SONIVEL_SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SONIVEL_SERVICE_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  SONIVEL_SERVICE_PIDS=()
}

start_private_pulse() {
  local dir
  dir=$(mktemp -d /tmp/sonivel-pulse.XXXXXX)
  export PULSE_RUNTIME_PATH="$dir"
  export PULSE_STATE_PATH="$dir"
  export PULSE_SERVER="unix:$dir/native"
  local args=(-n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$dir/log"
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1")
  # The 48000 sink first: it is the server's default sink and its monitor the default source.
  for rate in 48000 44100 96000 192000; do
    args+=(-L "module-null-sink sink_name=sonivel_$rate rate=$rate format=s16le channels=2 sink_properties=device.description=Sonivel_Null_$rate")
  done
  pulseaudio "${args[@]}" >/dev/null 2>&1 &
  SONIVEL_SERVICE_PIDS+=($!)
  for _ in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-sink sonivel_48000 >/dev/null
      pactl set-default-source sonivel_48000.monitor >/dev/null
      echo "private PulseAudio at $PULSE_SERVER"
      return 0
    fi
    sleep 0.1
  done
  echo "private PulseAudio did not start:" >&2
  cat "$dir/log" >&2 || true
  return 1
}

start_xvfb() {
  local n
  for n in $(seq 91 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      break
    fi
  done
  # -noreset: the server must not reset when the last client leaves, or the next program
  # started by the same test may find it restarting and fail to connect.
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  SONIVEL_SERVICE_PIDS+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do
    if xdpyinfo >/dev/null 2>&1; then
      echo "Xvfb at $DISPLAY"
      return 0
    fi
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  return 1
}
