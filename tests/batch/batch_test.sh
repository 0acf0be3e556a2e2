#!/bin/bash
# tolvar-batch over two hosts: two ssh servers on 127.0.0.1 (each its own
# sshd with its own host key, port and authorized key), a folder of JPEGs
# made here, one host's sshd and engine killed mid-batch, the batch resumed,
# and then: one finished record per file in the journal, every file its
# original or a smaller JPEG that decodes to the original's pixels (lossless
# mode) and equals a single-host run's result, the journal's totals equal to
# the sizes on disk, and the refusals (unknown option, unreadable path, a
# host that refuses ssh, a damaged journal or another batch's) each with
# exit code 2 and no record added.
#
# usage: batch_test.sh TOLVAR_BATCH ENGINE WORK_DIR [--throughput]
# With --throughput it also times one host and two over the same files
# (scratch copies) and prints files per second.
set -u -o pipefail

batch=$1
engine=$2
work=$3
throughput=${4:-}

if [[ $(id -u) != 0 ]]; then
    echo "SKIP: the batch test starts sshd servers and logs in as root; run it as root"
    exit 77
fi
for tool in /usr/sbin/sshd ssh ssh-keygen parallel jq rsync cjpeg djpeg; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is missing (Debian packages openssh-server, openssh-client, parallel, jq, rsync, libjpeg-turbo-progs)"
        exit 77
    }
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
work=$(readlink -f "$work")
chmod 700 "$work"

# Every process this test starts is recorded here and ended by its id.
sshd_pids=()
all_sshd_pids=()
batch_pid=
descendants() { # pid: its descendants, deepest first
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        descendants "$child"
        echo "$child"
    done
}
engine_under() { # pid: true when an engine runs below it (one ps a call)
    ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
        { parent[$1] = $2; name[$1] = $3 }
        END { for (p in name) if (name[p] == "core")
                  for (q = parent[p]; q > 1; q = parent[q]) if (q == root) exit 0
              exit 1 }'
}
stop_tree() { # pid: the process and everything under it
    local victims
    victims=$(descendants "$1")
    kill -KILL "$1" $victims 2>/dev/null
    wait "$1" 2>/dev/null
}
cleanup() {
    [[ -n $batch_pid ]] && stop_tree "$batch_pid"
    for pid in "${all_sshd_pids[@]}"; do stop_tree "$pid"; done
}
trap cleanup EXIT

# --- the images: 60 JPEGs with plain tables, which lossless mode can shrink,
# and one cut short (damaged), which must fail and be left as it was.
make_ppm() { # index width height
    awk -v k="$1" -v w="$2" -v h="$3" 'BEGIN {
        srand(k); printf "P3\n%d %d\n255\n", w, h
        for (y = 0; y < h; y++) { line = ""
            for (x = 0; x < w; x++) {
                r = int((x * 255 / w + k * 37) % 256); g = int((y * 255 / h + k * 11) % 256)
                b = int((((x + k) * (y + 1)) % 97) * 2 + rand() * 60)
                line = line r " " g " " b " " }
            print line } }'
}
images=$work/images
mkdir -p "$images/a" "$images/b/c"
for i in $(seq 1 60); do
    case $((i % 3)) in 0) dir=$images/a ;; 1) dir=$images/b ;; 2) dir=$images/b/c ;; esac
    make_ppm "$i" $((96 + (i % 5) * 24)) $((80 + (i % 4) * 24)) |
        cjpeg -quality $((70 + i % 25)) >"$dir/img$i.jpg" || fail "cjpeg failed for image $i"
done
head -c 700 "$images/a/img3.jpg" >"$images/a/cut.jpg"
file_count=61
cp -a "$images" "$work/originals"
cp -a "$images" "$work/reference"

# The reference: one engine run over a copy, on this machine alone.
"$engine" -run -l -jpg-s3 -process=1 "$work/reference" || echo "(the reference run ends with $?: the cut file fails)"

# --- two hosts: sshd on free ports of 127.0.0.1, each with its own host key.
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key" || exit 1
cp "$work/client_key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ports=()
start_sshd() { # host number
    local n=$1 cfg=$work/sshd$1.conf
    [[ -f $work/host$n ]] || ssh-keygen -q -t ed25519 -N '' -f "$work/host$n" || return 1
    cat >"$cfg" <<EOF
Port ${ports[$n]}
ListenAddress 127.0.0.1
HostKey $work/host$n
PidFile $work/sshd$n.pid
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 50
EOF
    /usr/sbin/sshd -D -f "$cfg" -E "$work/sshd$n.log" &
    sshd_pids[n]=$!
    all_sshd_pids+=($!)
    local tries
    for tries in $(seq 1 50); do
        port_free "${ports[$n]}" || return 0
        sleep 0.1
    done
    echo "sshd $n did not listen on port ${ports[$n]}:"
    cat "$work/sshd$n.log"
    return 1
}
# Port 3 stays closed: host h3 refuses ssh.
for n in 1 2 3; do
    for tries in $(seq 1 40); do
        p=$((20000 + RANDOM % 30000))
        if port_free "$p" && [[ $p != "${ports[1]:-}" && $p != "${ports[2]:-}" ]]; then
            ports[n]=$p
            break
        fi
    done
    [[ -n ${ports[n]:-} ]] || { echo "FAIL: no free port"; exit 1; }
    ((n == 3)) || start_sshd "$n" || { echo "FAIL: sshd $n did not start"; exit 1; }
done
cat >"$work/ssh_config" <<EOF
Host h1
  HostName 127.0.0.1
  Port ${ports[1]}
Host h2
  HostName 127.0.0.1
  Port ${ports[2]}
Host h3
  HostName 127.0.0.1
  Port ${ports[3]}
Host *
  User root
  IdentityFile $work/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking no
  BatchMode yes
  LogLevel ERROR
EOF
printf 'h1\nh2\n' >"$work/hosts"
ssh_cmd="ssh -F $work/ssh_config"
for h in h1 h2; do
    $ssh_cmd "$h" true || { echo "FAIL: cannot log in to $h"; exit 1; }
done
ok "two ssh servers on 127.0.0.1 ports ${ports[1]} and ${ports[2]}"

run_batch() { # batch dir, then more arguments
    local dir=$1
    shift
    "$batch" --sshloginfile "$work/hosts" --ssh "$ssh_cmd" --engine "$engine" --batch-dir "$dir" "$@"
}
records() { tail -n +2 "$1" | grep -c '"event":"file"'; }

# --- refusals before any file is touched.
bd=$work/batch
out=$(run_batch "$bd" -l -bogus "$images" 2>&1)
rc=$?
[[ $rc == 2 && $out == *"unknown option: -bogus"* ]] && ok "unknown option: exit 2, $out" ||
    fail "unknown option: exit $rc, $out"
for bad in "-q=101" "-l -q=80" "-resize=12x"; do
    out=$(run_batch "$bd" $bad "$images" 2>&1)
    rc=$?
    [[ $rc == 2 && $out == "tolvar-batch: -"* && ! -e $bd/journal.jsonl ]] && ok "$bad: exit 2, $out" ||
        fail "$bad: exit $rc, $out"
done
out=$(run_batch "$bd" -l "$work/nowhere" 2>&1)
rc=$?
[[ $rc == 2 && $out == *"nowhere: not found"* ]] && ok "missing path: exit 2, $out" ||
    fail "missing path: exit $rc, $out"
printf 'h1\nh3\n' >"$work/hosts_bad"
out=$("$batch" --sshloginfile "$work/hosts_bad" --ssh "$ssh_cmd" --engine "$engine" \
    --batch-dir "$work/bad" -l "$images" 2>&1)
rc=$?
[[ $rc == 2 && $out == *"host h3 refuses ssh"* && ! -e $work/bad/journal.jsonl ]] &&
    ok "a host that refuses ssh: exit 2, no journal begun: $out" || fail "a host that refuses ssh: exit $rc, $out"
out=$(run_batch "$bd" --engine /nonexistent/core -l "$images" 2>&1)
rc=$?
[[ $rc == 2 && $out == *"no engine at /nonexistent/core"* && ! -e $bd/journal.jsonl ]] && ok "no engine on the hosts: exit 2" ||
    fail "no engine on the hosts: exit $rc, $out"
if diff -r "$images" "$work/originals" >/dev/null; then ok "no file touched by the refusals"; else
    fail "a refusal touched files"; fi

# --- the batch, with host 2 killed mid-batch: its sshd and all under it.
# Chunks of 3 files, so that host 2 holds a job at any moment.
run_batch "$bd" -l -jpg-s3 -process=1 --chunk 3 "$images" >"$work/run1.out" 2>&1 &
batch_pid=$!
killed=0
for tries in $(seq 1 600); do
    if [[ -f $bd/journal.jsonl ]] && (($(records "$bd/journal.jsonl") >= 6)); then
        # Killed only while an engine works under host 2's sshd.
        if engine_under "${sshd_pids[2]}"; then
            stop_tree "${sshd_pids[2]}"
            killed=1
            break
        fi
    fi
    kill -0 "$batch_pid" 2>/dev/null || break
    sleep 0.02
done
wait "$batch_pid"
rc=$?
batch_pid=
first_records=$(records "$bd/journal.jsonl")
((killed)) && ok "host 2 and its engine killed after $first_records records or more" || fail "no engine was seen at work on host 2"
[[ $rc == 1 ]] && ok "the interrupted batch ends with 1" || fail "the interrupted batch ends with $rc"
grep -q 'run again to resume' "$work/run1.out" && ok "it says to run again" ||
    fail "no word of the unfinished files: $(cat "$work/run1.out")"
((first_records < file_count)) && ok "$first_records of $file_count files finished before the resume" ||
    fail "every file finished although host 2 was killed"

# A resume while host 2 still refuses ssh: refused, the journal unchanged.
before=$(sha256sum <"$bd/journal.jsonl")
out=$(run_batch "$bd" -l -jpg-s3 -process=1 --chunk 3 "$images" 2>&1)
rc=$?
[[ $rc == 2 && $out == *"host h2 refuses ssh"* && $(sha256sum <"$bd/journal.jsonl") == "$before" ]] &&
    ok "resume with a host down: exit 2, journal unchanged" || fail "resume with a host down: exit $rc, $out"

# A journal from another batch (other options, other files) and a damaged
# one: refused, nothing run.
out=$(run_batch "$bd" -l -jpg-s3 -process=1 -strip --chunk 3 "$images" 2>&1)
rc=$?
[[ $rc == 2 && $out == *"belongs to another batch"* ]] && ok "other options: exit 2" ||
    fail "other options: exit $rc, $out"
out=$(run_batch "$bd" -l -jpg-s3 -process=1 --chunk 3 "$images/a" 2>&1)
rc=$?
[[ $rc == 2 && $out == *"belongs to another batch"* ]] && ok "another file list: exit 2" ||
    fail "another file list: exit $rc, $out"
cp -a "$bd" "$work/damaged"
sed -i '3s/.*/{"event":"file","path":/' "$work/damaged/journal.jsonl"
out=$(run_batch "$work/damaged" -l -jpg-s3 -process=1 --chunk 3 "$images" 2>&1)
rc=$?
[[ $rc == 2 && $out == *"damaged at line 3"* ]] && ok "damaged journal: exit 2" || fail "damaged journal: exit $rc, $out"
[[ $(sha256sum <"$bd/journal.jsonl") == "$before" ]] || fail "a refused run changed the journal"

# --- host 2 back, the batch resumed.
start_sshd 2 || fail "sshd 2 did not start again"
run_batch "$bd" -l -jpg-s3 -process=1 --chunk 3 "$images" >"$work/run2.out" 2>&1
rc=$?
cat "$work/run2.out"
[[ $rc == 1 ]] && ok "the resumed batch ends with 1 (the cut file failed)" || fail "the resumed batch ends with $rc"
grep -q "$((file_count - first_records)) to do" "$work/run2.out" || fail "the resume did not give out exactly the unfinished files"
grep -q 'failed: .*cut.jpg: damaged' "$work/run2.out" && ok "the summary names the damaged file" ||
    fail "the summary does not name the damaged file"

# --- the oracles.
# Both hosts took jobs: each sshd let the client in for the host check and
# for at least one job.
for n in 1 2; do
    logins=$(grep -c 'Accepted publickey' "$work/sshd$n.log")
    ((logins >= 3)) && ok "host $n: $logins logins" || fail "host $n: only $logins logins"
done
journal=$bd/journal.jsonl
[[ $(head -n 1 "$journal" | jq -r .event) == batch ]] || fail "the journal has no header"
# One finished record per file of the folder, and no other record.
find "$images" -type f -name '*.jpg' | sort >"$work/on_disk"
tail -n +2 "$journal" | jq -r 'select(.event == "file") | .path' | sort >"$work/recorded"
dups=$(uniq -d "$work/recorded")
[[ -z $dups ]] && ok "no file has two records" || fail "files with two records: $dups"
if diff "$work/on_disk" <(sort -u "$work/recorded") >/dev/null; then ok "every file has a record ($file_count)"; else
    fail "records and files differ: $(diff "$work/on_disk" <(sort -u "$work/recorded") | head)"; fi
[[ $(wc -l <"$work/recorded") == "$file_count" ]] || fail "$(wc -l <"$work/recorded") records for $file_count files"
# No leftovers of the killed engine (the next run over a file clears them).
leftovers=$(find "$images" -name '.*tolvar-*')
[[ -z $leftovers ]] && ok "no temporary or backup file left" || fail "left behind: $leftovers"
# Each file: its original, or smaller with the same pixels and the
# single-host run's bytes.
shrunk=0
while IFS= read -r f; do
    rel=${f#"$images"/}
    orig=$work/originals/$rel
    if cmp -s "$f" "$orig"; then continue; fi
    (($(stat -c %s "$f") < $(stat -c %s "$orig"))) || fail "$rel is changed but not smaller"
    if ! djpeg -pnm "$f" >"$work/new.pnm" 2>"$work/djpeg.err" || [[ -s $work/djpeg.err ]]; then
        fail "$rel does not decode cleanly: $(cat "$work/djpeg.err")"
        continue
    fi
    djpeg -pnm "$orig" >"$work/old.pnm" 2>/dev/null
    cmp -s "$work/new.pnm" "$work/old.pnm" || fail "$rel decodes to other pixels"
    cmp -s "$f" "$work/reference/$rel" || fail "$rel differs from the single-host result"
    shrunk=$((shrunk + 1))
done <"$work/on_disk"
((shrunk >= 50)) && ok "$shrunk files shrunk, each lossless and equal to the single-host result" ||
    fail "only $shrunk files shrunk"
cmp -s "$images/a/cut.jpg" "$work/originals/a/cut.jpg" || fail "the damaged file was changed"
# The journal's totals against the disk.
disk=$(xargs -d '\n' stat -c %s <"$work/on_disk" | awk '{s += $1} END {print s}')
after=$(tail -n +2 "$journal" | jq -s 'map(select(.event == "file") | .after) | add')
[[ $disk == "$after" ]] && ok "journal total after = bytes on disk = $disk" || fail "journal says $after bytes, disk $disk"
grep -q "bytes .* -> $disk, saved" "$work/run2.out" || fail "the summary does not give $disk bytes after"
# A run over a finished batch gives nothing out.
out=$(run_batch "$bd" -l -jpg-s3 -process=1 --chunk 3 "$images" 2>&1)
[[ $out == *", 0 to do"* && $(records "$journal") == "$file_count" ]] && ok "a finished batch gives nothing out" ||
    fail "a finished batch: $out"

# A second tolvar-batch on the same batch: refused while the first holds
# the lock.
exec 8>"$bd/lock"
flock 8
out=$(run_batch "$bd" -l -jpg-s3 -process=1 --chunk 3 "$images" 2>&1)
rc=$?
exec 8>&-
[[ $rc == 3 && $out == *"another tolvar-batch is running"* ]] && ok "a second run of the batch: exit 3" ||
    fail "a second run of the batch: exit $rc, $out"

# A journal whose last line was cut off by a stop: the line is dropped and
# its file given out again, once.
last=$(tail -n 1 "$journal")
cut_path=$(jq -r .path <<<"$last")
truncate -s $(($(stat -c %s "$journal") - ${#last} / 2 - 1)) "$journal"
out=$(run_batch "$bd" -l -jpg-s3 -process=1 --chunk 3 "$images" 2>&1)
[[ $out == *"dropping the unfinished last line"* && $out == *", 1 to do"* ]] &&
    ok "a cut-off last line: dropped, its file given out again" || fail "a cut-off last line: $out"
[[ $(tail -n +2 "$journal" | jq -r 'select(.event == "file") | .path' | sort | uniq -d) == "" &&
    $(records "$journal") == "$file_count" && $(grep -c "\"path\":\"$cut_path\"" "$journal") == 1 ]] &&
    ok "still one record per file" || fail "records after the cut-off line: $(records "$journal")"
after=$(tail -n +2 "$journal" | jq -s 'map(select(.event == "file") | .after) | add')
[[ $disk == "$after" ]] || fail "after the cut-off line the journal says $after bytes, disk $disk"

# --- files the hosts do not mount: copied to the host and back (--transfer),
# with the same results as the single-host run and the journal naming the
# files where they are here.
# A few files only: each travels on its own rsync over ssh.
for rel in a/cut.jpg a/img3.jpg a/img6.jpg b/img1.jpg b/c/img2.jpg; do
    mkdir -p "$(dirname "$work/tr/$rel")"
    cp -a "$work/originals/$rel" "$work/tr/$rel"
done
run_batch "$work/tr_batch" --transfer -l -jpg-s3 -process=1 --chunk 2 "$work/tr" >"$work/run_tr.out" 2>&1
rc=$?
[[ $rc == 1 ]] && ok "transfer: ends with 1 (the cut file failed)" || fail "transfer: exit $rc, $(cat "$work/run_tr.out")"
(cd "$work/tr" && find . -type f -name '*.jpg' | sort) >"$work/tr_files"
differ=0
while IFS= read -r rel; do
    cmp -s "$work/tr/$rel" "$work/reference/$rel" || differ=$((differ + 1))
done <"$work/tr_files"
((differ == 0)) && ok "transfer: every file equals the single-host result" || fail "transfer: $differ files differ"
tail -n +2 "$work/tr_batch/journal.jsonl" | jq -r 'select(.event == "file") | .path' | sort >"$work/tr_recorded"
if diff <(sed "s|^\.|$work/tr|" "$work/tr_files") "$work/tr_recorded" >/dev/null; then
    ok "transfer: one record per file, by its path here"
else
    fail "transfer: records and files differ: $(diff <(sed "s|^\.|$work/tr|" "$work/tr_files") "$work/tr_recorded" | head -5)"
fi

if [[ $throughput == --throughput ]]; then
    for hosts in h1 "h1 h2"; do
        rm -rf "$work/tp"
        cp -a "$work/originals" "$work/tp"
        printf '%s\n' $hosts >"$work/tp_hosts"
        start=$(date +%s.%N)
        "$batch" --sshloginfile "$work/tp_hosts" --ssh "$ssh_cmd" --engine "$engine" \
            --batch-dir "$work/tp_batch_${hosts// /}" -jpg-s3 --chunk 8 "$work/tp" >/dev/null 2>&1
        end=$(date +%s.%N)
        awk -v n="$file_count" -v s="$start" -v e="$end" -v h="$hosts" \
            'BEGIN {printf "throughput, hosts %s: %d files in %.2f s, %.1f files/s\n", h, n, e - s, n / (e - s)}'
    done
fi

if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all batch checks passed"
