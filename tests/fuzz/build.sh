#!/usr/bin/env bash
# Builds the request fuzzer with clang's libFuzzer (Debian: clang-16, libclang-rt-16-dev)
# into build/fuzz/request_fuzz, after the normal build has generated the embedded pages.
#   tests/fuzz/build.sh && build/fuzz/request_fuzz -max_total_time=60 build/fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/../.."
CXX=${CXX:-clang++-16}
OUT=build/fuzz
mkdir -p "$OUT/corpus"
[ -f build/embed/lumivane_remote_pages.cpp ] || cmake --build build --target lumivane_remote_pages
# libstdc++ 12 only offers std::expected when the compiler announces C++20 concepts in
# full; clang 16 implements them but still announces the older value.
"$CXX" -std=c++2b -O1 -g -Wno-macro-redefined -D__cpp_concepts=202002L \
  -fsanitize=fuzzer,address,undefined -Isrc -Ibuild/embed \
  tests/fuzz/request_fuzz.cpp src/remote/http_*.cpp src/remote/prompt_state.cpp src/remote/discovery.cpp \
  src/remote/deck_import.cpp src/core/worker_pool.cpp \
  src/core/digest.cpp src/core/json.cpp src/core/process.cpp src/core/files.cpp src/core/text.cpp \
  build/embed/lumivane_remote_pages.cpp -lcrypto -o "$OUT/request_fuzz"
# Seed corpus: a few well-formed requests.
printf 'GET /r/fuzztoken/state HTTP/1.1\r\nHost: x\r\n\r\n' > "$OUT/corpus/state"
printf 'POST /deck?token=fuzztoken HTTP/1.1\r\nContent-Length: 4\r\nX-File-Name: a%%20b.pdf\r\n\r\n%%PDF' > "$OUT/corpus/deck"
printf 'GET /slide/2.png?token=fuzztoken HTTP/1.1\r\n\r\n' > "$OUT/corpus/slide"
printf 'OPTIONS / HTTP/1.1\r\n\r\n' > "$OUT/corpus/options"
echo "$OUT/request_fuzz"
