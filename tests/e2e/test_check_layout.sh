#!/usr/bin/env bash
# scripts/check-layout on a small tree of its own: the clean tree passes, and
# each planted fault is reported with its file, its line and the line itself.
set -euo pipefail
: "${QUILLPOST_SOURCE_DIR:?}"
. "$(dirname "$0")/script_support.sh"
check=$QUILLPOST_SOURCE_DIR/scripts/check-layout

# io/host below io/files below io/channels, then screen, news and config, run on top;
# sort alone, used by articles only.
clean_tree() {
  rm -rf "$work/top" && mkdir -p "$work/top"/src/{io/host,io/files,io/channels,screen,config,articles,news,run,sort} \
    "$work/top/tests/io/channels"
  cd "$work/top"
  printf '#pragma once\nnamespace qp {\nint Files(int name);\n}\n' >src/io/files/files.h
  printf '#pragma once\nnamespace qp {\ninline int Host() { return 0; }\n}\n' >src/io/host/host.h
  printf '#include "io/files/files.h"\nnamespace qp {\nint Files(int name) { return name; }\n}\n' >src/io/files/files.cpp
  printf '#pragma once\nnamespace qp {\nbool OpenOn(int channel);\ninline int Twice(int n) { return 2 * n; }\n}\n' \
    >src/io/channels/channels_internal.h
  printf '#include "io/channels/channels_internal.h"\nnamespace qp {\nnamespace {\nint Local(int n) { return n; }\n}\nbool OpenOn(int channel) { return Local(channel); }\n}\n' \
    >src/io/channels/channels.cpp
  printf '#pragma once\nnamespace qp {\ninline constexpr int kLogChannel = 5;\n}\n' >src/io/channels/channel_numbers.h
  printf '#pragma once\n' >src/io/channels/channels.h
  printf '#pragma once\n#include "io/files/files.h"\nnamespace qp {\n[[noreturn]] void Draw(\n    int row);\n}\n' >src/screen/window.h
  printf '#include "screen/window.h"\nnamespace qp {\nvoid Draw(int row) { for (;;) {} }\n}\n' >src/screen/window.cpp
  printf '#pragma once\nstruct Config { int Fields(int n); };\n' >src/config/config.h
  printf '#include "config/config.h"\n#include "io/files/files.h"\n' >src/news/news.cpp
  printf '#include "news/news.h"\n#include "screen/window.h"\n#include "config/config.h"\n// No sleep(1) here: "usleep(2)" waits in the host alone.\n' >src/run/run.cpp
  printf '#include "io/host/host.h"\nnamespace {\nvoid Wait() { nanosleep(nullptr, nullptr); }\n}\n' >src/io/host/host.cpp
  printf '#include "sort/sort.h"\n' >src/sort/sort.cpp
  printf '#include "sort/sort.h"\n#include "io/files/files.h"\n' >src/articles/order.cpp
  printf '#include "io/channels/channels_internal.h"\n#include "run/run.h"\n' >tests/io/channels/channels_test.cpp
}

clean_tree
"$check" "$work/top" >"$work/out" 2>&1 || fail "the clean tree fails:"$'\n'"$(cat "$work/out")"

# file | line to add at its top | what the report says
cases=(
  'src/io/files/files.cpp|#include "screen/window.h"|src/io/files includes from src/screen above it'
  'src/io/files/files.cpp|#include "io/channels/channels.h"|src/io/files includes from src/io/channels above it'
  'src/screen/window.cpp|#include "run/run.h"|src/screen includes from src/run above it'
  'src/config/config.h|#include "news/news.h"|src/config includes from src/news beside it'
  'src/sort/sort.cpp|#include "io/files/files.h"|src/sort stands on its own'
  'src/io/files/files.cpp|#include "sort/sort.h"|src/sort stands on its own'
  'src/news/news.cpp|#include "sort/sort.h"|src/sort stands on its own'
  'src/run/run.cpp|#include "io/channels/channels_internal.h"|io/channels/channels_internal.h is internal to src/io/channels'
  'tests/io/channels/channels_test.cpp|#include "screen/window_internal.h"|screen/window_internal.h is internal to src/screen'
  'src/io/channels/channel_numbers.h|void Clip(int row);|Clip is defined in src/screen/window.cpp, not in src/io/channels/channel_numbers.cpp'
  'src/io/files/files.h|bool Moved(int n);|Moved is defined in src/screen/window.cpp, not in src/io/files/files.cpp'
  'src/run/run.cpp|namespace { void Wait() { usleep(5); } }|a wait past the host seam: use Host::Pause'
  'src/screen/window.cpp|namespace { void Nap() { std::this_thread::sleep_for(kTick); } }|a wait past the host seam: use Host::Pause'
)
for case in "${cases[@]}"; do
  IFS='|' read -r file line why <<<"$case"
  clean_tree
  { printf '%s\n' "$line"; cat "$file"; } >"$file.new" && mv "$file.new" "$file"
  # A function of that name in a differently named source, for the last two.
  printf 'namespace qp {\nvoid Clip(int row) {}\nbool Moved(int n) { return n; }\n}\n' >>src/screen/window.cpp
  status=0
  "$check" "$work/top" >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$file with '$line': status $status:"$'\n'"$(cat "$work/out")"
  grep -qxF "$file:1: $why" "$work/out" && grep -qxF "    $line" "$work/out" ||
    fail "$file with '$line' is reported as:"$'\n'"$(cat "$work/out")"
  [ "$(grep -c '^[a-z].*:[0-9]*: ' "$work/out")" -eq 1 ] ||
    fail "$file with '$line' gives more than its own report:"$'\n'"$(cat "$work/out")"
done

echo "PASS: check-layout reports each fault with its line"
