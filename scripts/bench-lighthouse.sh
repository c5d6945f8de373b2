#!/usr/bin/env bash
# The page's start as Lighthouse measures it on a slow phone (its mobile
# preset: a simulated slow 4G network and a CPU four times slower), with the
# page served as scripts/web.sh serves it: the four scores, the start's
# metrics, its longest task on the page's main thread (as long as it would be
# on that CPU; what ran in it: the script's name, or "Unattributable" for the
# browser's own work) and the bytes fetched, the median of RUNS runs, in
# headless Chromium.
#
#   scripts/bench-lighthouse.sh [RUNS]     (default 5)
#
# Lighthouse is pinned in bench/lighthouse: npm ci installs exactly the
# versions package-lock.json names, each checked against its checksum, into
# ${XDG_CACHE_HOME:-~/.cache}/marvolasol/lighthouse, once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

runs="${1:-5}"
[[ "$runs" =~ ^[0-9]+$ && "$runs" -ge 1 ]] || { echo "usage: $0 [RUNS]" >&2; exit 2; }
ensure_packages chromium python3
command -v npm > /dev/null || ensure_packages npm

tools="${XDG_CACHE_HOME:-$HOME/.cache}/marvolasol/lighthouse"
if ! cmp -s "$REPO/bench/lighthouse/package-lock.json" "$tools/package-lock.json" ||
    [ ! -x "$tools/node_modules/.bin/lighthouse" ]; then
    echo "Installing Lighthouse (bench/lighthouse, npm ci) into $tools"
    rm -rf "$tools"
    mkdir -p "$tools"
    cp "$REPO/bench/lighthouse/package.json" "$REPO/bench/lighthouse/package-lock.json" "$tools/"
    (cd "$tools" && npm ci --no-audit --no-fund --loglevel=error > /dev/null)
fi

work="$(mktemp -d)"
web_pid=""
on_exit 'stop_pid "$web_pid"; rm -rf "$work"'
"${TIED[@]}" "$REPO/scripts/web.sh" --port 0 > "$work/web.out" 2>&1 &
web_pid=$!
url=""
for tries in $(seq 1200); do
    url="$(sed -n 's|^Serving MarvolaSol at \(http://[^ ]*\) .*|\1|p' "$work/web.out")"
    [ -n "$url" ] && break
    kill -0 "$web_pid" 2> /dev/null || { cat "$work/web.out" >&2; exit 1; }
    sleep 0.1
done
[ -n "$url" ] || { echo "bench-lighthouse.sh: web.sh served nothing in 2 minutes" >&2; exit 1; }

chromium="$(command -v chromium)"
for run in $(seq "$runs"); do
    # TMPDIR: Lighthouse ends Chromium by a kill, which leaves the folders
    # Chromium made in the temporary folder; they go with $work.
    TMPDIR="$work" CHROME_PATH="$chromium" "$tools/node_modules/.bin/lighthouse" "$url" --quiet \
        --form-factor=mobile --throttling-method=simulate \
        --chrome-flags="--headless=new --no-sandbox --user-data-dir=$work/profile-$run" \
        --output=json --output-path="$work/run-$run.json" > "$work/lighthouse.log" 2>&1 || {
        cat "$work/lighthouse.log" >&2
        exit 1
    }
done

python3 - "$runs" "$work" << 'EOF'
import json, statistics, sys

runs, work = int(sys.argv[1]), sys.argv[2]
reports = [json.load(open(f"{work}/run-{i}.json")) for i in range(1, runs + 1)]
print(f"Lighthouse {reports[0]['lighthouseVersion']}, mobile, median of {runs}:")
for name in ["performance", "accessibility", "best-practices", "seo"]:
    print(f"  {name:<24} {statistics.median(r['categories'][name]['score'] for r in reports):.2f}")
for audit, unit, scale in [("first-contentful-paint", "s", 1000), ("largest-contentful-paint", "s", 1000),
                           ("total-blocking-time", "ms", 1), ("cumulative-layout-shift", "", 1),
                           ("speed-index", "s", 1000), ("total-byte-weight", "KiB", 1024)]:
    value = statistics.median(r["audits"][audit]["numericValue"] for r in reports) / scale
    print(f"  {audit:<24} {value:.3g} {unit}")
# Each run's longest task, and the median of them (Lighthouse lists only
# tasks of 50 ms or more: a run without one counts as 0).
longest = [max(r["audits"]["long-tasks"]["details"]["items"], key=lambda task: task["duration"],
               default=None) for r in reports]
runs_said = ", ".join(f"{t['duration']:.0f} {t['url'].rsplit('/', 1)[-1]}" if t else "under 50"
                      for t in longest)
median = statistics.median(t["duration"] if t else 0 for t in longest)
print(f"  {'longest-task':<24} {median:.3g} ms (each run: {runs_said})")
EOF
