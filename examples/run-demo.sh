#!/usr/bin/env bash
# Runs the demo's three programs and checks that they agree:
#   run-demo.sh TRAIN EVAL JAVA CLASSPATH LIBRARY_DIR WORK_DIR [TECHNIQUE]
# TRAIN designs, trains and saves the model into WORK_DIR; EVAL (C, libqxmodel only) and
# the Java class DemoEval (JAVA with CLASSPATH, libqxmodel_jni in LIBRARY_DIR; skipped when
# JAVA is empty) load the file and evaluate it at the same points. Their lines "at (...)"
# must be equal, bit for bit. The build writes a wrapper with the paths filled in:
# build/<preset>/examples/anvil-demo [TECHNIQUE [WORK_DIR]].
set -euo pipefail
train=$1 eval=$2 java=$3 classpath=$4 libdir=$5 work=$6
technique=${7:-LHS}
mkdir -p "$work"
model=$work/anvil-demo.model
points=(2.5,7.5 -3,12 9,3)

echo "== 1. Design, training and validation with anvil"
"$train" "$technique" "$model" "${points[@]}" | tee "$work/train.out"
grep '^at (' "$work/train.out" > "$work/train.values"

echo
echo "== 2. The saved model in C, with libqxmodel only"
"$eval" "$model" "${points[@]}" | tee "$work/eval-c.out"
grep '^at (' "$work/eval-c.out" > "$work/eval-c.values"
same="in C through libqxmodel"
if ! diff "$work/train.values" "$work/eval-c.values"; then
  echo "the C program's values differ from the trained model's" >&2
  exit 1
fi

if [ -n "$java" ]; then
  echo
  echo "== 3. The saved model in Java, through libqxmodel_jni"
  java_cmd=("$java")
  # A sanitized build: the virtual machine loads the sanitizer's runtime first and keeps
  # its own signal handling (set by the ctest entry of such builds).
  if [ -n "${ANVIL_DEMO_JAVA_PRELOAD:-}" ]; then
    java_cmd=(env "LD_PRELOAD=$ANVIL_DEMO_JAVA_PRELOAD"
      "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1" "$java")
  fi
  "${java_cmd[@]}" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classpath" DemoEval "$model" "${points[@]}" |
    tee "$work/eval-java.out"
  grep '^at (' "$work/eval-java.out" > "$work/eval-java.values"
  if ! diff "$work/train.values" "$work/eval-java.values"; then
    echo "the Java program's values differ from the trained model's" >&2
    exit 1
  fi
  same="$same and in Java through libqxmodel_jni"
else
  echo
  echo "== 3. skipped: this build has no JDK, so no Java binding"
fi

echo
echo "The saved model gives the same values and accuracy estimates, bit for bit, in anvil,"
echo "$same."
echo "Another design technique, for example: bash scripts/demo.sh SobolSeq (the option QXDoE/Technique)."
