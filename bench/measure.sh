# Sourced by the comparison scripts.
# time_once COMMAND...: runs COMMAND once under /usr/bin/time -v, its standard
# output in last.out, and sets measured_wall (seconds) and measured_rss (peak
# resident set, KiB).
time_once() {
  sync
  /usr/bin/time -v -o time.txt "$@" > last.out
  measured_wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' time.txt)
  measured_rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.txt)
}

# time_median COMMAND...: time_once $runs times; measured_wall becomes the
# median wall time and measured_rss the largest peak.
time_median() {
  local walls=() rss=0
  for _ in $(seq "$runs"); do
    time_once "$@"
    walls+=("$measured_wall")
    [ "$measured_rss" -gt "$rss" ] && rss=$measured_rss
  done
  measured_wall=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  measured_rss=$rss
}

# record NAME COMMAND...: time_once, then appends "NAME seconds maxrss_kib" to
# the file named by $results (default: results).
record() {
  local name=$1; shift
  time_once "$@"
  echo "$name $measured_wall $measured_rss" >> "${results:-results}"
}
