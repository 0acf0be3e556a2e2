#!/usr/bin/env bash
# Animated PNGs: our lossless output at levels 1 and 4 against Debian's
# apngopt (default 7zip, and its strongest setting, zopfli with many
# iterations), per file and in total. Goals: total bytes of
# -png-s4 at most 0.95 of apngopt's strongest, level 1's time at most a
# quarter of apngopt's default time.
# Usage: bench/apng_bench.sh [ANIMATION_DIR] [CORE_BINARY]
# Without a folder the animations of the apng tests are made (APNG_KEEP=1
# makes test_apng leave them as /tmp/apng_*.png; among them those of
# tests/data/real/apng), plus any APNG found in the gathered corpus
# (TOLVAR_GATHERED, else build/gathered). STRONG="-z2 -i100" sets
# apngopt's strongest options.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-}
core=${2:-$root/build/core}
strong=${STRONG:--z2 -i100}
need=()
for tool in apngopt:apngopt apngasm:apngasm time:time bc:bc; do
  [ -x "/usr/bin/${tool%%:*}" ] || need+=("${tool##*:}")
done
[ ${#need[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$dir" ]; then
  dir=$work/in
  mkdir -p "$dir"
  APNG_KEEP=1 "$root/build/tests/test_apng" --gtest_filter='ApngFiles.LosslessRuns*' >/dev/null 2>&1 || true
  for f in /tmp/apng_*.png; do
    case "$f" in *resize_in*) continue ;; esac
    cp "$f" "$dir/$(basename "${f#/tmp/apng_}")"
  done
  # Real APNGs gathered from packages, when there are any.
  for f in "${TOLVAR_GATHERED:-$root/build/gathered}"/png/*.png; do
    [ -e "$f" ] && grep -q acTL "$f" && cp "$f" "$dir/"
  done
fi

# run TOOL FILE: prints "bytes seconds" for one tool on a fresh copy.
run() {
  local tool=$1 f=$2 copy=$work/copy.png out=$work/out.png
  cp "$f" "$copy"; rm -f "$out"
  case $tool in
    s1) /usr/bin/time -f %e -o "$work/t" "$core" -run -quiet -l -strip -png-s1 "$copy" >/dev/null 2>&1 || true; out=$copy ;;
    s4) /usr/bin/time -f %e -o "$work/t" "$core" -run -quiet -l -strip -png-s4 "$copy" >/dev/null 2>&1 || true; out=$copy ;;
    # apngopt takes an argument that starts with "/" for an option: it is
    # given names relative to the work folder.
    opt) (cd "$work" && /usr/bin/time -f %e -o t apngopt copy.png out.png >/dev/null 2>&1) || true ;;
    strong) # shellcheck disable=SC2086
      (cd "$work" && /usr/bin/time -f %e -o t apngopt $strong copy.png out.png >/dev/null 2>&1) || true ;;
  esac
  # A tool that made nothing smaller leaves the input's size.
  local size; size=$(stat -c %s "$f")
  if [ -e "$out" ] && [ "$(stat -c %s "$out")" -lt "$size" ]; then size=$(stat -c %s "$out"); fi
  echo "$size $(tail -n 1 "$work/t")"
}

declare -A total_b total_t
for t in in s1 s4 opt strong; do total_b[$t]=0; total_t[$t]=0; done
printf '%-34s %8s %8s %8s %8s %8s | %7s %7s %7s %7s\n' file input s1 s4 apngopt strong t_s1 t_s4 t_opt t_strong
for f in "$dir"/*.png; do
  in=$(stat -c %s "$f")
  total_b[in]=$((total_b[in] + in))
  line=()
  times=()
  for t in s1 s4 opt strong; do
    read -r b s < <(run "$t" "$f")
    total_b[$t]=$((total_b[$t] + b))
    total_t[$t]=$(echo "${total_t[$t]} + $s" | bc)
    line+=("$b")
    times+=("$s")
  done
  printf '%-34s %8d %8d %8d %8d %8d | %7.2f %7.2f %7.2f %7.2f\n' "$(basename "$f")" "$in" "${line[@]}" "${times[@]}"
done
printf '%-34s %8d %8d %8d %8d %8d | %7.2f %7.2f %7.2f %7.2f\n' TOTAL "${total_b[in]}" "${total_b[s1]}" \
  "${total_b[s4]}" "${total_b[opt]}" "${total_b[strong]}" "${total_t[s1]}" "${total_t[s4]}" "${total_t[opt]}" \
  "${total_t[strong]}"
echo "bytes s4 / apngopt strongest: $(echo "scale=4; ${total_b[s4]} / ${total_b[strong]}" | bc)  (goal <= 0.95)"
echo "bytes s1 / apngopt strongest: $(echo "scale=4; ${total_b[s1]} / ${total_b[strong]}" | bc)"
echo "bytes s1 / apngopt default:   $(echo "scale=4; ${total_b[s1]} / ${total_b[opt]}" | bc)"
echo "time  s1 / apngopt default:   $(echo "scale=4; ${total_t[s1]} / ${total_t[opt]}" | bc)  (goal <= 0.25)"
