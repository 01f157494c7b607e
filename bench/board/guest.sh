#!/bin/sh
# The board benchmark inside the guest (bench/board/run puts it there).
#   guest.sh ROUNDS UNIT MEMORY       UNIT: what a figure counts; MEMORY: yes for memory runs
set -eu
rounds=$1 unit=$2 memory=$3
export PATH=/usr/local/bin:$PATH
# QEMU finds translated code by virtual address: with randomisation every start would be
# translated again, a cost the camera's core does not have.
echo 0 >/proc/sys/kernel/randomize_va_space
getIp >/dev/null
bench_minclient >/dev/null
taskShow >/dev/null
# The dynamic build: what the loader looks for before it finds the C library.
if [ -n "$(LD_DEBUG=libs getIp 2>&1 >/dev/null)" ]; then
  echo "== the loader's look-ups for getIp (LD_DEBUG=libs)"
  LD_DEBUG=libs getIp 2>&1 >/dev/null |
    sed -n -e 's/^[[:space:]]*[0-9]*:[[:space:]]*/  /' -e '/search cache=/p' -e '/trying file=/p'
fi
echo "== start-up, $rounds rounds"
bench_guest time "$rounds" "$unit" "getIp=getIp" "client=bench_minclient"
echo "== idle guest: $(bench_procwalk) tasks, $rounds rounds"
bench_guest time "$rounds" "$unit" "taskShow=taskShow" "ps=ps" "ps -T=ps -T" "walk=bench_procwalk"
if [ "$memory" = yes ]; then
  echo "== memory at exit (ptrace stop; runs of their own), 5 rounds"
  bench_guest mem 5 "getIp=getIp" "client=bench_minclient"
  bench_guest mem 5 "taskShow=taskShow" "ps=ps" "ps -T=ps -T"
fi
bench_threads 20 10
echo "== loaded guest: $(bench_procwalk) tasks, $rounds rounds"
bench_guest time "$rounds" "$unit" "taskShow=taskShow" "ps -T=ps -T" "walk=bench_procwalk"
