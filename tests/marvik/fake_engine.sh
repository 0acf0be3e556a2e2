#!/bin/sh
# A stand-in for the engine "core" in the front-end's tests: it answers the
# engine check, and with -run treats each file by its name: "shrink" in the
# name halves the file, "bad" fails it ("damaged"), any other name is left
# as it is. With -report it writes the engine's report stream (one JSON line
# per file, as core/driver/file_report.cpp writes it). MARVIK_FAKE_DELAY (in
# seconds) is slept before each file, so that a run can be watched.
report=0
count=0
for argument in "$@"; do
    case "$argument" in
        -check) exit 57 ;;
        -report) report=1 ;;
        -*) ;;
        *) count=$((count + 1)) ;;
    esac
done
say() { if [ "$report" = 1 ]; then printf '%s\n' "$1"; fi; }
say "{\"event\":\"start\",\"files\":$count}"
code=0
for argument in "$@"; do
    case "$argument" in -*) continue ;; esac
    if [ -n "${MARVIK_FAKE_DELAY:-}" ]; then sleep "$MARVIK_FAKE_DELAY"; fi
    before=$(wc -c < "$argument")
    name=$(basename "$argument")
    case "$name" in
        *shrink*)
            after=$((before / 2))
            head -c "$after" "$argument" > "$argument.part" && mv "$argument.part" "$argument"
            say "{\"event\":\"file\",\"path\":\"$argument\",\"outcome\":\"shrunk\",\"reason\":null,\"before\":$before,\"after\":$after,\"ms\":1}"
            ;;
        *bad*)
            code=1
            say "{\"event\":\"file\",\"path\":\"$argument\",\"outcome\":\"failed\",\"reason\":\"damaged\",\"before\":$before,\"after\":$before,\"ms\":1}"
            ;;
        *)
            say "{\"event\":\"file\",\"path\":\"$argument\",\"outcome\":\"unchanged\",\"reason\":null,\"before\":$before,\"after\":$before,\"ms\":1}"
            ;;
    esac
done
say "{\"event\":\"end\",\"exit\":$code}"
exit $code
