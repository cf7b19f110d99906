#!/usr/bin/env bash
# Many fits on a real batch scheduler: a one-node Slurm cluster (Debian's
# slurmctld and slurmd, from tools/deps.sh) started on localhost in a
# temporary folder, on free ports, with its node offering 2 CPUs.  Through
# future.batchtools and the package's own template, 25-slurm.R compares
# several starts, a cross-validation, the bootstrap and the mixture test
# with sequential runs (identical()); then queues more batch jobs than the
# node runs at once, cancels a running one with scancel (seen running in
# squeue before, and gone after) and checks that it is rerun to the same
# result with one message; that with control$retries = 0 the loss stops the
# call with its error; and that an interrupt of the calling session leaves
# nothing queued.  On the way it reads from squeue that the template asks
# for no time limit unless the plan's resources name one, and then for the
# walltime and memory they name.  The daemons are stopped by their pids
# when the stage ends, however it ends.
#
# The cluster authenticates with auth/none (this Slurm has the plugin), so
# no munge daemon or key is needed; everything runs as the user who runs
# the stage (root in CI).  USER is left as it comes: the package copes
# with its absence itself.
#
# The package is the one that 20-rpkg.sh installed in build/rpkg (R CMD
# check's installation); without it, the stage installs its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

for tool in slurmctld slurmd sbatch squeue scancel sinfo; do
  command -v "$tool" >/dev/null || { echo "slurm: $tool not found (tools/deps.sh installs it)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-slurm.XXXXXX")
daemons=()
stop_cluster() {
  status=$?
  # any batch job still known to this cluster (none, when the checks
  # passed) is cancelled before its daemons stop
  if [ -n "${SLURM_CONF:-}" ] && [ ${#daemons[@]} -gt 0 ]; then
    scancel --quiet --user="$(id -un)" >/dev/null 2>&1 || true
  fi
  for pid in "${daemons[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    for f in "$tmp"/r.log.* "$tmp"/slurmctld.log "$tmp"/slurmd.log; do
      [ -f "$f" ] && { echo "---- $f (last lines)" >&2; tail -n 30 "$f" >&2; }
    done
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap stop_cluster EXIT

lib=$root/build/rpkg/quorvane.Rcheck
if [ ! -f "$lib/quorvane/DESCRIPTION" ]; then
  lib=$tmp/lib
  mkdir -p "$lib"
  echo "slurm: no R CMD check installation in build/rpkg: installing the package"
  R CMD INSTALL --no-test-load -l "$lib" "$root" > "$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; exit 1; }
fi
export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"
export R_LIBS_USER=/nonexistent

# Two free ports: the controller's and the node daemon's.
read -r ctld_port node_port < <(Rscript -e '
  p <- parallelly::freePort(); repeat { q <- parallelly::freePort(); if (q != p) break }
  cat(p, q, "\n")')
host=$(hostname -s)
me=$(id -un)
mkdir -p "$tmp/state" "$tmp/spool" "$tmp/run"
cat > "$tmp/slurm.conf" <<EOF
ClusterName=quorvane
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
AuthType=auth/none
CredType=cred/none
SlurmUser=$me
SlurmdUser=$me
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=2
NodeName=qnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=2 RealMemory=2000 State=UNKNOWN
PartitionName=main Nodes=qnode Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$tmp/slurm.conf

slurmctld -D -f "$SLURM_CONF" > "$tmp/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -f "$SLURM_CONF" -N qnode > "$tmp/slurmd.out" 2>&1 &
daemons+=($!)
for _ in $(seq 100); do
  [ "$(sinfo -h -n qnode -o %t 2>/dev/null)" = "idle" ] && break
  sleep 0.2
done
if [ "$(sinfo -h -n qnode -o %t 2>/dev/null)" != "idle" ]; then
  echo "slurm: the node did not come up" >&2
  cat "$tmp/slurmctld.out" "$tmp/slurmd.out" >&2
  exit 1
fi
echo "slurm: one-node cluster up (controller port $ctld_port, node port $node_port, 2 CPUs)"

cd "$tmp/run"
script=$root/tools/test.d/25-slurm.R
rlog=$tmp/r.log

# The R session's batch jobs, as squeue lists them: id, name, state.
jobs_of() { squeue -h -o "%i %j %T" | awk -v n="$1" '$2 ~ n'; }
# Waits (up to $2 s) until $1 holds.
wait_until() {
  local t=0
  until eval "$1"; do
    sleep 0.2; t=$((t + 1))
    [ "$t" -le $(($2 * 5)) ] || return 1
  done
}
# Starts the R script in mode $1 in the background; it writes "ready" to
# $tmp/run/ready when its sequential reference is done.
start_r() {
  rm -f ready
  Rscript "$script" "$1" > "$rlog.$1" 2>&1 &
  rpid=$!
}
finish_r() {
  local status=0
  wait "$rpid" || status=$?
  cat "$rlog.$1"
  [ "$status" -eq 0 ] || { echo "slurm: $1 failed" >&2; exit 1; }
}
# No job left on the cluster, a few seconds after the call (a cancelled job
# takes up to KillWait to leave the completing state; a job left pending
# or running would take far longer).
nothing_queued() {
  wait_until '[ -z "$(squeue -h -o %i)" ]' 4 || {
    echo "slurm: jobs left on the cluster after $1:" >&2
    squeue -o "%i %j %T" >&2
    exit 1
  }
  echo "slurm: nothing queued or running after $1"
}
# Cancels a running job of the bootstrap once all four of its jobs are
# queued (more than the node's two CPUs run at once); prints its id.
cancel_running() {
  wait_until '[ "$(jobs_of quorvane-bootstrap | wc -l)" -eq 4 ] && jobs_of quorvane-bootstrap | grep -q RUNNING' 120 ||
    { echo "slurm: the bootstrap's four jobs were not seen queued with one running" >&2; squeue >&2; exit 1; }
  jobs_of quorvane-bootstrap | sed 's/^/slurm:   /'
  # the template asks for no time limit of its own
  limits=$(squeue -h -o "%j %l" | awk '$1 ~ /quorvane-bootstrap/ {print $2}' | sort -u)
  [ "$limits" = "UNLIMITED" ] || { echo "slurm: time limits '$limits', not UNLIMITED" >&2; exit 1; }
  echo "slurm: the jobs have no time limit (the plan named none)"

  victim=$(jobs_of quorvane-bootstrap | awk '$3 == "RUNNING" {print $1; exit}')
  [ -n "$victim" ] || { echo "slurm: no running job to cancel" >&2; exit 1; }
  scancel "$victim"
  wait_until '[ -z "$(squeue -h -j "$victim" -o %T 2>/dev/null)" ]' 30 ||
    { echo "slurm: job $victim still listed after scancel" >&2; exit 1; }
  echo "slurm: cancelled running job $victim (gone from squeue)"
}

start=$SECONDS
echo "-- identical to sequential: several starts, cv, bootstrap, mixture test"
start_r compare
finish_r compare
nothing_queued "the comparisons"

echo "-- a running job cancelled: rerun, the same result"
start_r rerun
wait_until '[ -f ready ]' 120
cancel_running
finish_r rerun
nothing_queued "the rerun"

echo "-- a running job cancelled with control\$retries = 0: the error, the rest cancelled"
start_r bound
wait_until '[ -f ready ]' 120
cancel_running
finish_r bound
nothing_queued "the error"

echo "-- the session interrupted: nothing left queued"
start_r interrupt
wait_until '[ -f ready ]' 120
wait_until '[ "$(jobs_of quorvane-bootstrap | wc -l)" -eq 4 ]' 120
# the plan's resources reach sbatch: 3600 s and 1000 MB
asked=$(squeue -h -o "%j %l %m" | awk '$1 ~ /quorvane-bootstrap/ {print $2, $3}' | sort -u)
[ "$asked" = "1:00:00 1000M" ] || { echo "slurm: the jobs asked for '$asked', not '1:00:00 1000M'" >&2; exit 1; }
echo "slurm: the jobs asked for walltime and memory as the plan's resources said"
kill -INT "$rpid"
finish_r interrupt
nothing_queued "the interrupt"
echo "slurm: every check passed in $((SECONDS - start)) s"
