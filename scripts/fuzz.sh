#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, then runs each for SECONDS (default 60) on a copy
# of its seed corpus, as many at once as there are cores (at most two). Fails when any target
# finds a crash, a sanitizer report, a broken invariant, a hang or a leak; the input that did it
# is kept in build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS]        CI: scripts/fuzz.sh 10
#   scripts/fuzz.sh --grow [SECONDS] a campaign: each target until 10 million inputs or SECONDS
#                                    (default 1800), then the inputs that reached new code are
#                                    merged, minimised, into its seed corpus in fuzz/corpus/
#
# A target's extra libFuzzer options (e.g. a larger -max_len) are in fuzz/corpus/NAME.options.
set -euo pipefail
cd "$(dirname "$0")/.."

grow=0
runs=-1
if [[ "${1:-}" == --grow ]]; then
    grow=1
    runs=10000000
    shift
fi
seconds=${1:-60}
((grow)) && seconds=${1:-1800}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi

build=build-fuzz
flags="-O1 -gline-tables-only -fno-omit-frame-pointer"
flags+=" -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
jobs=$(nproc)
((jobs > 2)) && jobs=2

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER=clang++ \
    -DK740_FUZZ=ON -DK740_WERROR=ON -DK740_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target k740_fuzzers -- -j"$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$PWD/$build/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"

# Runs one target on a copy of its corpus; its output goes to a log shown on failure.
run_target() {
    local name=$1
    local corpus="$work/corpus-$name"
    local options=()
    cp -r "fuzz/corpus/$name" "$corpus"
    if [[ -f "fuzz/corpus/$name.options" ]]; then
        read -r -a options <"fuzz/corpus/$name.options"
    fi
    local started=$SECONDS
    if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -runs="$runs" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-" -print_final_stats=1 \
        "${options[@]}" "$corpus" >"$work/$name.log" 2>&1; then
        echo "fuzz_$name: ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' \
            "$work/$name.log" | grep -o '[0-9]*$') runs in $((SECONDS - started)) s)"
        if ((grow)); then
            local before
            before=$(find "fuzz/corpus/$name" -type f | wc -l)
            "$build/fuzz/fuzz_$name" -merge=1 "${options[@]}" "fuzz/corpus/$name" "$corpus" \
                >"$work/$name-merge.log" 2>&1
            echo "fuzz_$name: corpus $before -> $(find "fuzz/corpus/$name" -type f | wc -l) inputs"
        fi
        return 0
    fi
    echo "fuzz_$name: FAILED" >&2
    tail -n 60 "$work/$name.log" >&2
    return 1
}

failed=0
running=0
for dir in fuzz/corpus/*/; do
    name=$(basename "$dir")
    if ((running >= jobs)); then
        wait -n || failed=1
        running=$((running - 1))
    fi
    run_target "$name" &
    running=$((running + 1))
done
while ((running > 0)); do
    wait -n || failed=1
    running=$((running - 1))
done

if ((failed)); then
    echo "fuzzing found problems; inputs kept in $artifacts" >&2
    exit 1
fi
echo "all fuzz targets ran ${seconds} s without findings"
