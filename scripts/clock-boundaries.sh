# Sourced by the checks that run the demo and compare its runs. The demo does
# what the time of day says at three moments of the local clock: at midnight
# the ytr add-on's reports take the new date, and from 02:00 to 02:59 that
# add-on rests. Runs that straddle one of them are not comparable, so a check
# that would start within its length of one waits until it has passed.

# Waits while a boundary is less than $1 minutes ahead.
wait_clear_of_clock_boundaries() {
  local span=$(($1 * 60)) now boundary ahead
  now=$((10#$(date +%H) * 3600 + 10#$(date +%M) * 60 + 10#$(date +%S)))
  for boundary in 86400 7200 10800; do
    ahead=$((boundary - now))
    if [ "$ahead" -gt 0 ] && [ "$ahead" -le "$span" ]; then
      echo "waiting $((ahead + 5)) s: the demo's clock boundary at $(printf '%02d:00' $((boundary / 3600 % 24))) is closer than the check's $1 minutes"
      sleep $((ahead + 5))
      return 0
    fi
  done
}
