#!/usr/bin/env bash
# Writes the seed corpus of the fuzz target (tests/trust/fuzz/corpus/), in
# the input layout described at the top of fuzz_call.cpp.  The committed
# files are its output; rerun it after a change of that layout.
set -euo pipefail
out="$(dirname "$0")/corpus"
mkdir -p "$out"

b() { printf "\\x$(printf %02x "$1")"; }                  # one byte
o() { local raw=$(( $1 + 16384 )); b $((raw >> 8)); b $((raw & 255)); }  # ordinary value, in 1/256
s() { b $((0x80 | $1)); }                                 # special value class
header() {  # n p K outer inner (-2 .. 8) [flags], dims[2..4] = 0
  b "$1"; b $(( $2 - 1 )); b "$3"; b $(( $4 + 2 )); b $(( $5 + 2 )); b "${6:-0}"
  for _ in $(seq 12); do b 0; done
}
y4() { o 282; o 486; o -819; o -998; }   # about (1.1, 1.9, -3.2, -3.9)
x4() { o 256; o 512; o 768; o 1024; }    # (1, 2, 3, 4)

# The worked example: sigma 1, lambda 1, tol 1e-8, starts 0 / 0 / 0.5 / -0.5.
{ header 4 1 2 8 8; o 256; o 256; s 18; b 8; o 0; o 0; o 128; o -128; y4; x4; } > "$out/worked-example"
# Largest sizes and limits; the data come from the filler sequence.
{ header 64 6 2 8 8; o 256; o 26; s 18; b 6; o 0; } > "$out/largest-sizes"
{ header 64 6 2 8 8 1; o 256; o 26; s 18; b 6; o 0; } > "$out/largest-sizes-portable-kernels"
# Rows longer than the fixed-size kernels: the tiled ones.
{ header 64 13 2 8 8; o 256; o 26; s 18; b 6; o 0; } > "$out/tiled-rows"
{ header 64 13 2 8 8 1; o 256; o 26; s 18; b 6; o 0; } > "$out/tiled-rows-portable-kernels"
{ header 4 1 1 8 8; o 256; o 256; s 18; b 8; o 0; o 128; o -128; y4; x4; } > "$out/one-expert"
{ header 4 1 3 8 8; o 256; o 256; s 18; b 8; o 0; o 64; o 0; o 128; o -128; y4; x4; } > "$out/three-experts"
{ header 4 2 0 8 8; o 256; o 256; s 18; b 8; } > "$out/no-expert"
{ header 0 3 2 8 8; o 256; o 256; s 18; b 8; o 0; } > "$out/no-observation"
{ header 4 1 2 8 8; o 256; o 256; s 18; b 8; o 0; o 0; o 128; o -128; o 282; s 2; o -819; o -998; x4; } > "$out/nan-response"
# Negative tol and an overflowing gate intercept: every trial's loglik is
# NaN, so only the zero step factor ends each gate loop.
{ header 16 2 2 8 8; o 256; o 256; o -256; s 20; b 255; o 0; o 0; o 128; o -128; } > "$out/negative-tol-nan-loglik"
{ header 4 1 2 8 8; s 0; o 256; s 18; b 8; o 0; o 0; o 128; o -128; y4; o 256; o 512; s 5; o 1024; } > "$out/zero-sigma-infinite-x"
{ header 8 2 2 -2 -1; o 256; o 256; s 18; b 8; } > "$out/negative-limits"
{ header 6 2 2 8 8; o 256; o 256; s 18; b 12; s 9; b 1; b 2; b 3; b 4; b 5; b 6; b 7; b 0;
  s 25; b 1; b 2; b 3; b 4; b 5; b 6; b 7; b 8; s 4; b 9; b 9; b 9; b 9; b 9; b 9; b 9; b 1;
  s 7; s 8; s 12; s 13; s 15; b 3; s 17; b 1; s 21; b 9; s 19; } > "$out/subnormals-and-raw-bits"
{ header 12 3 2 8 8; s 10; s 2; s 2; o 0; s 14; b 16; s 16; b 1; o 0; s 11; s 6; s 1; } > "$out/nan-tol-huge-values"
